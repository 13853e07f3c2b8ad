#pragma once
// Pictures whose address comes from the server (avatar, banners, scene icons).
// Only http(s) addresses are fetched, each address and drawn size once per run
// (later users share the first load and its result, also a failure), a reply
// larger than netimage::kMaxBytes is dropped unread, and what does not decode is
// a failure. A picture is kept at the size it is drawn, never at the size of its
// file: a small file can hold a picture of thousands of pixels a side.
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
// Pixels of a picture's file at most (a full-HD picture). A picture is decoded whole
// on the UI loop before it is scaled to its drawn size, one per turn of the loop:
// 2 million pixels take some 50 ms and 8 MB for a moment, a 4096 x 4096 picture (a
// 55 KB file) 250 ms and 64 MB.
inline constexpr qint64 kMaxPixels = 2 * 1024 * 1024;
// Connecting, and the longest silence after, each counted from the picture's turn
// (a host takes six at a time; the others wait without a timer).
inline constexpr int kTimeoutMs = 10000;
// From a picture's turn to its last byte: 2 MiB still fit at some 35 KB/s.
inline constexpr int kDeadlineMs = 60000;
inline constexpr qint64 kCacheBytes = 24 * 1024 * 1024;  // decoded pictures kept for later users

// True for an absolute http or https address with a host.
bool isLoadable(const QString& url);

// Calls done on the UI loop with the picture, or with a null image when the address
// is not loadable, the load fails or the reply is too large or not a picture. The
// picture is decoded to at most drawn (device pixels) on each side, the size it is
// painted at. A cached result is handed over before load returns. Nothing is
// called once context is destroyed.
void load(const QString& url, QSize drawn, QObject* context, std::function<void(const QImage&)> done);

// The size a picture of size source is held at when drawn at drawn: no side
// larger than the picture's own or than the drawn one.
QSize heldSize(QSize source, QSize drawn);

// Tests: network fetches started so far, the decoded bytes the cache holds, and
// a fresh cache.
int fetchCount();
qint64 cachedBytes();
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
    // The loaded picture as held (at the drawn size); null while none is shown.
    const QImage& loadedPicture() const { return loaded_; }

signals:
    // The address given last finished loading (ok: its picture is shown).
    void loadFinished(bool ok);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize drawnSize() const;
    void startLoad();
    const QImage& source() const;
    static QPixmap rounded(const QImage& image, QSize target, qreal dpr, int radius);

    QString url_;
    QImage loaded_;
    QImage fallback_;
    int radius_ = 0;
    quint64 generation_ = 0;  // a load for an older address does nothing
    QSize requested_;         // the drawn size the current load asked for; empty: none yet
    mutable QPixmap scaled_;  // source() at the widget's size
    mutable bool scaledFromLoaded_ = false;
    mutable int scaledRadius_ = 0;
};

} // namespace quma
