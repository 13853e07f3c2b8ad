// Whether an answer counts as whole is decided by how curl framed its body: by the
// length curl went by, by its chunks, or, with neither, by the end of the connection,
// which over TLS counts only after the server's close_notify. Each answer below says
// more than it sends (or names its length in a way curl does not go by) and then
// closes, over plain http and over https with and without close_notify.
#include "net/http_transfer.h"

#include "support/tls_h2_server.h"
#include "support/tls_server.h"
#include "support/wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

using namespace quma;

namespace {

// Answers each request with fixed bytes and closes the connection.
class RawHttpServer {
public:
    explicit RawHttpServer(QByteArray answer) : answer_(std::move(answer))
    {
        QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this] {
            while (QTcpSocket* socket = listener_.nextPendingConnection()) {
                socket->setParent(&listener_);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray& head = heads_[socket];
                    head += socket->readAll();
                    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
                    socket->setProperty("answered", true);
                    socket->write(answer_);
                    socket->disconnectFromHost();
                });
            }
        });
        listener_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/a").arg(listener_.serverPort()); }

private:
    QByteArray answer_;
    QTcpServer listener_;
    QHash<QTcpSocket*, QByteArray> heads_;
};

const QByteArray kFifty(50, 'x');
// gzip of 50 bytes "y", whole: only the end of the connection says where it stops.
const QByteArray kGzipOfFifty("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\xac\x24\x15\x00\x00\xbb\x89\x99\xd4\x32\x00\x00\x00",
                              24);

enum class Expect { Whole, Cut };

struct Case {
    const char* name;
    QByteArray headLines;  // between the status line and the blank line
    QByteArray body;
    QByteArray wholeBody;  // what a whole answer hands out (decoded)
    Expect overHttp;       // a plain TCP close ends a body as HTTP says
    Expect overHttpsWithCloseNotify;
    Expect overHttpsWithoutCloseNotify;
};

const QByteArray kChunkedCut = "32\r\n" + kFifty + "\r\n";
const QByteArray kChunkedWhole = kChunkedCut + "0\r\n\r\n";

const Case kCases[] = {
    {"LengthAlone", "Content-Length: 100\r\n", kFifty, kFifty, Expect::Cut, Expect::Cut, Expect::Cut},
    {"NoLength", "", kFifty, kFifty, Expect::Whole, Expect::Whole, Expect::Cut},
    {"IdentityCodingWithALength", "Transfer-Encoding: identity\r\nContent-Length: 100\r\n", kFifty, kFifty,
     Expect::Whole, Expect::Whole, Expect::Cut},
    {"AnotherCodingWithALength", "Transfer-Encoding: gzip\r\nContent-Length: 100\r\n", kGzipOfFifty, QByteArray(50, 'y'),
     Expect::Whole, Expect::Whole, Expect::Cut},
    {"LengthWithASpaceBeforeItsColon", "Content-Length : 100\r\n", kFifty, kFifty, Expect::Whole, Expect::Whole,
     Expect::Cut},
    {"TwoDifferentLengths", "Content-Length: 50\r\nContent-Length: 100\r\n", kFifty, kFifty, Expect::Cut, Expect::Cut,
     Expect::Cut},
    {"TwoDifferentLengthsTheOtherWay", "Content-Length: 100\r\nContent-Length: 50\r\n", kFifty, kFifty, Expect::Cut,
     Expect::Cut, Expect::Cut},
    {"AListOfDifferentLengths", "Content-Length: 50, 100\r\n", kFifty, kFifty, Expect::Cut, Expect::Cut, Expect::Cut},
    {"AListOfOneLength", "Content-Length: 50, 50\r\n", kFifty, kFifty, Expect::Whole, Expect::Whole, Expect::Whole},
    {"ChunkedWithALengthCutShort", "Transfer-Encoding: chunked\r\nContent-Length: 100\r\n", kChunkedCut, kFifty,
     Expect::Cut, Expect::Cut, Expect::Cut},
    {"ChunkedWithALengthWhole", "Transfer-Encoding: chunked\r\nContent-Length: 100\r\n", kChunkedWhole, kFifty,
     Expect::Whole, Expect::Whole, Expect::Whole},
    {"GzipThenChunkedWhole", "Transfer-Encoding: gzip, chunked\r\n",
     "18\r\n" + kGzipOfFifty + "\r\n0\r\n\r\n", QByteArray(50, 'y'), Expect::Whole, Expect::Whole, Expect::Whole},
};

QByteArray answerOf(const Case& c)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + c.headLines + "\r\n" + c.body;
}

void expectOutcome(const net::Response& r, const Case& c, Expect expected)
{
    if (expected == Expect::Whole) {
        EXPECT_EQ(r.outcome, net::Outcome::Complete) << r.error.toStdString();
        EXPECT_EQ(r.body, c.wholeBody);
    } else {
        EXPECT_EQ(r.outcome, net::Outcome::Failed) << "a cut answer taken as whole: " << r.body.size() << " bytes";
        EXPECT_FALSE(r.error.isEmpty());
    }
}

net::Response fetchOnce(const QString& url)
{
    return test::runTask(net::fetch(net::get(QUrl(url))));
}

class NetFraming : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { certificate_ = std::make_unique<test::TestCertificate>(test::makeTestCertificate()); }
    static void TearDownTestSuite() { certificate_.reset(); }
    void SetUp() override { net::testing::trustOnly(certificate_->cert); }
    void TearDown() override { net::testing::trustOnly({}); }
    static std::unique_ptr<test::TestCertificate> certificate_;
};
std::unique_ptr<test::TestCertificate> NetFraming::certificate_;

TEST_P(NetFraming, OverPlainHttp)
{
    const Case& c = GetParam();
    RawHttpServer server(answerOf(c));
    expectOutcome(fetchOnce(server.url()), c, c.overHttp);
}

TEST_P(NetFraming, OverHttpsEndedWithCloseNotify)
{
    const Case& c = GetParam();
    test::TlsServer server(*certificate_);
    ASSERT_TRUE(server.listening());
    server.setRawAnswer(answerOf(c), true);
    expectOutcome(fetchOnce(server.url(QStringLiteral("/a"))), c, c.overHttpsWithCloseNotify);
}

TEST_P(NetFraming, OverHttpsEndedWithoutCloseNotify)
{
    const Case& c = GetParam();
    test::TlsServer server(*certificate_);
    ASSERT_TRUE(server.listening());
    server.setRawAnswer(answerOf(c), false);
    expectOutcome(fetchOnce(server.url(QStringLiteral("/a"))), c, c.overHttpsWithoutCloseNotify);
}

INSTANTIATE_TEST_SUITE_P(Answers, NetFraming, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
