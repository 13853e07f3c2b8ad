#pragma once
// The python test servers beside this file (tls_h2_server.py, hostile_server.py,
// ws_peer.py): each is run by Debian's own Python, tells its port and what it saw
// in lines on its standard output, and exits at the end of its input.
#include <QProcess>
#include <QStringList>
#include <functional>

namespace quma::test {

struct TestCertificate;

// Writes certificate and its key into folder, as <stem>-cert.pem and <stem>-key.pem,
// for a server to read; gives the two paths in that order.
QStringList writeCertificateFiles(const QString& folder, const QString& stem, const TestCertificate& certificate);

// Starts script (a file of tests/support) with arguments, onOutput called whenever it
// printed something, and waits until started() or the server has exited.
void startPythonServer(QProcess& process, const char* script, const QStringList& arguments,
                       const std::function<void()>& onOutput, const std::function<bool()>& started);
// Ends the server by closing its input, at once if it does not exit within 5 s.
void stopPythonServer(QProcess& process);

} // namespace quma::test
