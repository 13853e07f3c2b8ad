#pragma once
// Process control for the app: run an executable with an argument list (no
// shell) and await its end on the event loop, and stop processes by image name.
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace quma::process {

struct RunResult {
    bool started = false;
    bool crashed = false;        // ended by a signal or a crash
    bool stopRequested = false;  // a stop of this program's own was under way when it ended
    int exitCode = -1;
    QString error;               // empty when it started and exited with 0

    bool ok() const { return error.isEmpty(); }
};

// Starts program with arguments (each one a single argument; nothing is
// interpreted by a shell), reads and drops its output so it cannot pile up,
// and completes when it has ended or failed to start. A process that
// stopByImageName ended reads "stopped by this client", not as a crash.
QCoro::Task<RunResult> runToEnd(QString program, QStringList arguments);

// The file name of a path that may use "/" or "\\" (a Windows path under an emulator).
QString baseName(const QString& path);

// The stop of every process named imageName is starting: the ones runToEnd is
// waiting for are marked, so that their end is told apart from a crash.
// Returns the marks, for withdrawStopRequest when the stop fails.
QList<quint64> noteStopRequested(const QString& imageName);
// The stop failed: those of the marked processes that still run lose their mark.
void withdrawStopRequest(const QList<quint64>& marks);

// Emits ended() once, whichever of a process's end signals comes first.
class ProcessWaiter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isEnded() const { return ended_; }
    void finish() {
        if (ended_) return;
        ended_ = true;
        emit ended();
    }
signals:
    void ended();
private:
    bool ended_ = false;
};

} // namespace quma::process
