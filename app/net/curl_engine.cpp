#include "net/curl_engine.h"

#include "net/header_lines.h"

#include "platform/process/child_inheritance.h"
#include "platform/timer/timer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QVarLengthArray>
#include <algorithm>

#if QUMA_CURL_OPENSSL
#include <openssl/ssl.h>
#endif
#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace quma::net {

// Whether the server of one TLS connection has said close_notify.
struct TlsEnd {
    bool closeNotify = false;
};

namespace {

// What curl answers to stop a transfer from inside each kind of callback.
constexpr size_t kStopData = 0;  // a short count: CURLE_WRITE_ERROR
constexpr int kStopProgress = 1;
// A request body up to this size goes out with the request's head (the sockets take
// it at once); past it, upload progress is watched.
constexpr qsizetype kBodySentAtOnce = 64 * 1024;

// A status line's code ("HTTP/1.1 200 OK", "HTTP/2 404"), or 0.
int statusOf(QByteArrayView line)
{
    qsizetype i = line.indexOf(' ');
    if (i < 0) return 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (line.size() - i < 3) return 0;
    int code = 0;
    for (const char c : line.sliced(i, 3)) {
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

// Spaces, tabs and the line's end around a head line or its parts.
QByteArrayView trimmed(QByteArrayView text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.isEmpty() && blank(text.front())) text = text.sliced(1);
    while (!text.isEmpty() && blank(text.back())) text.chop(1);
    return text;
}

bool isNamed(QByteArrayView name, QByteArrayView lowerCase)
{
    return name.size() == lowerCase.size() && name.compare(lowerCase, Qt::CaseInsensitive) == 0;
}

bool isIdentity(QByteArrayView encoding)
{
    return encoding.isEmpty() || encoding.compare("identity", Qt::CaseInsensitive) == 0;
}

QPointer<CurlEngine> g_engine;

// A header whose name or value would end its line early, and let the rest pass as
// lines or a request of its own: it is never sent.
const Header* headerBreakingTheHead(const QList<Header>& headers)
{
    for (const Header& h : headers)
        if (breaksALine(h.first) || breaksALine(h.second)) return &h;
    return nullptr;
}

// curl 7.88's own reading of a head line, so that the engine judges a body by the
// framing curl used and no other: a field is named with its colon right after the
// name (checkprefix), and its value is a list of items parted by commas.
bool curlReadsAs(QByteArrayView rawLine, QByteArrayView nameWithColon)
{
    return rawLine.size() >= nameWithColon.size()
           && rawLine.first(nameWithColon.size()).compare(nameWithColon, Qt::CaseInsensitive) == 0;
}

// Calls take(item) for each item of the list, trimmed, until it answers false.
template <typename Take>
void forEachListItem(QByteArrayView list, Take take)
{
    for (;;) {
        const qsizetype comma = list.indexOf(',');
        if (!take(trimmed(comma < 0 ? list : list.first(comma))) || comma < 0) return;
        list = list.sliced(comma + 1);
    }
}

bool curlReadsChunked(QByteArrayView rawLine)
{
    static constexpr QByteArrayView kName = "transfer-encoding:";
    if (!curlReadsAs(rawLine, kName)) return false;
    bool chunked = false;
    forEachListItem(rawLine.sliced(kName.size()), [&](QByteArrayView coding) {
        chunked = coding.compare("chunked", Qt::CaseInsensitive) == 0;
        return !chunked;
    });
    return chunked;
}

bool hasNoBody(int status, const QByteArray& method)
{
    return method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304;
}

#if QUMA_CURL_OPENSSL
int tlsEndIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<std::shared_ptr<TlsEnd>*>(ptr);
        });
    return index;
}

std::shared_ptr<TlsEnd>* tlsEndOfContext(const SSL_CTX* context)
{
    return static_cast<std::shared_ptr<TlsEnd>*>(SSL_CTX_get_ex_data(context, tlsEndIndex()));
}

void onTlsInfo(const SSL* ssl, int where, int alert)
{
    // An alert the server sent (not ours: curl says close_notify too when it closes).
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (alert & 0xff) != SSL_AD_CLOSE_NOTIFY) return;
    if (auto* end = tlsEndOfContext(SSL_get_SSL_CTX(ssl))) (*end)->closeNotify = true;
}

// curl makes a context for each connection it opens.
CURLcode onSslContext(CURL*, void* context, void*)
{
    auto* c = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(c, tlsEndIndex(), new std::shared_ptr<TlsEnd>(std::make_shared<TlsEnd>()));
    SSL_CTX_set_info_callback(c, onTlsInfo);
    return CURLE_OK;
}

