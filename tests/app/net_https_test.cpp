// The transfer engine over https against a TLS server of the test process: the
// certificate is checked against the trusted set (a test's own, or the system's
// store, which never holds the test's certificate), and the body bound holds over
// TLS as over plain HTTP. Runs on Linux and, in the Windows build, under Wine.
#include "net/http_transfer.h"

#include "support/tls_server.h"
#include "support/wait.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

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

// A trusted set of one's own is the only one: the system's folder of certificates
// is left out too, not only its file. The test's folder stands in for the system's.
TEST_F(NetHttps, ATrustedSetOfItsOwnLeavesTheSystemFolderOut)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    BIO* bio = BIO_new_mem_buf(certificate.cert.constData(), int(certificate.cert.size()));
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_TRUE(x509);
    const QString hashed = QStringLiteral("%1.0").arg(qulonglong(X509_subject_name_hash(x509)), 8, 16, QLatin1Char('0'));
    X509_free(x509);
    QFile file(folder.filePath(hashed));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(certificate.cert);
    file.close();
    net::testing::useCaFolder(QFile::encodeName(folder.path()));

    net::testing::trustOnly({});
    const net::Response bySystem = run(net::get(QUrl(server.url("/json"))));
    EXPECT_EQ(bySystem.outcome, net::Outcome::Complete) << "the folder is read at all: " << bySystem.error.toStdString();

    // Another authority, of another name: one of the same name would be tried first and
    // fail the check before the folder is looked in.
    net::testing::trustOnly(test::makeTestCertificate("another authority").cert);
    const net::Response byOwn = run(net::get(QUrl(server.url("/json"))));
    net::testing::useCaFolder({});
    EXPECT_EQ(byOwn.outcome, net::Outcome::Failed) << "trusted through the system's folder";
    EXPECT_TRUE(byOwn.error.contains(QStringLiteral("certificate"))) << byOwn.error.toStdString();
}

} // namespace
