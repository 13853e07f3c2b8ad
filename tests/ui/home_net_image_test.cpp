// Server-given pictures: http(s) only, one fetch per address, a size cap, kept
// at the drawn size, and the default picture for every failure.
#include "widget/net_image.h"

#include "platform/timer/timer.h"
#include "support/http_server.h"
#include "support/wait.h"

#include <QBuffer>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace quma;
using namespace quma::test;

namespace {

// (A one-bit picture encodes fast at any size: for the pictures refused by their size.)
QByteArray png(int w, int h, QColor colour, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(w, h, format);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ScriptedResponse picture(const QByteArray& bytes)
{
    return ScriptedResponse::text(200, bytes, "image/png");
}

ScriptedResponse redirect()
{
    ScriptedResponse r = ScriptedResponse::text(302, "");
    r.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.1:1/a.png")));
    return r;
}

class NetImageTest : public ::testing::Test {
protected:
    void SetUp() override { netimage::clearCache(); }

    // Loads url and gives the image handed back (null image on failure).
    QImage loadOnce(const QString& url, QSize drawn = {netimage::kMaxSide, netimage::kMaxSide})
    {
        QImage result;
        bool done = false;
        QObject context;
        netimage::load(url, drawn, &context, [&](const QImage& image) {
            result = image;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return result;
    }

    HttpServer server;
};

} // namespace

TEST_F(NetImageTest, OnlyHttpAndHttpsAddressesAreLoadable)
{
    struct Case {
        const char* url;
        bool loadable;
    } cases[] = {{"http://127.0.0.1/a.png", true},  {"https://example.invalid/a.png", true},
                 {"HTTP://127.0.0.1/a.png", true},  {"file:///etc/passwd", false},
                 {"ftp://127.0.0.1/a.png", false},  {"data:image/png;base64,AAAA", false},
                 {"/images/a.png", false},          {"", false},
                 {"javascript:alert(1)", false},    {"http:///nohost.png", false}};
    for (const Case& c : cases) EXPECT_EQ(netimage::isLoadable(QString::fromLatin1(c.url)), c.loadable) << c.url;

    // A refused address answers at once, without a request.
    const int before = netimage::fetchCount();
    EXPECT_TRUE(loadOnce(QStringLiteral("file:///etc/hostname")).isNull());
    EXPECT_EQ(netimage::fetchCount(), before);
}

TEST_F(NetImageTest, EachAddressIsFetchedOncePerRunAndSharedByItsUsers)
{
    server.setResponse(QStringLiteral("/a.png"), picture(png(16, 12, Qt::red)));
    const QString url = server.url(QStringLiteral("/a.png"));
    int answers = 0;
    QObject context;
    for (int i = 0; i < 3; ++i)
        netimage::load(url, {64, 64}, &context, [&](const QImage& image) {
            EXPECT_EQ(image.size(), QSize(16, 12));
            ++answers;
        });
    ASSERT_TRUE(waitFor([&] { return answers == 3; }));
    EXPECT_EQ(loadOnce(url, {64, 64}).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(server.requestCount(QStringLiteral("/a.png")), 1);
}

TEST_F(NetImageTest, FailuresGiveANullImageAndAreNotRetriedByLaterUsers)
{
    QByteArray big = png(16, 16, Qt::blue);
    big.append(QByteArray(int(netimage::kMaxBytes), '\0'));  // still a PNG in front, but too large
    struct Case {
        const char* path;
        ScriptedResponse response;
    } cases[] = {
        {"/missing.png", ScriptedResponse::text(404, "no")},
        {"/error.png", ScriptedResponse::text(500, "error")},
        {"/text.png", ScriptedResponse::text(200, "not a picture", "image/png")},
        {"/big.png", picture(big)},
        {"/reset.png", ScriptedResponse::resetting()},
        {"/redirect.png", redirect()},
        {"/huge-side.png", picture(png(netimage::kMaxSide + 1, 1, Qt::green))},
        {"/huge-area.png", picture(png(netimage::kMaxSide, netimage::kMaxSide, Qt::green, QImage::Format_Mono))},
        {"/over-area.png", picture(png(1921, 1092, Qt::green, QImage::Format_Mono))},  // just over kMaxPixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.setResponse(QString::fromLatin1(c.path), c.response);
        const QString url = server.url(QString::fromLatin1(c.path));
        EXPECT_TRUE(loadOnce(url).isNull());
        // (The HTTP client itself may send a request again once when a reused connection drops.)
        const int fetched = server.requestCount(QString::fromLatin1(c.path));
        EXPECT_GE(fetched, 1);
        EXPECT_TRUE(loadOnce(url).isNull());
        EXPECT_EQ(server.requestCount(QString::fromLatin1(c.path)), fetched);
    }
}

TEST_F(NetImageTest, WidgetShowsTheFallbackUntilThePictureArrivesAndAfterAFailure)
{
    server.setResponse(QStringLiteral("/ok.png"), picture(png(40, 40, Qt::red)));
    server.setResponse(QStringLiteral("/bad.png"), ScriptedResponse::text(404, "no"));
    QPixmap fallback(40, 40);
    fallback.fill(Qt::blue);
    NetImage image;
    image.resize(40, 40);
    image.setFallback(fallback);
    auto centre = [&] { return image.grab().toImage().pixelColor(20, 20); };
    EXPECT_EQ(centre(), QColor(Qt::blue));

    image.setUrl(server.url(QStringLiteral("/ok.png")));
    ASSERT_TRUE(waitFor([&] { return image.showsLoadedPicture(); }));
    EXPECT_EQ(centre(), QColor(Qt::red));

    image.setUrl(server.url(QStringLiteral("/bad.png")));
    bool finished = false;
    QObject::connect(&image, &NetImage::loadFinished, &image, [&](bool ok) { finished = !ok; });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_FALSE(image.showsLoadedPicture());
    EXPECT_EQ(centre(), QColor(Qt::blue));

    image.setUrl(QString());
    EXPECT_EQ(centre(), QColor(Qt::blue));
}

TEST_F(NetImageTest, AnAnswerForAnEarlierAddressIsDropped)
{
    ScriptedResponse slow = picture(png(10, 10, Qt::red));
    slow.delayMs = 150;
    server.setResponse(QStringLiteral("/slow.png"), slow);
    server.setResponse(QStringLiteral("/fast.png"), picture(png(10, 10, Qt::green)));
    NetImage image;
    image.resize(10, 10);
    image.setUrl(server.url(QStringLiteral("/slow.png")));
    image.setUrl(server.url(QStringLiteral("/fast.png")));
    ASSERT_TRUE(waitFor([&] { return image.showsLoadedPicture(); }));
    // Let the slow answer arrive too: the widget keeps the address given last.
    bool slowDone = false;
    QObject context;
    netimage::load(server.url(QStringLiteral("/slow.png")), {10, 10}, &context, [&](const QImage&) { slowDone = true; });
    ASSERT_TRUE(waitFor([&] { return slowDone; }));
    EXPECT_EQ(image.grab().toImage().pixelColor(5, 5), QColor(Qt::green));
}

// Rounded corners are cut out of the picture itself, and a new radius or size cuts anew.
TEST_F(NetImageTest, CornersAreCutByTheRadiusAtEverySize)
{
    QPixmap fallback(8, 8);
    fallback.fill(Qt::blue);
    QWidget backdrop;
    backdrop.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    backdrop.setPalette(palette);
    backdrop.resize(100, 100);
    auto* image = new NetImage(&backdrop);
    image->setFallback(fallback);
    image->setGeometry(0, 0, 40, 40);
    auto at = [&](int x, int y) { return backdrop.grab().toImage().pixelColor(x, y); };

    struct Case { int radius; QSize size; QColor corner; };
    const Case cases[] = {
        {0, {40, 40}, Qt::blue},
        {12, {40, 40}, Qt::white},
        {12, {80, 60}, Qt::white},
        {0, {80, 60}, Qt::blue},
    };
    for (const Case& c : cases) {
        image->setRadius(c.radius);
        image->resize(c.size);
        EXPECT_EQ(at(1, 1), c.corner) << c.radius << " at " << c.size.width();
        EXPECT_EQ(at(c.size.width() - 2, c.size.height() - 2), c.corner) << c.radius << " at " << c.size.width();
        EXPECT_EQ(at(c.size.width() / 2, c.size.height() / 2), QColor(Qt::blue));
        EXPECT_EQ(at(c.size.width() / 2, 0), QColor(Qt::blue)) << "an edge's middle is picture";
    }
}

// A small file may hold a picture of thousands of pixels a side (a 1920 x 1080 PNG
// of one colour is some 10 KB): it is held at the size it is drawn, 8 MB otherwise.
TEST_F(NetImageTest, APictureIsHeldAtTheSizeItIsDrawn)
{
    const QByteArray huge = png(1920, 1080, Qt::red);
    ASSERT_LT(huge.size(), netimage::kMaxBytes);
    server.setResponse(QStringLiteral("/huge.png"), picture(huge));
    server.setResponse(QStringLiteral("/small.png"), picture(png(20, 300, Qt::green)));

    struct Case { const char* path; QSize drawn; QSize held; };
    const Case cases[] = {
        {"/huge.png", {64, 64}, {64, 64}},
        {"/huge.png", {1000, 200}, {1000, 200}},
        {"/huge.png", {2000, 200}, {1920, 200}},
        {"/small.png", {100, 100}, {20, 100}},  // never larger than the picture itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QImage image = loadOnce(server.url(QString::fromLatin1(c.path)), c.drawn);
        EXPECT_EQ(image.size(), c.held);
        EXPECT_LE(image.sizeInBytes(), qsizetype(c.drawn.width()) * c.drawn.height() * 4);
    }

    // The widget loads at its own size and keeps that.
    NetImage widget;
    widget.resize(52, 52);
    widget.setUrl(server.url(QStringLiteral("/huge.png")));
    ASSERT_TRUE(waitFor([&] { return widget.showsLoadedPicture(); }));
    EXPECT_EQ(widget.loadedPicture().size(), QSize(52, 52));
    EXPECT_EQ(widget.grab().toImage().pixelColor(26, 26), QColor(Qt::red));
}

// Slides get their address before their geometry: one fetch, at the laid-out size.
// Growing past that size loads again; shrinking keeps what is held.
TEST_F(NetImageTest, AWidgetLoadsAtItsLaidOutSizeAndAgainOnlyWhenItGrows)
{
    server.setResponse(QStringLiteral("/banner.png"), picture(png(2000, 800, Qt::blue)));
    QWidget parent;
    parent.resize(1000, 400);
    parent.show();
    auto* widget = new NetImage(&parent);
    widget->show();
    widget->setUrl(server.url(QStringLiteral("/banner.png")));
    widget->setGeometry(0, 0, 600, 200);
    ASSERT_TRUE(waitFor([&] { return widget->showsLoadedPicture(); }));
    EXPECT_EQ(widget->loadedPicture().size(), QSize(600, 200));
    EXPECT_EQ(server.requestCount(QStringLiteral("/banner.png")), 1);

    widget->resize(300, 100);
    widget->grab();
    EXPECT_EQ(widget->loadedPicture().size(), QSize(600, 200));
    EXPECT_EQ(server.requestCount(QStringLiteral("/banner.png")), 1);

    widget->resize(900, 300);
    ASSERT_TRUE(waitFor([&] { return widget->loadedPicture().size() == QSize(900, 300); }));
    EXPECT_EQ(server.requestCount(QStringLiteral("/banner.png")), 2);
}

// Many large pictures: what the loader keeps for later users stays within its bound.
TEST_F(NetImageTest, TheCacheOfDecodedPicturesStaysWithinItsBound)
{
    const QByteArray huge = png(1920, 1080, Qt::red);
    for (int i = 0; i < 20; ++i) server.setResponse(QStringLiteral("/b%1.png").arg(i), picture(huge));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(loadOnce(server.url(QStringLiteral("/b%1.png").arg(i)), {1600, 400}).size(), QSize(1600, 400));
        EXPECT_LE(netimage::cachedBytes(), netimage::kCacheBytes);
    }
}

namespace {

// A picture that never ends: a PNG's first bytes, then zeros as fast as they are read.
class EndlessPicture : public QObject {
public:
    EndlessPicture()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    if (socket_ || !s->readAll().contains("\r\n\r\n")) return;
                    socket_ = s;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n\x1a\n");
                    connect(s, &QTcpSocket::bytesWritten, this, [this] { more(); });
                    more();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/endless.png").arg(server_.serverPort()); }
    bool dropped() const { return socket_ && socket_->state() != QAbstractSocket::ConnectedState; }

private:
    void more()
    {
        if (socket_ && socket_->state() == QAbstractSocket::ConnectedState && socket_->bytesToWrite() < chunk_.size())
            socket_->write(chunk_);
    }
    QTcpServer server_;
    QPointer<QTcpSocket> socket_;
    QByteArray chunk_ = QByteArray(64 * 1024, '\0');
};

} // namespace

TEST_F(NetImageTest, AnEndlessPictureEndsAtTheSizeCapAndItsConnectionIsLetGo)
{
    EndlessPicture endless;
    EXPECT_TRUE(loadOnce(endless.url(), {64, 64}).isNull());
    EXPECT_TRUE(waitFor([&] { return endless.dropped(); }));
    // A later picture loads as before (on a fresh client).
    server.setResponse(QStringLiteral("/after.png"), picture(png(8, 8, Qt::red)));
    EXPECT_EQ(loadOnce(server.url(QStringLiteral("/after.png")), {8, 8}).size(), QSize(8, 8));
}

namespace {

// Holds every request until the test answers it, so that a test in virtual time
// decides when each picture arrives. One request per connection.
class HeldAnswers : public QObject {
public:
    explicit HeldAnswers(QByteArray picture) : picture_(std::move(picture))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    QByteArray& request = requests_[s];
                    request += s->readAll();
                    if (request.contains("\r\n\r\n") && !held_.contains(s)) held_.append(s);
                });
            }
        });
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }
    int held() const { return int(held_.size()); }
    // Answers the requests held now, but those for a path that holds silent: how many.
    int answerHeld(const QByteArray& silent)
    {
        int answered = 0;
        for (qsizetype i = held_.size() - 1; i >= 0; --i) {
            QTcpSocket* s = held_[i];
            if (!silent.isEmpty() && requests_.value(s).contains(silent)) continue;
            s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                     + QByteArray::number(picture_.size()) + "\r\n\r\n" + picture_);
            s->disconnectFromHost();
            held_.removeAt(i);
            ++answered;
        }
        return answered;
    }