std::shared_ptr<TlsEnd> tlsEndOf(CURL* easy)
{
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info
        || info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
        return {};
    auto* end = tlsEndOfContext(SSL_get_SSL_CTX(static_cast<SSL*>(info->internals)));
    return end ? *end : nullptr;
}
#else
std::shared_ptr<TlsEnd> tlsEndOf(CURL*) { return {}; }
#endif

} // namespace

// The engine's state of one transfer, from its start to its end.
struct Run {
    Transfer* owner = nullptr;  // null once it is gone (detach())
    Waiter* waiter = nullptr;   // a fetch()'s instead of an owner; null once it is gone
    Request request;  // its own copy: curl reads the body until the end
    Address address;
    CurlEngine::Host* host = nullptr;  // from its start until its end
    CURL* easy = nullptr;
    // The request's header lines for curl, all in one buffer, and the list curl walks
    // over them (it only reads it): not two allocations for each line.
    QByteArray headerText;
    QVarLengthArray<curl_slist, 8> headerList;
    void setHeaderLines(const QList<Header>& headers, bool post);
    char errorText[CURL_ERROR_SIZE] = {};

    bool onWire = false;  // took its turn: counted in its host's connections
    bool added = false;   // in curl's multi handle
    bool connected = false;
    bool headDone = false;
    bool ended = false;  // decided by us (a bound, a refusal, a cancel); the outcome is ours
    Outcome endOutcome = Outcome::Failed;
    Timeout endTimeout = Timeout::None;
    QString endWhy;

    Head head;
    // What the head says of its body, noted as its lines arrive: the Content-Length
    // values curl reads (a later one that differs from the first leaves the body's
    // end unknown), the last Content-Encoding, and whether curl reads it in chunks.
    bool lengthSeen = false;
    QByteArray firstLength;
    bool lengthsDiffer = false;
    bool chunked = false;
    QByteArray contentEncoding;
    void noteLengths(QByteArrayView values);
    std::shared_ptr<TlsEnd> tlsEnd;  // of the connection the head came on (https)
    qint64 headBytes = 0;
    qint64 announced = -1;  // the final head's Content-Length
    qint64 bodyBytes = 0;
    qint64 bytesAtWindowStart = 0;
    qint64 lastActivity = 0;
    curl_off_t lastUploaded = 0;
    QByteArray body;

    // The transfer's time limits, each a time on the facility's clock or -1 while it
    // does not apply; the engine's one limit timer is set for the nearest of all.
    CurlEngine* engine = nullptr;
    qint64 connectDue = -1;
    qint64 totalDue = -1;
    qint64 rateDue = -1;
    qint64 silenceDue() const { return connected ? lastActivity + limits().stallMs : -1; }
    void armLimits();
    std::multimap<qint64, Run*>::iterator dueAt;  // in the engine's dues_ while scheduled
    bool scheduled = false;

