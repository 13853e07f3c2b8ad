// Qt's TLS, which the WebSocket client's wss runs on, is the TLS of every https
// transfer: OpenSSL, trusting the system's root store (test_main sets it up as the
// client's start does).
#include "platform/tls/tls_backend.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <gtest/gtest.h>

TEST(TlsBackend, QtRunsOnOpenSsl)
{
    EXPECT_EQ(QSslSocket::activeBackend(), QStringLiteral("openssl"));
    EXPECT_EQ(quma::platform::useTransferTls(), QString());  // a second call changes nothing
    EXPECT_EQ(QSslSocket::activeBackend(), QStringLiteral("openssl"));
}

#ifdef _WIN32
TEST(TlsBackend, TheTrustedSetIsTheSystemsRootStore)
{
    const QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    EXPECT_FALSE(roots.isEmpty());  // Wine fills its ROOT store from the host's
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), roots);
    EXPECT_FALSE(QSslSocket::availableBackends().contains(QStringLiteral("schannel")));
}
#endif
