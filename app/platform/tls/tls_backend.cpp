#include "platform/tls/tls_backend.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

namespace quma::platform {

QString useTransferTls()
{
#ifdef _WIN32
    const QString openssl = QStringLiteral("openssl");
    if (!QSslSocket::setActiveBackend(openssl)) {
        return QStringLiteral("Qt's OpenSSL TLS backend is not available (tls/qopensslbackend.dll; backends: %1)")
            .arg(QSslSocket::availableBackends().join(QStringLiteral(", ")));
    }
    // The ROOT store read now, as libcurl reads it for a transfer: a list of our
    // own also keeps Qt from fetching roots on demand.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QSslConfiguration::setDefaultConfiguration(config);
#endif
    // Elsewhere Qt's backend is OpenSSL already, with the system's certificates.
    return {};
}

} // namespace quma::platform
