// The transfer engine over https against a TLS server of the test process: the
// certificate is checked against the trusted set (a test's own, or the system's
// store, which never holds the test's certificate), and the body bound holds over
// TLS as over plain HTTP. Runs on Linux and, in the Windows build, under Wine.
#include "net/http_transfer.h"

#include "support/tls_server.h"
#include "support/wait.h"

#include <QList>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace quma;
using quma::test::TlsServer;

namespace {

net::Response run(net::Request request)
{
    return test::runTask(net::fetch(std::move(request)));
}

// Under Wine 8, once curl has closed its end, Qt's event loop does not tell the
// server's socket of what last arrived (the client's alert and its close), though a
// select on that socket finds it at once; a plain QTcpSocket's close does reach it.
// Checks of the server's view of a close are left out there.
bool serverSeesClosesHere()
{
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr;
#else
    return true;
#endif
}

class NetHttps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listening()); }
    void TearDown() override { net::testing::trustOnly({}); }

    test::TestCertificate certificate = test::makeTestCertificate();
    TlsServer server{certificate};
};

TEST_F(NetHttps, TrustedCertificateGivesTheAnswer)
{
    net::testing::trustOnly(certificate.cert);
    const net::Response r = run(net::get(QUrl(server.url("/json"))));
    EXPECT_EQ(r.outcome, net::Outcome::Complete) << r.error.toStdString();
    EXPECT_EQ(r.status(), 200);
    EXPECT_EQ(r.body, R"({"ret":{"code":0},"body":{"ok":1}})");
    EXPECT_EQ(server.handshakes(), 1);
    EXPECT_EQ(server.requests(), 1);
}

// The answer's body may come in every encoding this build of curl decodes: Debian's
// Linux libcurl and the Windows build alike are built with zlib, brotli and zstd.
TEST_F(NetHttps, OffersEveryEncodingTheBuildDecodes)
{
    net::testing::trustOnly(certificate.cert);
    ASSERT_TRUE(run(net::get(QUrl(server.url("/json")))).ok());
    QList<QByteArray> offered;
    for (const QByteArray& line : server.lastHead().split('\n'))
        if (line.toLower().startsWith("accept-encoding:"))
            for (const QByteArray& token : line.mid(16).split(',')) offered << token.trimmed();
    for (const char* encoding : {"deflate", "gzip", "br", "zstd"})
        EXPECT_TRUE(offered.contains(QByteArray(encoding))) << encoding << " is not offered: " << server.lastHead().toStdString();
}

// A certificate outside the trusted set ends the handshake before any request is sent.
TEST_F(NetHttps, UntrustedCertificateIsRefused)
{
    struct Case {
        const char* name;
        bool systemStore;  // else another certificate alone is trusted
    };
    const Case cases[] = {{"the system's store", true}, {"another certificate", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::testing::trustOnly(c.systemStore ? QByteArray() : test::makeTestCertificate().cert);
        const int failedBefore = server.failedHandshakes();
        const net::Response r = run(net::get(QUrl(server.url("/json"))));
        EXPECT_EQ(r.outcome, net::Outcome::Failed);
        EXPECT_TRUE(r.error.contains(QStringLiteral("certificate"))) << r.error.toStdString();
        EXPECT_EQ(r.status(), 0);
        if (serverSeesClosesHere())
            EXPECT_TRUE(test::waitFor([&] { return server.failedHandshakes() > failedBefore; }));
        EXPECT_EQ(server.handshakes(), 0);
        EXPECT_EQ(server.requests(), 0);
    }
}

TEST_F(NetHttps, EndlessBodyEndsAtItsCapAndTheConnectionCloses)
{
    net::testing::trustOnly(certificate.cert);
    server.setAnswer(TlsServer::Answer::Endless);
    net::Limits limits;
    limits.maxBodyBytes = 1024 * 1024;
    const net::Response r = run(net::get(QUrl(server.url("/endless")), limits));
    EXPECT_EQ(r.outcome, net::Outcome::TooLarge) << r.error.toStdString();
    EXPECT_EQ(r.status(), 200);
    EXPECT_TRUE(r.error.contains(QStringLiteral("larger than"))) << r.error.toStdString();
    EXPECT_LE(r.body.size(), limits.maxBodyBytes);
    // What arrived ends within one of curl's pieces (16 KiB) past the cap.
    EXPECT_LE(r.bodyBytes, limits.maxBodyBytes + 16 * 1024);
    if (serverSeesClosesHere()) EXPECT_TRUE(test::waitFor([&] { return server.openConnections() == 0; }));
    EXPECT_EQ(net::testing::transfersInFlight(), 0);
}

} // namespace
