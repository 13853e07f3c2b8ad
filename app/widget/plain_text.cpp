#include "widget/plain_text.h"

#include <QLabel>

namespace quma {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // before the text: no moment of markup
    label->setText(text);
    return label;
}

void setPlainToolTip(QWidget* widget, const QString& text)
{
    // Qt gives tooltips no text format of their own: escaped markup is the only
    // form that is shown as written whatever the text holds.
    widget->setToolTip(text.isEmpty() ? QString()
                                      : QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped()
                                            + QStringLiteral("</p>"));
}

} // namespace quma
