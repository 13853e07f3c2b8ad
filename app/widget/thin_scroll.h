#pragma once
// The one scroll-bar look of the client's lists and pages: 6 px wide, a
// translucent hint-grey handle, no track and no arrow buttons. Added to a
// scroll area's style sheet after the area's own rules.
#include <QString>

namespace quma {

inline QString thinScrollBarCss()
{
    return QStringLiteral("QScrollBar:vertical{width:6px;background:transparent;margin:0;}"
                          "QScrollBar:horizontal{height:6px;background:transparent;margin:0;}"
                          "QScrollBar::handle{background:rgba(120,128,143,150);border-radius:3px;"
                          "min-height:20px;min-width:20px;}"
                          "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
                          "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}");
}

} // namespace quma
