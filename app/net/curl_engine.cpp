#include "net/curl_engine.h"

#include "platform/timer/timer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>

namespace quma::net {

namespace {

// What curl answers to stop a transfer from inside each kind of callback.
constexpr size_t kStopData = 0;  // a short count: CURLE_WRITE_ERROR
constexpr int kStopProgress = 1;

QByteArray hostKeyOf(const QUrl& url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return (url.scheme() + QLatin1String("://") + url.host() + QLatin1Char(':')
            + QString::number(url.port(defaultPort)))
        .toUtf8();
}

bool isHttp(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// A status line's code ("HTTP/1.1 200 OK", "HTTP/2 404"), or 0.
int statusOf(QByteArrayView line)
{
    const qsizetype space = line.indexOf(' ');
    if (space < 0) return 0;
    QByteArrayView rest = line.sliced(space + 1).trimmed();
    rest = rest.first(std::min<qsizetype>(rest.size(), 3));
    bool ok = false;
    const int code = rest.toByteArray().toInt(&ok);
    return ok && rest.size() == 3 ? code : 0;
}

bool isIdentity(QByteArrayView encoding)
{
    return encoding.isEmpty() || encoding.compare("identity", Qt::CaseInsensitive) == 0;
}

QPointer<CurlEngine> g_engine;

} // namespace

// The engine's state of one transfer, from its start to its end.
struct Run {
    Transfer* owner = nullptr;
    Request request;  // its own copy: curl reads the body and url until the end
    QByteArray hostKey;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    bool onWire = false;
    bool connected = false;
    bool headDone = false;
    bool ended = false;  // decided by us (a bound, a refusal, a cancel); the outcome is ours
    Outcome endOutcome = Outcome::Failed;
    Timeout endTimeout = Timeout::None;
    QString endWhy;

    Head head;
    qint64 headBytes = 0;
    qint64 bodyBytes = 0;
    qint64 bytesAtWindowStart = 0;
    qint64 lastActivity = 0;
    curl_off_t lastUploaded = 0;
    QByteArray body;

    std::unique_ptr<Timer> connectTimer;
    std::unique_ptr<Timer> silenceTimer;
    std::unique_ptr<Timer> totalTimer;
    std::unique_ptr<Timer> rateTimer;

