/*
 * Gives callers two ways to run an exchange on the engine: a Transfer, which reports by signals,
 * and fetch(), which suspends a coroutine until the answer is there. Each lends the engine a
 * pointer, to the Transfer itself or to a Waiter on the heap, and its destructor withdraws that
 * pointer while the engine may still use it. When there is no engine, both yield a failed Response
 * at once instead of waiting for a loop that does not exist.
 */
#include "net/http_transfer.h"

#include "net/curl_engine.h"

#include <QMetaMethod>

namespace quma::net {

QByteArray Head::value(QByteArrayView name) const
{
    // Searched from the back so that the last of several equal names wins: after "Content-Length:
    // 5" and "content-length: 7" the value is 7.
    for (auto it = headers.crbegin(); it != headers.crend(); ++it)
        if (QByteArrayView(it->first).compare(name, Qt::CaseInsensitive) == 0) return it->second;
    return {};
}

qint64 Head::contentLength() const
{
    return lengthOf(value("content-length"));
}

qint64 Head::lengthOf(const QByteArray& text)
{
    if (text.isEmpty()) return -1;
    bool ok = false;
    const qint64 length = text.toLongLong(&ok);
    // "0" gives 0, while "-5", "12a" and a number too large for qint64 give -1.
    return ok && length >= 0 ? length : -1;
}

Transfer::Transfer(Request request, QObject* parent) : QObject(parent), request_(std::move(request)) {}

Transfer::~Transfer()
{
    // Tested before instance() is called, which could otherwise create an engine just to destroy
    // an idle transfer.
    if (run_ || announcing_)
        if (CurlEngine* engine = CurlEngine::instance()) {
            if (run_) engine->detach(run_);
            if (announcing_) engine->forget(this);
        }
}

void Transfer::connectNotify(const QMetaMethod& signal)
{
    // The engine tells of turns and progress only those that have a receiver for them
    // (telling costs it a guard object, or a look at the clock, each time).
    static const QMetaMethod turnTaken = QMetaMethod::fromSignal(&Transfer::turnTaken);
    static const QMetaMethod progress = QMetaMethod::fromSignal(&Transfer::progress);
    if (signal == turnTaken) turnWatched_ = true;
    if (signal == progress) progressWatched_ = true;
}

void Transfer::setHeadCheck(std::function<QString(const Head&)> check)
{
    headCheck_ = std::move(check);
}

void Transfer::setBodyReceiver(std::function<QString(QByteArrayView)> take)
{
    bodyReceiver_ = std::move(take);
}

void Transfer::start()
{
    // finished_ counts too: a transfer cancelled before its start has its answer already and must
    // not be queued.
    if (started_ || finished_) return;
    started_ = true;
    CurlEngine* engine = CurlEngine::instance();
    if (!engine) {
        // A new Response is Failed by default, so only the reason is set.
        Response failed;
        failed.error = QStringLiteral("no event loop to run the transfer on");
        finishWith(std::move(failed));
        return;
    }
    engine->enqueue(this);
}

void Transfer::cancel(const QString& why)
{
    if (finished_) return;
    if (run_) {
        if (CurlEngine* engine = CurlEngine::instance()) engine->end(run_, Outcome::Cancelled, why);
        return;
    }
    // No run exists, as before start(), so the answer is made here without the engine.
    Response cancelled;
    cancelled.outcome = Outcome::Cancelled;
    cancelled.error = why;
    finishWith(std::move(cancelled));
}

void Transfer::finishWith(Response response)
{
    finished_ = true;
    response_ = std::move(response);
    // The answer is in place before the signal is queued. With this as the context object, Qt
    // drops the call if the transfer is deleted first.
    QMetaObject::invokeMethod(this, [this] { emit finished(); }, Qt::QueuedConnection);
}

namespace {

// Awaits one exchange: the engine resumes the coroutine itself when it ends. The
// waiter lives apart, at an address of its own the engine may hold while it waits.
class Exchange {
public:
    explicit Exchange(Request request) : request_(std::move(request)), waiter_(std::make_unique<Waiter>()) {}
    // Moving leaves waiter_ null, hence the null test in the destructor.
    Exchange(Exchange&&) = default;
    ~Exchange()
    {
        // Only when the waiting coroutine is destroyed before its exchange ended.
        if (waiter_ && (waiter_->run || waiter_->pending))
            if (CurlEngine* engine = CurlEngine::instance()) engine->drop(waiter_.get());
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> coroutine)
    {
        CurlEngine* engine = CurlEngine::instance();
        if (!engine) {
            waiter_->response.error = QStringLiteral("no event loop to run the transfer on");
            return false;  // nothing would ever resume it
        }
        // Set before enqueue(), because the engine resumes through this handle.
        waiter_->coroutine = coroutine;
        engine->enqueue(waiter_.get(), std::move(request_));
        return true;
    }
    // Moves the answer out, so one Exchange serves one co_await.
    Response await_resume() { return std::move(waiter_->response); }

private:
    Request request_;
    std::unique_ptr<Waiter> waiter_;
};

} // namespace

QCoro::Task<Response> fetch(Request request)
{
    // The Exchange lives in the coroutine's frame: destroying the suspended task destroys it, and
    // so drops the waiter.
    co_return co_await Exchange(std::move(request));
}

Request get(const QUrl& url, Limits limits)
{
    Request r;
    r.url = url;
    r.limits = limits;
    return r;
}

Request post(const QUrl& url, QByteArray body, QByteArray contentType, Limits limits)
{
    Request r;
    r.method = QByteArrayLiteral("POST");
    r.url = url;
    r.body = std::move(body);
    r.headers.append({QByteArrayLiteral("Content-Type"), std::move(contentType)});
    r.limits = limits;
    return r;
}

namespace testing {

void trustOnly(QByteArray pem)
{
    if (CurlEngine* engine = CurlEngine::instance()) engine->setTrustedPem(std::move(pem));
}

void useCaFolder(QByteArray folder)
{
    if (CurlEngine* engine = CurlEngine::instance()) engine->setCaFolder(std::move(folder));
}

int transfersInFlight()
{
    CurlEngine* engine = CurlEngine::instance();
    return engine ? engine->inFlight() : 0;
}

} // namespace testing

} // namespace quma::net