    const Limits& limits() const { return request.limits; }
    void stop(Outcome outcome, QString why, Timeout timeout = Timeout::None)
    {
        if (ended) return;
        ended = true;
        endOutcome = outcome;
        endTimeout = timeout;
        endWhy = std::move(why);
    }
    void moved() { lastActivity = engine->clock_; }

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    static int onConnected(void* self, char*, char*, int, int);
    void newHead()
    {
        head.status = 0;
        head.headers.clear();
        head.headers.reserve(8);
        lengthSeen = false;
        firstLength.clear();
        lengthsDiffer = false;
        chunked = false;
        contentEncoding.clear();
    }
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
    const QByteArrayView raw(data, qsizetype(length));
    const QByteArrayView line = trimmed(raw);
    if (line.startsWith("HTTP/")) {
        run->newHead();
        run->head.status = statusOf(line);
        return length;
    }
    if (line.isEmpty()) {
        if (run->head.status >= 100 && run->head.status < 200) {
            run->newHead();  // an interim answer: the real one follows
            return length;
        }
        return run->headComplete() ? length : kStopData;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return length;
    const QByteArrayView name = trimmed(line.first(colon));
    const QByteArray value = trimmed(line.sliced(colon + 1)).toByteArray();
    if (curlReadsAs(raw, "content-length:")) run->noteLengths(value);
    else if (isNamed(name, "content-encoding")) run->contentEncoding = value;
    else if (curlReadsChunked(raw)) run->chunked = true;
    run->head.headers.append({name.toByteArray(), value});
    return length;
}

void Run::noteLengths(QByteArrayView values)
{
    // "100, 100" is one length given twice; "100, 50", or a second line with 50, is not.
    forEachListItem(values, [this](QByteArrayView length) {
        if (!std::exchange(lengthSeen, true)) firstLength = length.toByteArray();
        else if (length != QByteArrayView(firstLength)) lengthsDiffer = true;
        return true;
    });
}

bool Run::headComplete()
{
    headDone = true;
    if (address.https) tlsEnd = tlsEndOf(easy);
    // The length curl goes by: none where a transfer coding overrides the header, or
    // where curl does not read the line as one.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    announced = qint64(length);
    if (lengthsDiffer && !chunked && !hasNoBody(head.status, request.method)) {
        stop(Outcome::Failed, QStringLiteral("the answer gives two different lengths: its end cannot be known"));
        return false;
    }
    if (isIdentity(contentEncoding)) {
        if (announced > limits().maxBodyBytes) {
            stop(Outcome::TooLarge, QStringLiteral("the reply is larger than %1 bytes (%2 announced)")
                                        .arg(limits().maxBodyBytes).arg(announced));
            return false;
        }
        // Room for the whole announced body at once (at most the cap), not grown piece by piece.
        if (announced > 0 && (!owner || !owner->bodyReceiver_)) body.reserve(qsizetype(announced));
    }
    if (limits().minBytes > 0 && limits().rateWindowMs > 0) {
        rateDue = timing::now() + limits().rateWindowMs;
        bytesAtWindowStart = bodyBytes;
        armLimits();
    }
    if (!owner || !owner->headCheck_) return true;
    // A transfer deleted by its check is detached, which ends its run.
    const QString refusal = owner->headCheck_(head);
    engine->tick();
    if (ended) return false;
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
    // A transfer deleted by its receiver or a slot is detached, which ends its run.
    if (!piece.isEmpty()) {
        if (run->owner && run->owner->bodyReceiver_) {
            const QString refusal = run->owner->bodyReceiver_(piece);
            run->engine->tick();
            if (!refusal.isEmpty()) run->stop(Outcome::Refused, refusal);
        } else {
            run->body.append(piece);
        }
    }
    if (length > room)
        run->stop(Outcome::TooLarge, QStringLiteral("the reply is larger than %1 bytes (%2 received)")
                                         .arg(run->limits().maxBodyBytes).arg(run->bodyBytes));
    if (run->ended) return kStopData;
    if (run->owner && run->owner->progressWatched_) {
        emit run->owner->progress(std::min(run->bodyBytes, run->limits().maxBodyBytes), run->announced);
        run->engine->tick();
    }
    return run->ended ? kStopData : size_t(length);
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
    run->connectDue = -1;
    run->moved();
    run->armLimits();
    return CURL_PREREQFUNC_OK;
}

void Run::setHeaderLines(const QList<Header>& headers, bool post)
{
    static constexpr QByteArrayView kNoExpect = "Expect:";  // a body goes out at once, unasked
    qsizetype size = post ? kNoExpect.size() + 1 : 0;
    for (const Header& h : headers) size += h.first.size() + 2 + h.second.size() + 1;
    headerText.reserve(size);
    QVarLengthArray<qsizetype, 8> starts;
    for (const Header& h : headers) {
        starts.push_back(headerText.size());
        headerText += h.first;
        // "Name;" is curl's way to send a header with an empty value.
        if (h.second.isEmpty()) {
            headerText += ';';
        } else {
            headerText += ": ";
            headerText += h.second;
        }
        headerText += '\0';  // a line ends at its first NUL, as curl reads it
    }
    if (post) {
        starts.push_back(headerText.size());
        headerText += kNoExpect;
        headerText += '\0';
    }
    headerList.resize(starts.size());
    char* text = headerText.data();
    for (qsizetype i = 0; i < starts.size(); ++i)
        headerList[i] = {text + starts[i], i + 1 < starts.size() ? &headerList[i + 1] : nullptr};
}

void Run::armLimits()
{
    qint64 due = -1;
    for (const qint64 d : {connectDue, totalDue, silenceDue(), rateDue})
        if (d >= 0 && (due < 0 || d < due)) due = d;
    engine->schedule(this, due);
}

// ---- the sockets curl watches -------------------------------------------------------

// Calls the engine straight from the loop's socket event, without a signal between.
class CurlEngine::Notifier final : public QSocketNotifier {
public:
    Notifier(curl_socket_t socket, Type type, CurlEngine* engine)
        : QSocketNotifier(qintptr(socket), type),
          engine_(engine),
          socket_(socket),
          event_(type == Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT)
    {
    }

protected:
    bool event(QEvent* e) override
    {
        // SockClose: Windows' word for a peer's end, read as any other readable socket.
        if (e->type() != QEvent::SockAct && e->type() != QEvent::SockClose) return QSocketNotifier::event(e);
        engine_->act(socket_, event_);
        return true;
    }

private:
    CurlEngine* engine_;
    curl_socket_t socket_;
    int event_;
};

struct CurlEngine::Watch {
    struct LaterDelete {
        // Never deleted inside its own signal: curl drops sockets while it reads them.
        void operator()(QSocketNotifier* n) const
        {
            n->setEnabled(false);
            n->deleteLater();
        }
    };
    using OwnedNotifier = std::unique_ptr<QSocketNotifier, LaterDelete>;
    OwnedNotifier read;
    OwnedNotifier write;
    CURL* easy = nullptr;  // the transfer curl last named this socket for
    bool unwatched = false;  // curl is done with it: dropped when act() returns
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
    // curl makes its wake-up socket pair here, without close-on-exec.
    multi_ = process::closeOnExecWhatItOpens([] { return curl_multi_init(); });
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, long(kConnectionsPerHost));
    // The CA folder this curl was built to use: a handle given a trusted set of its own
    // drops it, and gets it back afterwards.
    if (CURL* probe = curl_easy_init()) {
        char* path = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path) builtInCaPath_ = path;
        curl_easy_cleanup(probe);
    }
    defaultCaPath_ = builtInCaPath_;
    curlTimer_->setSteadyClock(true);
    limitTimer_ = std::make_unique<Timer>();
    connect(limitTimer_.get(), &Timer::timeout, this, &CurlEngine::onLimitTimer);
    connect(curlTimer_.get(), &Timer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlEngine::~CurlEngine()
{
    curlTimer_->stop();
    for (auto& [key, run] : runs_) {
        if (run->owner) run->owner->run_ = nullptr;
        if (run->waiter) run->waiter->run = nullptr;  // never resumed: the loop is over
        if (run->easy) {
            curl_multi_remove_handle(multi_, run->easy);
            curl_easy_cleanup(run->easy);
        }
    }
    runs_.clear();
    toAnnounce_.tellEach([](Transfer* t) { t->announcing_ = false; });
    toResume_.tellEach([](Waiter* w) { w->pending = false; });
    for (CURL* easy : spareEasy_) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi_);
    // No notifier signal is on the stack now, and no event loop may be left to
    // carry out a later delete: the notifiers go at once.
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        delete it.value()->read.release();
        delete it.value()->write.release();
        delete it.value();
    }
}