    const Limits& limits() const { return request.limits; }
    void stop(Outcome outcome, QString why, Timeout timeout = Timeout::None)
    {
        if (ended) return;
        ended = true;
        endOutcome = outcome;
        endTimeout = timeout;
        endWhy = std::move(why);
    }
    void moved() { lastActivity = timing::now(); }

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    static int onConnected(void* self, char*, char*, int, int);
    bool headComplete();
};

size_t Run::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* run = static_cast<Run*>(self);
    const size_t length = size * count;
    if (run->ended) return kStopData;
    run->moved();
    run->headBytes += qint64(length);
    if (run->headBytes > run->limits().maxHeadBytes) {
        run->stop(Outcome::TooLarge,
                  QStringLiteral("the answer's head is larger than %1 bytes").arg(run->limits().maxHeadBytes));
        return kStopData;
    }
    if (run->headDone) return length;  // trailers: counted, not kept
    const QByteArrayView line = QByteArrayView(data, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        run->head = Head{};
        run->head.status = statusOf(line);
        return length;
    }
    if (line.isEmpty()) {
        if (run->head.status >= 100 && run->head.status < 200) {
            run->head = Head{};  // an interim answer: the real one follows
            return length;
        }
        return run->headComplete() ? length : kStopData;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        run->head.headers.append({line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return length;
}

bool Run::headComplete()
{
    headDone = true;
    const qint64 announced = head.contentLength();
    if (isIdentity(head.value("content-encoding")) && announced > limits().maxBodyBytes) {
        stop(Outcome::TooLarge, QStringLiteral("the reply is larger than %1 bytes (%2 announced)")
                                    .arg(limits().maxBodyBytes).arg(announced));
        return false;
    }
    if (limits().minBytes > 0 && limits().rateWindowMs > 0) rateTimer->start(limits().rateWindowMs);
    if (!owner || !owner->headCheck_) return true;
    QPointer<Transfer> alive(owner);
    const QString refusal = owner->headCheck_(head);
    if (!alive || ended) return false;
    if (refusal.isEmpty()) return true;
    stop(Outcome::Refused, refusal);
    return false;
}

size_t Run::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* run = static_cast<Run*>(self);
    const qint64 length = qint64(size * count);
    if (run->ended) return kStopData;
    run->moved();
    const qint64 room = std::max<qint64>(0, run->limits().maxBodyBytes - run->bodyBytes);
    run->bodyBytes += length;
    const QByteArrayView piece(data, qsizetype(std::min(length, room)));
    QPointer<Transfer> alive(run->owner);
    if (!piece.isEmpty()) {
        if (run->owner && run->owner->bodyReceiver_) {
            const QString refusal = run->owner->bodyReceiver_(piece);
            if (!refusal.isEmpty()) run->stop(Outcome::Refused, refusal);
        } else {
            run->body.append(piece);
        }
    }
    if (length > room)
        run->stop(Outcome::TooLarge, QStringLiteral("the reply is larger than %1 bytes (%2 received)")
                                         .arg(run->limits().maxBodyBytes).arg(run->bodyBytes));
    if (run->ended || !alive) return kStopData;
    if (run->owner) emit run->owner->progress(std::min(run->bodyBytes, run->limits().maxBodyBytes), run->head.contentLength());
    return run->ended || !alive ? kStopData : size_t(length);
}

int Run::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto* run = static_cast<Run*>(self);
    if (run->ended) return kStopProgress;
    if (uploaded != run->lastUploaded) {
        run->lastUploaded = uploaded;
        run->moved();
    }
    return 0;
}

// Connected, TLS included, and about to send: from now on the silence bound watches.
int Run::onConnected(void* self, char*, char*, int, int)
{
    auto* run = static_cast<Run*>(self);
    if (run->ended) return CURL_PREREQFUNC_ABORT;
    run->connected = true;
    run->connectTimer->stop();
    run->moved();
    run->silenceTimer->start(run->limits().stallMs);
    return CURL_PREREQFUNC_OK;
}

// ---- the sockets curl watches -------------------------------------------------------

struct CurlEngine::Watch {
    struct LaterDelete {
        // Never deleted inside its own signal: curl drops sockets while it reads them.
        void operator()(QSocketNotifier* n) const
        {
            n->setEnabled(false);
            n->deleteLater();
        }
    };
    using Notifier = std::unique_ptr<QSocketNotifier, LaterDelete>;
    Notifier read;
    Notifier write;
};

CurlEngine* CurlEngine::instance()
{
    if (!g_engine && QCoreApplication::instance()) g_engine = new CurlEngine(QCoreApplication::instance());
    return g_engine;
}

CurlEngine::CurlEngine(QObject* parent) : QObject(parent), curlTimer_(std::make_unique<Timer>())
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(initialised);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, long(kConnectionsPerHost));
    curlTimer_->setSteadyClock(true);
    connect(curlTimer_.get(), &Timer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlEngine::~CurlEngine()
{
    curlTimer_->stop();
    for (auto& [key, run] : runs_) {
        if (run->owner) run->owner->run_ = nullptr;
        if (run->easy) {
            curl_multi_remove_handle(multi_, run->easy);
            curl_easy_cleanup(run->easy);
        }
        curl_slist_free_all(run->headers);
    }
    runs_.clear();
    curl_multi_cleanup(multi_);
    for (auto it = watches_.begin(); it != watches_.end(); ++it) delete it.value();
}

int CurlEngine::onSocket(CURL*, curl_socket_t socket, int what, void* self, void* watchp)
{
    auto* engine = static_cast<CurlEngine*>(self);
    auto* watch = static_cast<Watch*>(watchp);
    if (what == CURL_POLL_REMOVE) {
        engine->watches_.remove(socket);
        delete watch;
        return 0;
    }
    if (!watch) {
        watch = new Watch;
        engine->watches_.insert(socket, watch);
        curl_multi_assign(engine->multi_, socket, watch);
    }
    auto arm = [&](Watch::Notifier& notifier, QSocketNotifier::Type type, bool wanted, int event) {
        if (!wanted) {
            if (notifier) notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier.reset(new QSocketNotifier(qintptr(socket), type));
            connect(notifier.get(), &QSocketNotifier::activated, engine, [engine, socket, event] { engine->act(socket, event); });
        }
        notifier->setEnabled(true);
    };
    arm(watch->read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT, CURL_CSELECT_IN);
    arm(watch->write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, CURL_CSELECT_OUT);
    return 0;
}

int CurlEngine::onTimer(CURLM*, long timeoutMs, void* self)
{
    auto* engine = static_cast<CurlEngine*>(self);
    if (timeoutMs < 0) engine->curlTimer_->stop();
    else engine->curlTimer_->start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlEngine::act(curl_socket_t socket, int events)
{
    int running = 0;
    ++inCurl_;
    curl_multi_socket_action(multi_, socket, events, &running);
    --inCurl_;
    collectDone();
    afterCurl();
}

void CurlEngine::collectDone()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Run* run = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &run);
        const CURLcode code = message->data.result;
        if (run) finish(run, code);
    }
}

