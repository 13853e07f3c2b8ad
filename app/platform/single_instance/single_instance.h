#pragma once
// One running instance per user. The first process holds a lock file for its
// whole life and listens on a local socket (a named pipe on Windows); a later one
// hands its arguments over as a JSON list of texts and exits. The lock decides
// who is first, so two starts at the same instant cannot both run. On Windows the
// later start first lets the running one take the foreground (foreground.h).
#include <QObject>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLockFile;

namespace quma {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first: it then listens for later starts.
    // False when another instance holds the lock: the arguments were handed to it
    // (waiting up to handOverMs for it to listen, when it is just starting).
    bool acquire(const QStringList& arguments, int handOverMs = 3000);

    // The socket's full name: per user, so two users never meet.
    static QString serverName(const QString& name);
    // The lock file beside it (in the user's temporary folder on Windows).
    static QString lockPath(const QString& name);

signals:
    void secondInstance(const QStringList& arguments);

private:
    bool handOver(const QStringList& arguments, int waitMs);

    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace quma
