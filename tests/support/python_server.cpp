/*
 * Runs a python test server as a child process, steered through its standard input and output, and
 * writes the certificate files whose paths a server gets as arguments.
 */
#include "support/python_server.h"

#include "support/tls_h2_server.h"
#include "support/wait.h"

#include <QFile>

namespace quma::test {

QStringList writeCertificateFiles(const QString& folder, const QString& stem, const TestCertificate& certificate)
{
    const QStringList paths{folder + '/' + stem + QStringLiteral("-cert.pem"), folder + '/' + stem + QStringLiteral("-key.pem")};
    for (const auto& [path, bytes] : {std::pair{paths[0], certificate.cert}, std::pair{paths[1], certificate.key}}) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    }
    return paths;
}

void startPythonServer(QProcess& process, const char* script, const QStringList& arguments,
                       const std::function<void()>& onOutput, const std::function<bool()>& started)
{
    // Connected before the start, so the first line the server prints already reaches onOutput,
    // which is what lets started() turn true.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, onOutput);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's own Python, which has the modules the servers use (h2, websockets,
    // brotli, zstandard): another one on the PATH may not.
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(QUMA_SOURCE_DIR "/tests/support/") + QString::fromLatin1(script)} + arguments);
    // The second condition ends the wait early for a script that exits at once. Returning is thus
    // no proof of a start: the caller checks its own state, as TlsH2Server::running() does.
    waitFor([&] { return started() || process.state() == QProcess::NotRunning; });
}

void stopPythonServer(QProcess& process)
{
    process.closeWriteChannel();
    if (!process.waitForFinished(5000)) process.kill();
}

} // namespace quma::test
