#include "widget/net_image.h"

#include "net/http_transfer.h"
#include "utils/detach.h"
#include "utils/log.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quma {

namespace netimage {

namespace {

QString keyOf(const QString& url, QSize drawn)
{
    return url + QLatin1Char(' ') + QString::number(drawn.width()) + QLatin1Char('x') + QString::number(drawn.height());
}

struct Waiter {
    QPointer<QObject> context;
    std::function<void(const QImage&)> done;
};

struct Pending {
    QString key;
    QByteArray bytes;
    QSize drawn;
};

struct Entry {
    bool finished = false;
    QImage image;  // null for a failure
    std::vector<Waiter> waiters;
};

class Loader : public QObject {
public:
    static Loader& instance()
    {
        static Loader* loader = new Loader;  // lives to the end of the process
        return *loader;
    }

    void load(const QString& url, QSize drawn, QObject* context, std::function<void(const QImage&)> done)
    {
        const QString key = keyOf(url, drawn);
        auto it = entries_.find(key);
        if (it != entries_.end() && it->finished) {
            if (context) done(it->image);
            return;
        }
        if (it != entries_.end()) {
            it->waiters.push_back({context, std::move(done)});
            return;
        }
        Entry entry;
        entry.waiters.push_back({context, std::move(done)});
        entries_.insert(key, std::move(entry));
        ++fetches_;
        detach(fetch(key, url, drawn));
    }

    int fetches() const { return fetches_; }
    qint64 cachedBytes() const { return cachedBytes_; }
    void clear()
    {
        // Loads under way still finish, into the fresh cache.
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->finished ? entries_.erase(it) : std::next(it);
        order_.clear();
        cachedBytes_ = 0;
    }

private:
    QCoro::Task<> fetch(QString key, QString url, QSize drawn)
    {
        QByteArray bytes = co_await download(url);
        if (bytes.isEmpty()) {
            finish(key, QImage());
            co_return;
        }
        decodes_.push_back({key, std::move(bytes), drawn});
        if (decodes_.size() == 1) postDecode();
    }

    // One picture per turn of the loop: pictures that arrive together would
    // otherwise be decoded back to back before the window could answer.
    void postDecode()
    {
        QMetaObject::invokeMethod(
            this, [this] {
                if (decodes_.empty()) return;
                Pending next = std::move(decodes_.front());
                decodes_.pop_front();
                finish(next.key, decode(next.bytes, next.drawn));
                if (!decodes_.empty()) postDecode();
            },
            Qt::QueuedConnection);
    }

    // The bytes of the picture; empty when the load failed.
    static QCoro::Task<QByteArray> download(QString url)
    {
        // Redirects end the load: the address given is the only one fetched.
        const net::Response reply = co_await net::fetch(net::get(QUrl(url), limits()));
        if (reply.outcome == net::Outcome::TooLarge) {
            Log::error(QStringLiteral("netimage: picture larger than %1 bytes dropped").arg(kMaxBytes), false);
            co_return QByteArray();
        }
        if (!reply.ok() || reply.status() != 200) {
            Log::error(QStringLiteral("netimage: load failed, status %1: %2").arg(reply.status()).arg(reply.error), false);
            co_return QByteArray();
        }
        co_return reply.body;
    }

    // Each counts from the picture's turn: one waiting behind others on its host runs no timer.
    static net::Limits limits()
    {
        return {.connectMs = kTimeoutMs, .stallMs = kTimeoutMs, .totalMs = kDeadlineMs, .maxBodyBytes = kMaxBytes};
    }

    static QImage decode(const QByteArray& bytes, QSize drawn)
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return QImage();
        if (qint64(size.width()) * size.height() > kMaxPixels) {
            Log::error(QStringLiteral("netimage: picture of %1 x %2 pixels dropped").arg(size.width()).arg(size.height()), false);
            return QImage();
        }
        const QSize held = heldSize(size, drawn);
        if (held != size) reader.setScaledSize(held);
        QImage image = reader.read();
        if (image.isNull()) return QImage();
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    void finish(const QString& url, const QImage& image)
    {
        auto it = entries_.find(url);
        if (it == entries_.end()) return;
        it->finished = true;
        it->image = image;
        std::vector<Waiter> waiters = std::move(it->waiters);
        it->waiters.clear();
        remember(url, image);
        for (Waiter& w : waiters)
            if (w.context) w.done(image);
    }