void CurlEngine::setCaFolder(QByteArray folder)
{
    defaultCaPath_ = folder.isEmpty() ? builtInCaPath_ : std::move(folder);
}

int CurlEngine::onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void*)
{
    auto* engine = static_cast<CurlEngine*>(self);
    Watch* watch = engine->watches_.value(socket);
    if (what == CURL_POLL_REMOVE) {
        if (!watch) return 0;
        // A kept-alive connection is dropped here at the end of each transfer and, when
        // the next one starts from finished(), named again in the same turn: keeping its
        // notifiers spares the loop a poll change and two objects per request.
        if (engine->acting_) {
            watch->unwatched = true;
            engine->unwatched_.push_back(socket);
        } else {
            engine->dropWatch(socket);
        }
        return 0;
    }
    if (!watch) {
        watch = new Watch;
        engine->watches_.insert(socket, watch);
    }
    watch->unwatched = false;
    watch->easy = easy;
    const bool in = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool out = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (in && !watch->read) watch->read.reset(engine->newNotifier(socket, QSocketNotifier::Read));
    if (out && !watch->write) watch->write.reset(engine->newNotifier(socket, QSocketNotifier::Write));
    if (watch->read) watch->read->setEnabled(in);
    if (watch->write) watch->write->setEnabled(out);
    return 0;
}

// Off until curl asks for its events.
QSocketNotifier* CurlEngine::newNotifier(curl_socket_t socket, int type)
{
    auto* notifier = new Notifier(socket, QSocketNotifier::Type(type), this);
    notifier->setEnabled(false);
    return notifier;
}

void CurlEngine::dropWatch(curl_socket_t socket)
{
    delete watches_.take(socket);
}

void CurlEngine::dropUnwatched()
{
    for (const curl_socket_t socket : unwatched_)
        if (Watch* watch = watches_.value(socket); watch && watch->unwatched) dropWatch(socket);
    unwatched_.clear();
}

// Opens each connection's socket as curl would, to learn of every new socket: one
// that gets the number of a socket still watched (closed by curl without a word, as
// a lost connection attempt is) must not inherit its notifiers, which on Windows are
// bound to the closed socket. curl may still count the old socket as watched, and
// name the new one no more: such a watch gets new notifiers in the same state.
curl_socket_t CurlEngine::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* engine = static_cast<CurlEngine*>(self);
    // Never inherited: a program the client starts would hold the connection open.