void CurlEngine::afterCurl()
{
    while (!toEnd_.empty()) {
        Run* run = toEnd_.front();
        toEnd_.pop_front();
        if (runs_.count(run)) finish(run, CURLE_OK);
    }
}

// ---- queue and turns -------------------------------------------------------------------

void CurlEngine::enqueue(Transfer* transfer)
{
    auto owned = std::make_unique<Run>();
    Run* run = owned.get();
    run->owner = transfer;
    run->request = transfer->request_;
    run->hostKey = hostKeyOf(run->request.url);
    runs_.emplace(run, std::move(owned));
    transfer->run_ = run;
    if (!isHttp(run->request.url)) {
        run->stop(Outcome::Failed, QStringLiteral("not an http or https address: %1").arg(run->request.url.toString()));
        finish(run, CURLE_OK);
        return;
    }
    waiting_[run->hostKey].push_back(run);
    schedulePump();
}

void CurlEngine::schedulePump()
{
    if (pumpScheduled_) return;
    pumpScheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
}

void CurlEngine::pump()
{
    pumpScheduled_ = false;
    std::vector<QPointer<Transfer>> started;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        std::deque<Run*>& queue = it.value();
        int& active = active_[it.key()];
        while (!queue.empty() && active < kConnectionsPerHost) {
            Run* run = queue.front();
            queue.pop_front();
            if (begin(run)) {
                ++active;
                started.emplace_back(run->owner);
            }
        }
        it = queue.empty() ? waiting_.erase(it) : std::next(it);
    }
    for (const QPointer<Transfer>& t : started)
        if (t) emit t->turnTaken();
}

bool CurlEngine::begin(Run* run)
{
    run->easy = curl_easy_init();
    if (!run->easy) {
        run->stop(Outcome::Failed, QStringLiteral("the transfer could not be set up"));
        finish(run, CURLE_OK);
        return false;
    }
    CURL* e = run->easy;
    const Request& r = run->request;
    curl_easy_setopt(e, CURLOPT_PRIVATE, run);
    curl_easy_setopt(e, CURLOPT_URL, r.url.toEncoded().constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, run->errorText);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this curl decodes
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Run::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, run);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Run::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, run);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Run::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, run);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Run::onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, run);
    if (!trustedPem_.isEmpty()) {
        curl_blob blob{trustedPem_.data(), size_t(trustedPem_.size()), CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
#ifdef _WIN32
    else {
        // The Windows build's curl verifies with OpenSSL, which has no store of its
        // own there: it is handed the system's.
        curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
    }
#endif
    if (r.sendOnce) {
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    if (r.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.constData());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    for (const Header& h : r.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        const QByteArray line = h.second.isEmpty() ? h.first + ';' : h.first + ": " + h.second;
        run->headers = curl_slist_append(run->headers, line.constData());
    }
    run->headers = curl_slist_append(run->headers, "Expect:");  // the body goes out at once
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, run->headers);

    const Limits& limits = r.limits;
    run->connectTimer = std::make_unique<Timer>();
    run->silenceTimer = std::make_unique<Timer>();
    run->totalTimer = std::make_unique<Timer>();
    run->rateTimer = std::make_unique<Timer>();
    run->rateTimer->setPeriodic(true);
    connect(run->connectTimer.get(), &Timer::timeout, this, [this, run, limits] {
        end(run, Outcome::TimedOut, QStringLiteral("connect time-out after %1 ms").arg(limits.connectMs), Timeout::Connect);
    });
    connect(run->silenceTimer.get(), &Timer::timeout, this, [this, run, limits] {
        const qint64 quiet = timing::now() - run->lastActivity;
        if (quiet < limits.stallMs) {
            run->silenceTimer->start(int(limits.stallMs - quiet));
            return;
        }
        end(run, Outcome::TimedOut, QStringLiteral("receive time-out after %1 ms").arg(limits.stallMs), Timeout::Silence);
    });
    connect(run->totalTimer.get(), &Timer::timeout, this, [this, run, limits] {
        end(run, Outcome::TimedOut, QStringLiteral("no complete reply within %1 ms (time-out)").arg(limits.totalMs),
            Timeout::Deadline);
    });
    connect(run->rateTimer.get(), &Timer::timeout, this, [this, run, limits] {
        const qint64 moved = run->bodyBytes - run->bytesAtWindowStart;
        run->bytesAtWindowStart = run->bodyBytes;
        if (moved >= limits.minBytes) return;
        end(run, Outcome::TimedOut,
            QStringLiteral("fewer than %1 bytes in %2 ms (too slow)").arg(limits.minBytes).arg(limits.rateWindowMs),
            Timeout::Rate);
    });

    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
        run->stop(Outcome::Failed, QStringLiteral("the transfer could not be started"));
        finish(run, CURLE_OK);
        return false;
    }
    run->onWire = true;
    run->connectTimer->start(limits.connectMs);
    run->totalTimer->start(limits.totalMs);
    return true;
}