    // Keeps results within kCacheBytes, dropping the oldest first. A dropped
    // address is fetched again by its next user.
    void remember(const QString& url, const QImage& image)
    {
        order_.push_back(url);
        cachedBytes_ += image.sizeInBytes();
        while (cachedBytes_ > kCacheBytes && order_.size() > 1) {
            const QString oldest = order_.front();
            order_.pop_front();
            auto it = entries_.find(oldest);
            if (it == entries_.end()) continue;
            cachedBytes_ -= it->image.sizeInBytes();
            entries_.erase(it);
        }
    }

    QHash<QString, Entry> entries_;  // by address and drawn size
    std::deque<Pending> decodes_;    // fetched, waiting for their turn
    std::deque<QString> order_;
    qint64 cachedBytes_ = 0;
    int fetches_ = 0;
};

} // namespace

bool isLoadable(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void load(const QString& url, QSize drawn, QObject* context, std::function<void(const QImage&)> done)
{
    if (!done) return;
    if (!isLoadable(url)) {
        if (context) done(QImage());
        return;
    }
    Loader::instance().load(url, drawn, context, std::move(done));
}

QSize heldSize(QSize source, QSize drawn)
{
    return {std::min(source.width(), std::max(drawn.width(), 1)), std::min(source.height(), std::max(drawn.height(), 1))};
}

int fetchCount() { return Loader::instance().fetches(); }
qint64 cachedBytes() { return Loader::instance().cachedBytes(); }
void clearCache() { Loader::instance().clear(); }

} // namespace netimage

NetImage::NetImage(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void NetImage::setFallback(const QPixmap& fallback)
{
    fallback_ = fallback.toImage();
    if (loaded_.isNull()) {
        scaled_ = QPixmap();
        update();
    }
}

void NetImage::setRadius(int radius)
{
    if (radius_ == radius) return;
    radius_ = radius;
    update();
}

void NetImage::setUrl(const QString& url)
{
    if (url == url_) return;
    url_ = url;
    ++generation_;
    requested_ = QSize();
    const bool hadPicture = !loaded_.isNull();
    loaded_ = QImage();
    scaled_ = QPixmap();
    if (hadPicture) update();
    // On the next turn: an owner that sets the address before the geometry (a new
    // slide) loads once, at the size it lays the widget out at.
    QMetaObject::invokeMethod(
        this, [this, generation = generation_] {
            if (generation == generation_) startLoad();
        },
        Qt::QueuedConnection);
}

QSize NetImage::drawnSize() const { return size() * devicePixelRatioF(); }

// Loads at the drawn size, so waits until the widget has one. A widget that grows
// past the size it loaded at loads again; a smaller one scales down what it holds.
void NetImage::startLoad()
{
    const QSize drawn = drawnSize();
    if (url_.isEmpty() || drawn.isEmpty()) return;
    if (requested_.isValid() && drawn.width() <= requested_.width() && drawn.height() <= requested_.height()) return;
    requested_ = drawn;
    const quint64 generation = ++generation_;
    QPointer<NetImage> self(this);
    netimage::load(url_, drawn, this, [self, generation](const QImage& image) {
        if (!self || generation != self->generation_) return;
        // A failed reload at a larger size keeps the picture already shown.
        if (image.isNull() && !self->loaded_.isNull()) return;
        self->loaded_ = image;
        self->scaled_ = QPixmap();
        if (!image.isNull()) self->update();
        emit self->loadFinished(!image.isNull());
    });
}

void NetImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    startLoad();
}

const QImage& NetImage::source() const
{
    return loaded_.isNull() ? fallback_ : loaded_;
}

// The picture at the widget's size with its corners already cut: a paint (the
// carousel's slides paint about 60 times a second while they move) is one copy.
QPixmap NetImage::rounded(const QImage& image, QSize target, qreal dpr, int radius)
{
    const QImage scaled = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (radius <= 0) return QPixmap::fromImage(scaled);
    QImage cut(target, QImage::Format_ARGB32_Premultiplied);
    cut.fill(Qt::transparent);
    QPainter p(&cut);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(scaled);
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(target)), radius * dpr, radius * dpr);
    p.end();
    return QPixmap::fromImage(cut);
}

void NetImage::paintEvent(QPaintEvent*)
{
    const QImage& image = source();
    if (image.isNull()) return;
    const qreal dpr = devicePixelRatioF();
    const QSize target = size() * dpr;
    const bool fromLoaded = !loaded_.isNull();
    if (scaled_.isNull() || scaled_.size() != target || scaledFromLoaded_ != fromLoaded || scaledRadius_ != radius_) {
        scaled_ = rounded(image, target, dpr, radius_);
        scaled_.setDevicePixelRatio(dpr);
        scaledFromLoaded_ = fromLoaded;
        scaledRadius_ = radius_;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, scaled_);
}

} // namespace quma
