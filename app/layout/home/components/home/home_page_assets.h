#pragma once
// Images of the home page and the zone popup, looked up under "assets/" of the
// working folder or of the executable's folder; screens draw a stand-in when
// one is missing.
#include <QPixmap>
#include <QString>

namespace quma::homepageassets {

// A null pixmap when the asset cannot be found or read (looked up once per path).
QPixmap pixmap(const QString& relative);

} // namespace quma::homepageassets

#if __has_include("widget/net_image.h")
#include "widget/net_image.h"
#else
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
namespace quma {
// Until the server-image loader is in the build: the fallback picture only.
class NetImage : public QWidget {
public:
    explicit NetImage(QWidget* parent = nullptr) : QWidget(parent) {}
    void setFallback(const QPixmap& fallback) { fallback_ = fallback; update(); }
    void setRadius(int radius) { radius_ = radius; }
    void setUrl(const QString& url) { url_ = url; }
    QString url() const { return url_; }
    bool showsLoadedPicture() const { return false; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (fallback_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.setClipPath(clip);
        p.drawPixmap(rect(), fallback_);
    }

private:
    QPixmap fallback_;
    QString url_;
    int radius_ = 0;
};
} // namespace quma
#endif