private:
    QTcpServer server_;
    QByteArray picture_;
    QHash<QTcpSocket*, QByteArray> requests_;
    QList<QPointer<QTcpSocket>> held_;
};

} // namespace

// Twenty pictures from one host, each answered 6 s after its request came: they
// go six at a time, and a picture's 10 s silence bound counts from its own turn,
// never from the time it waited behind the others. The last one stays silent and
// fails exactly 10 s after its turn.
TEST_F(NetImageTest, ABurstFromOneHostLoadsWholeEachPictureTimedFromItsTurn)
{
    VirtualTime clock;
    HeldAnswers server(png(8, 8, Qt::red));
    constexpr int kPictures = 20;
    constexpr int kConnections = 6;
    constexpr int kAnswerAfterMs = 6000;
    QObject context;
    int loaded = 0;
    int failed = 0;
    bool silentEnded = false;
    for (int i = 0; i < kPictures; ++i) {
        const bool silent = i == kPictures - 1;
        const QString path = silent ? QStringLiteral("/silent.png") : QStringLiteral("/p%1.png").arg(i);
        netimage::load(server.url(path), {8, 8}, &context, [&, silent](const QImage& image) {
            if (silent) silentEnded = true;
            else if (image.isNull()) ++failed;
            else ++loaded;
        });
    }
    int answered = 0;
    while (answered < kPictures - 1) {
        const int onTheWire = std::min(kConnections, kPictures - answered);
        ASSERT_TRUE(waitFor([&] { return server.held() == onTheWire || failed > 0; }))
            << server.held() << " requests came, " << onTheWire << " expected";
        ASSERT_EQ(failed, 0) << "pictures failed while they waited for their turn: " << loaded << " of "
                             << kPictures - 1 << " loaded";
        clock.advance(kAnswerAfterMs);
        answered += server.answerHeld("silent");
        ASSERT_TRUE(waitFor([&] { return loaded + failed >= answered; }));
        ASSERT_EQ(failed, 0) << loaded << " of " << kPictures - 1 << " loaded; the others were given up at "
                             << clock.now() << " ms";
    }
    EXPECT_EQ(loaded, kPictures - 1);
    // The silent one had its turn with the last round, one answer time ago.
    ASSERT_EQ(server.held(), 1);
    clock.advance(netimage::kTimeoutMs - kAnswerAfterMs - 1);
    waitFor([&] { return silentEnded; }, 100);
    EXPECT_FALSE(silentEnded) << "given up before its silence bound";
    clock.advance(1);
    EXPECT_TRUE(waitFor([&] { return silentEnded; })) << "a silent picture is never given up";
}
