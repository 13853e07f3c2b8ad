#pragma once
// Pictures whose address comes from the server (avatar, banners, scene icons).
// Only http(s) addresses are fetched, each address once per run (later users
// share the first load and its result, also a failure), a reply larger than
// netimage::kMaxBytes is dropped unread, and what does not decode is a failure.
// The caller shows its default picture for a failure: nothing else is drawn.
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

namespace quma {

namespace netimage {

inline constexpr qint64 kMaxBytes = 2 * 1024 * 1024;  // bytes of one encoded picture
inline constexpr int kMaxSide = 4096;                 // pixels per side of a decoded picture
inline constexpr int kTimeoutMs = 10000;              // connecting, and the longest silence after

// True for an absolute http or https address with a host.
bool isLoadable(const QString& url);

// Calls done on the UI loop with the picture, or with a null image when the address
// is not loadable, the load fails or the reply is too large or not a picture. A
// cached result is handed over before load returns. Nothing is called once context
// is destroyed.
void load(const QString& url, QObject* context, std::function<void(const QImage&)> done);

// Tests: network fetches started so far, and a fresh cache.
int fetchCount();
void clearCache();

} // namespace netimage

// A widget that shows the picture of an address, scaled to its own size once
// per size and clipped to rounded corners, or its fallback picture.
class NetImage : public QWidget {
    Q_OBJECT
public:
    explicit NetImage(QWidget* parent = nullptr);

    void setFallback(const QPixmap& fallback);
    void setRadius(int radius);
    // "" shows the fallback; the same address again changes nothing.
    void setUrl(const QString& url);
    QString url() const { return url_; }
    // True while the loaded picture (not the fallback) is shown.
    bool showsLoadedPicture() const { return !loaded_.isNull(); }

signals:
    // The address given last finished loading (ok: its picture is shown).
    void loadFinished(bool ok);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage& source() const;
    static QPixmap rounded(const QImage& image, QSize target, qreal dpr, int radius);

    QString url_;
    QImage loaded_;
    QImage fallback_;
    int radius_ = 0;
    quint64 generation_ = 0;  // a load for an older address does nothing
    mutable QPixmap scaled_;  // source() at the widget's size
    mutable bool scaledFromLoaded_ = false;
    mutable int scaledRadius_ = 0;
};

} // namespace quma