#if defined(_WIN32)
#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif
    const curl_socket_t socket = WSASocketW(address->family, address->socktype, address->protocol, nullptr, 0,
                                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
#else
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#endif
    if (socket == CURL_SOCKET_BAD) return socket;
    if (Watch* watch = engine->watches_.value(socket)) {
        if (watch->unwatched) {
            engine->dropWatch(socket);
            return socket;
        }
        for (auto [notifier, type] : {std::pair{&watch->read, QSocketNotifier::Read}, std::pair{&watch->write, QSocketNotifier::Write}}) {
            if (!*notifier) continue;
            const bool on = (*notifier)->isEnabled();
            notifier->reset(engine->newNotifier(socket, type));
            (*notifier)->setEnabled(on);
        }
    }
    return socket;
}

int CurlEngine::onTimer(CURLM*, long timeoutMs, void* self)
{
    auto* engine = static_cast<CurlEngine*>(self);
    if (timeoutMs == 0 && engine->acting_) {
        // "At once" while the engine is acting anyway: served before it returns to the
        // loop, without a turn of the loop for a timer.
        engine->curlTimer_->stop();
        engine->timeoutNow_ = true;
        return 0;
    }
    if (timeoutMs < 0) engine->curlTimer_->stop();
    else engine->curlTimer_->start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

// One turn of curl for a socket (or its timer) from the loop, and then, still in this
// turn, what it led to: finished() of each transfer that ended, the turns of those
// waiting, and curl's "at once" timer; each of these may lead to more.
void CurlEngine::act(curl_socket_t socket, int events)
{
    const bool outermost = !acting_;
    acting_ = true;
    tick();
    // Bytes came: the silence bound counts them even when curl keeps them to itself
    // (a head line not yet whole goes to no callback).
    if (events & CURL_CSELECT_IN)
        if (Watch* watch = watches_.value(socket))
            for (auto& [key, run] : runs_)
                if (run->easy && run->easy == watch->easy) run->moved();
    int running = 0;
    ++inCurl_;
    curl_multi_socket_action(multi_, socket, events, &running);
    --inCurl_;
    collectDone();
    afterCurl();
    if (!outermost) return;
    for (int rounds = 0; rounds < 64; ++rounds) {
        if (!toAnnounce_.empty()) {
            toAnnounce_.tellEach([](Transfer* t) {
                t->announcing_ = false;
                emit t->finished();
            });
        } else if (!toResume_.empty()) {
            resumeWaiters();
        } else if (pumpWanted_) {
            pumpWanted_ = false;
            pump();
        } else if (timeoutNow_) {
            timeoutNow_ = false;
            tick();
            ++inCurl_;
            curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            --inCurl_;
            collectDone();
            afterCurl();
        } else {
            break;
        }
    }
    acting_ = false;
    spent_.clear();
    dropUnwatched();
    dropIdleHosts();
    if (dues_.empty()) limitTimer_->stop();
    // What is left after that many rounds goes to the loop as any other time.
    toAnnounce_.tellEach([](Transfer* t) {
        t->announcing_ = false;
        QMetaObject::invokeMethod(t, [t] { emit t->finished(); }, Qt::QueuedConnection);
    });
    if (!toResume_.empty()) scheduleResume();
    if (pumpWanted_) {
        pumpWanted_ = false;
        schedulePump();
    }
    if (timeoutNow_) {
        timeoutNow_ = false;
        curlTimer_->start(0);
    }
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
    // finish() takes each run out of toEnd_ (a run that curl ended meanwhile is
    // already out), so no pointer here outlives its run.
    while (!toEnd_.empty()) {
        Run* run = toEnd_.front();
        toEnd_.pop_front();
        finish(run, CURLE_OK);
    }
}

// ---- queue and turns -------------------------------------------------------------------

Run* CurlEngine::newRun(Request request)
{
    auto owned = std::make_unique<Run>();
    Run* run = owned.get();
    run->engine = this;
    run->request = std::move(request);
    run->address = addresses_.of(run->request.url);
    runs_.emplace(run, std::move(owned));
    return run;
}

void CurlEngine::enqueue(Transfer* transfer)
{
    Run* run = newRun(transfer->request_);
    run->owner = transfer;
    transfer->run_ = run;
    queue(run);
}

void CurlEngine::enqueue(Waiter* waiter, Request request)
{
    Run* run = newRun(std::move(request));
    run->waiter = waiter;
    waiter->run = run;
    queue(run);
}

void CurlEngine::queue(Run* run)
{
    QString refusal;
    if (!run->address.http)
        refusal = QStringLiteral("not an http or https address: %1").arg(run->request.url.toString());
    else if (const Header* bad = headerBreakingTheHead(run->request.headers))
        // Its name only: the value may be a secret.
        refusal = QStringLiteral("the header %1 holds a line break or NUL: not sent").arg(printable(bad->first, 64));
    if (!refusal.isEmpty()) {
        run->stop(Outcome::Failed, refusal);
        finish(run, CURLE_OK);
        return;
    }
    Host& queue = hosts_[run->address.hostKey];
    run->host = &queue;
    queue.waiting.push_back(run);
    if (!queue.ready) {
        queue.ready = true;
        ready_.push_back(&queue);
    }
    schedulePump();
}

void CurlEngine::schedulePump()
{
    if (acting_) {
        pumpWanted_ = true;  // act() runs it before it returns
        return;
    }
    if (pumpScheduled_) return;
    pumpScheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
}

void CurlEngine::pump()
{
    pumpScheduled_ = false;
    // First take every turn out of the queues, then begin them: a run that fails to
    // begin is finished at once, and finish() edits the queues and counts.
    QVarLengthArray<Run*, 8> turns;
    size_t stillWaiting = 0;
    for (Host* host : ready_) {
        while (!host->waiting.empty() && host->active < kConnectionsPerHost) {
            Run* run = host->waiting.takeFirst();
            run->onWire = true;  // counted from now: begin() runs with the run on the wire
            ++host->active;
            turns.push_back(run);
        }
        if (host->waiting.empty()) host->ready = false;
        else ready_[stillWaiting++] = host;
    }
    ready_.resize(stillWaiting);
    // A slot may delete any transfer: each one told is guarded.
    QVarLengthArray<QPointer<Transfer>, 8> started;
    for (Run* run : turns) {
        Transfer* owner = run->owner;
        if (begin(run) && owner && owner->turnWatched_) started.push_back(owner);
    }
    for (const QPointer<Transfer>& t : started)
        if (t) emit t->turnTaken();
}

// What every transfer of the engine asks of curl: set once on each handle it makes.
CURL* CurlEngine::newEasy()
{
    CURL* e = curl_easy_init();
    if (!e) return nullptr;
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Taking out a transfer whose name lookup still runs would otherwise wait there
    // for curl's lookup thread (seconds with a silent name server, the loop held all
    // that time): the thread is left to end by itself instead.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    // The proxy each transfer is given is the engine's choice, no_proxy already read.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A proxy's answer to CONNECT is not the server's head: without this its blank
    // line would end the head early and the server's own lines would pass as trailers.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this curl decodes
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Run::onHeader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Run::onBody);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Run::onProgress);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &CurlEngine::onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Run::onConnected);
#if QUMA_CURL_OPENSSL
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);  // called for TLS connections only
#endif
    return e;
}

