#pragma once
// libcurl's multi socket interface on the Qt event loop: a read and a write
// notifier for each socket curl names, and curl's one timer on the facility's
// steady clock (curl keeps time of its own). It owns the state of every transfer
// (Run) from its start to its end, keeps those to one host waiting until a
// connection is free, and starts each one's time limits when its turn comes.
//
// curl's callbacks run inside curl: nothing there calls curl back. A transfer that
// ends while curl is in a callback is taken out from the event loop right after,
// and every callback answers "stop" for it meanwhile.
#include "net/http_transfer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <deque>
#include <map>
#include <memory>

#include <curl/curl.h>

class QSocketNotifier;

namespace quma {
class Timer;
}

namespace quma::net {

class CurlEngine : public QObject {
    Q_OBJECT
public:
    // The engine of this process, made on first use and owned by the application
    // object; null without one.
    static CurlEngine* instance();
    ~CurlEngine() override;

    // Queues transfer (from Transfer::start) for its host's next free connection.
    void enqueue(Transfer* transfer);
    // Ends run now, or as soon as curl has returned, with outcome and why.
    void end(Run* run, Outcome outcome, const QString& why, Timeout timeout = Timeout::None);
    // The owner is gone: its run ends without telling anyone.
    void detach(Run* run);

    int inFlight() const { return int(runs_.size()); }
    void setTrustedPem(QByteArray pem) { trustedPem_ = std::move(pem); }

    // Connections at once to one host (scheme, host and port).
    static constexpr int kConnectionsPerHost = 6;

private:
    explicit CurlEngine(QObject* parent);

    struct Watch;
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* engine, void* watch);
    static int onTimer(CURLM* multi, long timeoutMs, void* engine);
    void act(curl_socket_t socket, int events);
    void collectDone();
    void schedulePump();
    void pump();
    bool begin(Run* run);
    void finish(Run* run, CURLcode code);
    void afterCurl();

    CURLM* multi_ = nullptr;
    std::unique_ptr<Timer> curlTimer_;
    std::map<Run*, std::unique_ptr<Run>> runs_;
    QHash<QByteArray, std::deque<Run*>> waiting_;  // by host, in start order
    QHash<QByteArray, int> active_;
    QHash<curl_socket_t, Watch*> watches_;
    std::deque<Run*> toEnd_;  // ended while curl was in a callback
    int inCurl_ = 0;
    bool pumpScheduled_ = false;
    QByteArray trustedPem_;

    friend struct Run;
    friend class Transfer;
};

} // namespace quma::net
