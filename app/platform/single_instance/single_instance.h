#pragma once
// One running instance per user. The first process listens on a local socket
// (a named pipe on Windows); a later one hands its arguments over as a JSON
// list of texts and exits.
#include <QObject>
#include <QStringList>

class QLocalServer;

namespace quma {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first: it then listens for later starts.
    // False when another instance answered: the arguments were handed to it.
    bool acquire(const QStringList& arguments);

    // The socket's full name: per user, so two users never meet.
    static QString serverName(const QString& name);

signals:
    void secondInstance(const QStringList& arguments);

private:
    QString name_;
    QLocalServer* server_ = nullptr;
};

} // namespace quma