bool CurlEngine::begin(Run* run)
{
    if (!spareEasy_.empty()) {
        run->easy = spareEasy_.back();
        spareEasy_.pop_back();
    } else {
        run->easy = newEasy();
    }
    if (!run->easy) {
        run->stop(Outcome::Failed, QStringLiteral("the transfer could not be set up"));
        finish(run, CURLE_OK);
        return false;
    }
    // A handle comes back from an earlier transfer as that one left it: every option
    // that may differ between transfers is set here, each way.
    CURL* e = run->easy;
    const Request& r = run->request;
    curl_easy_setopt(e, CURLOPT_PRIVATE, run);
    curl_easy_setopt(e, CURLOPT_URL, run->address.encoded.constData());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, run->errorText);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, run);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, run);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, run);
    // The proxy the environment names, chosen by the engine (which counts the
    // connections curl will make by it) and not by curl: "" for none.
    curl_easy_setopt(e, CURLOPT_PROXY, run->address.proxy.constData());
    // A body that takes a while to go out: what of it moves keeps the silence bound off.
    const bool watchUpload = r.body.size() > kBodySentAtOnce;
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, watchUpload ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, watchUpload ? run : nullptr);
    if (!trustedPem_.isEmpty()) {
        // Only these: the blob takes the CA file's place, and the CA folder goes too.
        curl_blob blob{trustedPem_.data(), size_t(trustedPem_.size()), CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    } else {
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, defaultCaPath_.isEmpty() ? nullptr : defaultCaPath_.constData());
    }
#ifdef _WIN32
    // The Windows build's curl verifies with OpenSSL, which has no store of its
    // own there: it is handed the system's.
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, trustedPem_.isEmpty() ? long(CURLSSLOPT_NATIVE_CA) : 0L);
#endif
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, r.sendOnce ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, r.sendOnce ? 1L : 0L);
    if (r.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.constData());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
    } else {
        // The last POST's body pointer goes before the method is set (setting it
        // makes the transfer a POST again).
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(-1));
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    run->setHeaderLines(r.headers, r.method == "POST");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, run->headerList.isEmpty() ? nullptr : run->headerList.data());

    const Limits& limits = r.limits;
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
        run->stop(Outcome::Failed, QStringLiteral("the transfer could not be started"));
        finish(run, CURLE_OK);
        return false;
    }
    run->added = true;
    const qint64 now = timing::now();
    run->connectDue = now + limits.connectMs;
    run->totalDue = now + limits.totalMs;
    run->armLimits();
    return true;
}

