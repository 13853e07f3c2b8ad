#pragma once
// libcurl's multi socket interface on the Qt event loop: a read and a write
// notifier for each socket curl names, and curl's one timer on the facility's
// steady clock (curl keeps time of its own). It owns the state of every transfer
// (Run) from its start to its end, keeps those to one host waiting until a
// connection is free, and starts each one's time limits when its turn comes.
//
// curl's callbacks run inside curl: nothing there calls curl back. A transfer that
// ends while curl is in a callback is taken out right after curl returns, and every
// callback answers "stop" for it meanwhile. What a turn of curl leads to (finished()
// of the transfers that ended, the next turns of those waiting, curl's "at once"
// timer) is done before that turn returns to the loop, so that a caller that starts
// its next request from finished() costs no extra turns of the loop.
#include "net/address_memo.h"
#include "net/ended_list.h"
#include "net/http_transfer.h"
#include "platform/timer/timer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

class QSocketNotifier;

namespace quma::net {

// fetch()'s wait for the end of its run: the engine resumes the waiting coroutine
// itself, from the loop, with no object of Qt's in between.
struct Waiter {
    Response response;
    std::coroutine_handle<> coroutine;
    Run* run = nullptr;    // while its run lasts
    bool pending = false;  // ended, in the engine's list of those to resume
};

class CurlEngine : public QObject {
    Q_OBJECT
public:
    // The engine of this process, made on first use and owned by the application
    // object; null without one.
    static CurlEngine* instance();
    ~CurlEngine() override;

    // Queues transfer (from Transfer::start) for its host's next free connection.
    void enqueue(Transfer* transfer);
    // The same for fetch(): waiter is resumed with the response, from the loop.
    void enqueue(Waiter* waiter, Request request);
    // The waiting coroutine is gone: its run ends, and it is not resumed.
    void drop(Waiter* waiter);
    // Ends run now, or as soon as curl has returned, with outcome and why.
    void end(Run* run, Outcome outcome, const QString& why, Timeout timeout = Timeout::None);
    // The owner is gone: its run ends without telling anyone.
    void detach(Run* run);
    // A finished transfer waiting to be announced is gone.
    void forget(Transfer* transfer);

    int inFlight() const { return int(runs_.size()); }
    void setTrustedPem(QByteArray pem) { trustedPem_ = std::move(pem); }
    // The folder of trusted certificates used without a trusted set of one's own;
    // empty: the one curl was built with.
    void setCaFolder(QByteArray folder);

    // Connections at once to one host (scheme, host and port).
    static constexpr int kConnectionsPerHost = 6;

private:
    explicit CurlEngine(QObject* parent);
    Run* newRun(Request request);
    void queue(Run* run);
    void scheduleResume();
    void resumeWaiters();  // those ended so far, each once

    struct Watch;
    class Notifier;
    // The transfers to one host: those waiting for a connection and those on one.
    struct Host {
        QList<Run*> waiting;  // in start order
        int active = 0;
        bool ready = false;  // in ready_
        bool idleListed = false;  // in idleHosts_
    };
    struct KeyHash {
        size_t operator()(const QByteArray& key) const { return qHash(key); }
    };
    void release(Run* run);  // out of its host's queue or count
    void dropIdleHosts();
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* engine, void* watch);
    static curl_socket_t onOpenSocket(void* engine, curlsocktype purpose, curl_sockaddr* address);
    QSocketNotifier* newNotifier(curl_socket_t socket, int type);
    void dropWatch(curl_socket_t socket);
    void dropUnwatched();
    static int onTimer(CURLM* multi, long timeoutMs, void* engine);
    void act(curl_socket_t socket, int events);
    void collectDone();
    void schedulePump();
    void pump();
    CURL* newEasy();
    bool begin(Run* run);
    // The time limits of every run on one timer, set for the nearest of them.
    void schedule(Run* run, qint64 due);  // due -1: none
    void armLimitTimer();
    void onLimitTimer();
    void checkLimits(Run* run);  // one of the run's limits fell due
    void finish(Run* run, CURLcode code);
    void afterCurl();
    // The clock as curl's callbacks read it: once for each turn of curl, and again
    // after any code of a caller ran in one (a slot, a check or a body receiver).
    void tick() { clock_ = timing::now(); }

    CURLM* multi_ = nullptr;
    std::unique_ptr<Timer> curlTimer_;
    std::unique_ptr<Timer> limitTimer_;
    qint64 limitTimerDue_ = -1;
    const VirtualTime* limitTimerClock_ = nullptr;  // null: the steady clock
    std::multimap<qint64, Run*> dues_;  // each scheduled run at its nearest limit
    std::map<Run*, std::unique_ptr<Run>> runs_;
    AddressMemo addresses_;
    std::unordered_map<QByteArray, Host, KeyHash> hosts_;  // by scheme, host and port
    std::vector<Host*> ready_;  // hosts with transfers waiting, in the order they got them
    // Hosts left without transfers while act() ran: dropped when it returns, for the
    // transfer a caller starts from finished() usually goes to the same host.
    std::vector<QByteArray> idleHosts_;
    QHash<curl_socket_t, Watch*> watches_;
    // Sockets curl stopped watching while act() ran: kept until it returns, for a
    // transfer started meanwhile names a kept-alive connection's socket again at once.
    std::vector<curl_socket_t> unwatched_;
    std::vector<CURL*> spareEasy_;  // handles of finished transfers, reset, for the next ones
    static constexpr size_t kSpareHandles = 16;
    std::deque<Run*> toEnd_;  // ended while curl was in a callback
    std::vector<std::unique_ptr<Run>> spent_;  // ended while act() ran, freed as it returns
    int inCurl_ = 0;
    // While act() runs: what it does before it returns to the loop.
    bool acting_ = false;
    EndedList<Transfer> toAnnounce_;  // a transfer deleted meanwhile: forget()
    EndedList<Waiter> toResume_;      // a coroutine gone meanwhile: drop()
    bool resumeScheduled_ = false;
    bool pumpWanted_ = false;
    bool timeoutNow_ = false;  // curl asked for its timer at once
    bool pumpScheduled_ = false;
    qint64 clock_ = 0;
    QByteArray trustedPem_;
    QByteArray builtInCaPath_;
    QByteArray defaultCaPath_;

    friend struct Run;
    friend class Transfer;
};

} // namespace quma::net