// ---- ends --------------------------------------------------------------------------------

void CurlEngine::end(Run* run, Outcome outcome, const QString& why, Timeout timeout)
{
    if (!runs_.count(run)) return;
    run->stop(outcome, why, timeout);
    if (inCurl_ > 0) {
        toEnd_.push_back(run);
        return;
    }
    finish(run, CURLE_OK);
}

void CurlEngine::detach(Run* run)
{
    if (!runs_.count(run)) return;
    run->owner = nullptr;
    end(run, Outcome::Cancelled, QStringLiteral("cancelled"));
}

namespace {

QString describe(CURL* easy, CURLcode code, const char* errorText)
{
    QString text = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
    long osError = 0;
    if (easy && curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0)
        text += QStringLiteral(" (%1)").arg(qt_error_string(int(osError)));
    return text;
}

} // namespace

void CurlEngine::finish(Run* run, CURLcode code)
{
    auto found = runs_.find(run);
    if (found == runs_.end()) return;
    std::unique_ptr<Run> owned = std::move(found->second);
    runs_.erase(found);
    run->connectTimer.reset();
    run->silenceTimer.reset();
    run->totalTimer.reset();
    run->rateTimer.reset();

    Response response;
    if (run->ended) {
        response.outcome = run->endOutcome;
        response.timeout = run->endTimeout;
        response.error = run->endWhy;
    } else if (code == CURLE_OK) {
        response.outcome = Outcome::Complete;
    } else {
        response.error = describe(run->easy, code, run->errorText);
        // curl's own bound on a head line (CURL_MAX_HTTP_HEADER) ends as "out of memory".
        if (code == CURLE_OUT_OF_MEMORY && !run->headDone) response.outcome = Outcome::TooLarge;
        else if (code == CURLE_OPERATION_TIMEDOUT) response.outcome = Outcome::TimedOut;
        else response.outcome = Outcome::Failed;
    }
    response.head = std::move(run->head);
    if (!run->headDone && response.outcome == Outcome::Complete) {
        response.outcome = Outcome::Failed;
        response.error = QStringLiteral("no answer");
    }
    response.body = std::move(run->body);
    response.bodyBytes = run->bodyBytes;

    if (run->easy) {
        if (run->onWire) {
            ++inCurl_;
            // Taking out a transfer that has not completed closes its connection.
            curl_multi_remove_handle(multi_, run->easy);
            --inCurl_;
        }
        curl_easy_cleanup(run->easy);
    }
    curl_slist_free_all(run->headers);
    if (run->onWire) {
        if (--active_[run->hostKey] <= 0) active_.remove(run->hostKey);
    } else if (auto w = waiting_.find(run->hostKey); w != waiting_.end()) {
        std::deque<Run*>& queue = w.value();
        queue.erase(std::remove(queue.begin(), queue.end(), run), queue.end());
        if (queue.empty()) waiting_.erase(w);
    }
    Transfer* owner = run->owner;
    owned.reset();
    if (owner) {
        owner->run_ = nullptr;
        owner->finishWith(std::move(response));
    }
    schedulePump();
}

} // namespace quma::net