void CurlEngine::schedule(Run* run, qint64 due)
{
    if (run->scheduled && due >= 0) {
        // Moved to its new place without a new node.
        auto node = dues_.extract(run->dueAt);
        node.key() = due;
        run->dueAt = dues_.insert(std::move(node));
        armLimitTimer();
        return;
    }
    if (run->scheduled) dues_.erase(run->dueAt);
    run->scheduled = due >= 0;
    if (!run->scheduled) {
        // Nothing stays armed once no transfer has a limit left to watch (act() stops it
        // as it returns: the next transfer usually begins before that); with others
        // left the timer may fire early for nothing once, and is armed again then.
        if (dues_.empty() && !acting_) limitTimer_->stop();
        return;
    }
    run->dueAt = dues_.emplace(due, run);
    armLimitTimer();
}

void CurlEngine::armLimitTimer()
{
    if (dues_.empty()) return;
    const qint64 first = dues_.begin()->first;
    // A due time counts on the clock it was set on (a virtual clock that ends drops its
    // timers, and one that begins does not take over those on the steady clock).
    if (limitTimer_->isActive() && limitTimerClock_ == VirtualTime::current() && limitTimerDue_ <= first) return;
    limitTimerDue_ = first;
    limitTimerClock_ = VirtualTime::current();
    limitTimer_->start(int(std::max<qint64>(0, first - timing::now())));
}

void CurlEngine::onLimitTimer()
{
    const qint64 now = timing::now();
    while (!dues_.empty() && dues_.begin()->first <= now) {
        Run* run = dues_.begin()->second;
        dues_.erase(dues_.begin());
        run->scheduled = false;
        checkLimits(run);  // ends the run, or schedules its next limit
    }
    armLimitTimer();
}

void CurlEngine::checkLimits(Run* run)
{
    const Limits& limits = run->limits();
    const qint64 now = timing::now();
    if (run->connectDue >= 0 && now >= run->connectDue) {
        end(run, Outcome::TimedOut, QStringLiteral("connect time-out after %1 ms").arg(limits.connectMs), Timeout::Connect);
        return;
    }
    if (run->totalDue >= 0 && now >= run->totalDue) {
        end(run, Outcome::TimedOut, QStringLiteral("no complete reply within %1 ms (time-out)").arg(limits.totalMs),
            Timeout::Deadline);
        return;
    }
    if (run->silenceDue() >= 0 && now >= run->silenceDue()) {
        end(run, Outcome::TimedOut, QStringLiteral("receive time-out after %1 ms").arg(limits.stallMs), Timeout::Silence);
        return;
    }
    if (run->rateDue >= 0 && now >= run->rateDue) {
        if (run->bodyBytes - run->bytesAtWindowStart < limits.minBytes) {
            end(run, Outcome::TimedOut,
                QStringLiteral("fewer than %1 bytes in %2 ms (too slow)").arg(limits.minBytes).arg(limits.rateWindowMs),
                Timeout::Rate);
            return;
        }
        run->bytesAtWindowStart = run->bodyBytes;
        run->rateDue += limits.rateWindowMs;
    }
    run->armLimits();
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

void CurlEngine::drop(Waiter* waiter)
{
    if (Run* run = std::exchange(waiter->run, nullptr); run && runs_.count(run)) {
        run->waiter = nullptr;
        end(run, Outcome::Cancelled, QStringLiteral("cancelled"));
    }
    toResume_.remove(waiter);
    waiter->pending = false;
}

void CurlEngine::scheduleResume()
{
    if (resumeScheduled_) return;
    resumeScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            resumeScheduled_ = false;
            resumeWaiters();
            if (!toResume_.empty()) scheduleResume();
        },
        Qt::QueuedConnection);
}

void CurlEngine::resumeWaiters()
{
    // A coroutine resumed here may end or drop any other: drop() takes it out.
    toResume_.tellEach([](Waiter* w) {
        w->pending = false;
        w->coroutine.resume();
    });
}

void CurlEngine::forget(Transfer* transfer)
{
    toAnnounce_.remove(transfer);
    transfer->announcing_ = false;
}

