/*
 * Makes a self-signed certificate with OpenSSL and drives a python https server that serves it.
 * Commands go to the process as lines; the lines it prints become the port, the mode
 * acknowledgement and the list of exchanges that the queries read. That state moves on only when
 * Qt signals new output, so a test has to let the event loop run before it looks for later
 * requests.
 */
#include "support/tls_h2_server.h"

#include "support/python_server.h"
#include "support/wait.h"

#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <functional>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace quma::test {

namespace {

// Gives empty bytes when write does not return 1, OpenSSL's sign of success.
QByteArray pemOf(const std::function<int(BIO*)>& write)
{
    BIO* bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (write(bio) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // A deep copy, because data points into memory that BIO_free releases.
        pem = QByteArray(data, qsizetype(size));
    }
    BIO_free(bio);
    return pem;
}

} // namespace

TestCertificate makeTestCertificate(const char* commonName)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), long(QRandomGenerator::global()->bounded(1 << 30)));
    // Valid from an hour ago until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // Clients match an address in a URL against this entry, so commonName may be something else.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
    // Signed last, as the signature covers everything set above.
    X509_sign(x, key, EVP_sha256());
    TestCertificate c;
    c.cert = pemOf([x](BIO* b) { return PEM_write_bio_X509(b, x); });
    c.key = pemOf([key](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(x);
    EVP_PKEY_free(key);
    return c;
}

TlsH2Server::TlsH2Server(const QString& folder, const TestCertificate& certificate, bool http1Only)
{
    QStringList arguments = writeCertificateFiles(folder, QStringLiteral("server"), certificate);
    if (http1Only) arguments << QStringLiteral("--http1-only");
    startPythonServer(process_, "tls_h2_server.py", arguments, [this] { readLines(); }, [this] { return port_ != 0; });
}

TlsH2Server::~TlsH2Server()
{
    stopPythonServer(process_);
}

bool TlsH2Server::running() const
{
    return port_ != 0 && process_.state() == QProcess::Running;
}

QString TlsH2Server::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path);
}

bool TlsH2Server::setMode(const QByteArray& line)
{
    // The acknowledgement carries only the first word: "bytes 500" is answered by "mode bytes".
    // Clearing modeAck_ first keeps an earlier answer for the same mode from ending the wait.
    const QString name = QString::fromLatin1(line.split(' ').front());
    modeAck_.clear();
    process_.write(line + '\n');
    return waitFor([&] { return modeAck_ == name; });
}

std::optional<ServedExchange> TlsH2Server::startedSince(int mark, const QString& path) const
{
    for (int i = mark; i < int(exchanges_.size()); ++i)
        if (exchanges_[i].path.startsWith(path)) return exchanges_[i];
    return std::nullopt;
}

// The pointer goes into exchanges_, so it holds only until the next "start" line adds an element.
const ServedExchange* TlsH2Server::find(int id) const
{
    for (const ServedExchange& e : exchanges_)
        if (e.id == id) return &e;
    return nullptr;
}

QStringList TlsH2Server::protocolsSince(int mark) const
{
    QStringList seen;
    for (int i = mark; i < int(exchanges_.size()); ++i) seen << exchanges_[i].protocol;
    return seen;
}

void TlsH2Server::readLines()
{
    // An incomplete line stays buffered in the process until its rest arrives.
    while (process_.canReadLine()) {
        const QList<QByteArray> words = process_.readLine().trimmed().split(' ');
        if (words.size() == 2 && words[0] == "listening") port_ = quint16(words[1].toUInt());
        if (words.size() == 2 && words[0] == "mode") modeAck_ = QString::fromLatin1(words[1]);
        if (words.size() == 5 && words[0] == "start")
            exchanges_.push_back({words[1].toInt(), QString::fromLatin1(words[2]), QString::fromLatin1(words[4])});
        // For "end 3 x 5000 done", exchange 3 gets sent 5000 and how "done"; without a sixth word
        // sendBuffer stays -1.
        if (words.size() >= 5 && words[0] == "end") {
            for (ServedExchange& e : exchanges_) {
                if (e.id != words[1].toInt()) continue;
                e.sent = words[3].toLongLong();
                e.how = QString::fromLatin1(words[4]);
                if (words.size() >= 6) e.sendBuffer = words[5].toLongLong();
            }
        }
    }
}

} // namespace quma::test