namespace {

QString describe(CURL* easy, CURLcode code, const char* errorText)
{
    QString text = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
    // The system's word only where a socket call failed: curl keeps the last one it
    // saw, which after another kind of end (an empty reply) may be an earlier attempt's.
    const bool socketFailed = code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
    long osError = 0;
    if (socketFailed && easy && curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0)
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
    toEnd_.erase(std::remove(toEnd_.begin(), toEnd_.end(), run), toEnd_.end());
    schedule(run, -1);

    Response response;
    if (run->ended) {
        response.outcome = run->endOutcome;
        response.timeout = run->endTimeout;
        response.error = run->endWhy;
    } else if (code == CURLE_OK) {
        response.outcome = Outcome::Complete;
        // A body that curl framed by neither a length nor chunks ended with the
        // connection. Over TLS only the server's close_notify tells a whole body from a
        // cut one, and curl 7.88 takes a bare TCP close for a clean end: the engine
        // watches the alerts of each connection itself.
        const bool endedWithTheConnection = run->announced < 0 && !run->chunked
                                            && !hasNoBody(run->head.status, run->request.method);
        if (run->tlsEnd && !run->tlsEnd->closeNotify && endedWithTheConnection) {
            response.outcome = Outcome::Failed;
            response.error = QStringLiteral("the connection ended without TLS close_notify: the answer may be cut short");
        }
    } else {
        response.error = describe(run->easy, code, run->errorText);
        // curl's own bound on a head line (CURL_MAX_HTTP_HEADER) ends as "out of memory".
        if (code == CURLE_OUT_OF_MEMORY && !run->headDone) response.outcome = Outcome::TooLarge;
        else if (code == CURLE_OPERATION_TIMEDOUT) response.outcome = Outcome::TimedOut;
        else response.outcome = Outcome::Failed;
    }
    response.head = std::move(run->head);
    response.headComplete = run->headDone;
    if (!run->headDone && response.outcome == Outcome::Complete) {
        response.outcome = Outcome::Failed;
        response.error = QStringLiteral("no answer");
    }
    response.body = std::move(run->body);
    response.bodyBytes = run->bodyBytes;

    if (run->easy) {
        if (run->added) {
            ++inCurl_;
            // Taking out a transfer that has not completed closes its connection.
            curl_multi_remove_handle(multi_, run->easy);
            --inCurl_;
        }
        // Kept for a later transfer (begin() sets what may differ): making a handle
        // costs as much as a small exchange with curl on loopback. It names nothing of
        // this run any more.
        if (spareEasy_.size() < kSpareHandles) {
            for (const CURLoption o : {CURLOPT_PRIVATE, CURLOPT_ERRORBUFFER, CURLOPT_HEADERDATA, CURLOPT_WRITEDATA,
                                       CURLOPT_PREREQDATA, CURLOPT_XFERINFODATA, CURLOPT_HTTPHEADER, CURLOPT_POSTFIELDS})
                curl_easy_setopt(run->easy, o, nullptr);
            spareEasy_.push_back(run->easy);
        } else {
            curl_easy_cleanup(run->easy);
        }
    }
    release(run);
    Transfer* owner = run->owner;
    Waiter* waiter = run->waiter;
    // Freed once act() has sent what this end leads to: not on the way to the next request.
    if (acting_) spent_.push_back(std::move(owned));
    owned.reset();
    if (owner) {
        owner->run_ = nullptr;
        if (acting_) {
            // Announced by act() once curl and this bookkeeping are done.
            owner->finished_ = true;
            owner->response_ = std::move(response);
            owner->announcing_ = true;
            toAnnounce_.push(owner);
        } else {
            owner->finishWith(std::move(response));
        }
    } else if (waiter) {
        // Resumed by act() once curl and this bookkeeping are done, else from the loop:
        // never inside the call that ended it.
        waiter->run = nullptr;
        waiter->response = std::move(response);
        waiter->pending = true;
        toResume_.push(waiter);
        if (!acting_) scheduleResume();
    }
    schedulePump();
}

void CurlEngine::release(Run* run)
{
    Host* host = run->host;
    if (!host) return;
    run->host = nullptr;
    if (run->onWire) {
        --host->active;
    } else {
        host->waiting.removeOne(run);
        if (host->waiting.empty() && host->ready) {
            host->ready = false;
            ready_.erase(std::find(ready_.begin(), ready_.end(), host));
        }
    }
    if (host->active > 0 || !host->waiting.empty()) return;
    if (!acting_) hosts_.erase(run->address.hostKey);
    else if (!std::exchange(host->idleListed, true)) idleHosts_.push_back(run->address.hostKey);
}

void CurlEngine::dropIdleHosts()
{
    for (const QByteArray& key : idleHosts_) {
        auto it = hosts_.find(key);
        if (it == hosts_.end()) continue;
        it->second.idleListed = false;
        if (it->second.active == 0 && it->second.waiting.empty()) hosts_.erase(it);
    }
    idleHosts_.clear();
}

} // namespace quma::net
