/*
 * Gives the popup tests one shared environment and a fresh host widget per test.
 * ActivityTest::SetUp resets the single ActivityWorld before it builds the host; the test then
 * scripts replies on the server, drives widgets with tap and type, and pumps the event loop with
 * settle. Toasts and Qt messages collect in the world's lists, which outlive a test and so depend
 * on reset, while calls to the main window collect in WindowCalls, a fixture member that starts
 * empty each time.
 */
#pragma once
// The world the activity popups (invite, invite records, sign-in, new-user gift)
// are tested in: a scripted API server on loopback, a configuration pointing at
// it with a cipher key and a marker, a settings store in a temporary folder
// (stored uid 7), and recorders for toasts, console lines and the main window's
// callbacks. Made once per test program, reset per test.
#include "http/config.h"
#include "http/request.h"
#include "layout/home/home_context.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "utils/global_notify.h"
#include "utils/storeage.h"
#include "utils/toast.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace quma::test {

inline const QString kUserInfoPath = QStringLiteral("/v1/quma/client/getuserinfo");
inline const QString kInviteCodePath = QStringLiteral("/v1/quma/client/getinvitecode");
inline const QString kCheckInvitePath = QStringLiteral("/v1/quma/client/checkinvitecode");
inline const QString kInviteRecordPath = QStringLiteral("/v1/quma/client/getinviterecord");
inline const QString kCheckinListPath = QStringLiteral("/v1/quma/client/getcheckinlist");
inline const QString kCheckinPrizePath = QStringLiteral("/v1/quma/client/checkinprize");

inline constexpr const char* kTestKey = "Zq8Tk2Lm5Np0Rs3Uv6Wx9Ya1Bc4De7Fg";
inline constexpr const char* kTestMarker = "Mk7Q2z";

class ActivityWorld {
public:
    // The toast presenter and the message handler installed by the constructor keep pointing at
    // this object, so it must not be destroyed while the program can still log.
    static ActivityWorld& get()
    {
        static ActivityWorld* world = new ActivityWorld();  // lives to the end of the program
        return *world;
    }

    HttpServer& server() { return *server_; }

    void reset()
    {
        // The default reply is a success with an empty body, so a path the test has not scripted
        // still gets an answer. Both lists are cleared before the store, configuration and theme
        // are set, so a line those later steps log is already in console when the test starts.
        request::resetForTest();
        server_->setDefaultResponse(ok(Json::object()));
        server_->clearRequests();
        toasts.clear();
        console.clear();
        SettingsStore& store = SettingsStore::instance();
        for (const char* key : {"uid", "token", "new_user_ctivity"}) store.remove(QString::fromLatin1(key));
        store.setInt(QStringLiteral("uid"), 7);
        // Called without changes, this puts back the keys that an earlier test overrode or left
        // out.
        writeConfig();
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
    }

    // The configuration: the server, an access key, the cipher key and the marker;
    // `changes` overrides keys (a null value leaves the key out).
    void writeConfig(const Json& changes = Json::object())
    {
        Json cfg = Json::object();
        cfg["server_url"] = toStd(server_->baseUrl());
        cfg["access_key"] = "AK-test";
        cfg["updater_version"] = "1.0.0";
        cfg["report_url"] = toStd(server_->url(QStringLiteral("/report")));
        cfg["invite_cipher_key"] = kTestKey;
        cfg["invite_marker"] = kTestMarker;
        // For example, {"invite_marker": null} removes the marker from the file, while
        // {"invite_marker": ""} writes it as an empty string.
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it->is_null()) cfg.erase(it.key());
            else cfg[it.key()] = *it;
        }
        const QString path = QDir(dir_.path()).filePath(QStringLiteral("config.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray::fromStdString(cfg.dump()));
        f.close();
        // Comes after close(), so the text has left QFile's buffer before the path is handed over.
        config::setConfigFilePath(path);
    }

    static ScriptedResponse ok(const Json& body)
    {
        const Json reply = {{"ret", {{"code", 0}, {"msg", "ok"}, {"request_id", "t"}}}, {"body", body}};
        return ScriptedResponse::json(200, QByteArray::fromStdString(reply.dump()));
    }
    // The HTTP status stays 200 and only ret.code carries the refusal, so this exercises the
    // service's own error path and not a transport failure.
    static ScriptedResponse refused(int code, const char* msg)
    {
        const Json reply = {{"ret", {{"code", code}, {"msg", msg}, {"request_id", "t"}}}, {"body", Json::object()}};
        return ScriptedResponse::json(200, QByteArray::fromStdString(reply.dump()));
    }
    static Json body(const RecordedRequest& r) { return parseJson(r.body.toStdString()); }

    QStringList toastTexts() const
    {
        QStringList out;
        for (const ToastSpec& t : toasts) out << t.text;
        return out;
    }
    // Matches part of a single line, case-sensitively; text spread over two messages is not found.
    bool consoleHas(const QString& part) const
    {
        for (const QString& line : console)
            if (line.contains(part)) return true;
        return false;
    }

    std::vector<ToastSpec> toasts;
    QStringList console;

private:
    ActivityWorld()
    {
        server_ = std::make_unique<HttpServer>();
        SettingsStore::useFile(QDir(dir_.path()).filePath(QStringLiteral("store.json")));
        GlobalToast::setPresenter([this](const ToastSpec& spec) { toasts.push_back(spec); });
        // Set before the handler is installed, so that the first message already finds its object.
        self_ = this;
        previous_ = qInstallMessageHandler(&ActivityWorld::onMessage);
    }
    // Static because Qt takes a plain function pointer here; self_ leads back to the object. Each
    // message is recorded first and then passed to the handler that was in place before.
    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (self_) self_->console << message;
        if (previous_) previous_(type, context, message);
    }

    QTemporaryDir dir_;
    std::unique_ptr<HttpServer> server_;
    static inline ActivityWorld* self_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

// What a popup asked of the main window.
struct WindowCalls {
    std::vector<std::pair<QString, Json>> methods;
    int closes = 0;
    int inviteCloses = 0;

    // The recording lambdas capture this, so the WindowCalls must stay in place and outlive every
    // copy of the context. Page changes and recharge requests are accepted but leave no record to
    // assert on.
    HomeContext context()
    {
        HomeContext c;
        c.toMethod = [this](const QString& name, const Json& args) { methods.emplace_back(name, args); };
        c.setPageFn = [](const QString&, const Json&) {};
        c.closePopupFn = [this] { ++closes; };
        c.closeInvitePopupFn = [this] { ++inviteCloses; };
        c.toRechargeFn = [](const Json&) {};
        return c;
    }
    int count(const QString& name) const
    {
        int n = 0;
        for (const auto& m : methods) n += m.first == name;
        return n;
    }
};

// A window-sized host on the offscreen platform with a known background.
class ActivityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ActivityWorld::get().reset();
        host = std::make_unique<QWidget>();
        host->setObjectName(QStringLiteral("host"));
        host->setAutoFillBackground(true);
        QPalette palette = host->palette();
        palette.setColor(QPalette::Window, Qt::white);
        host->setPalette(palette);
        host->resize(1200, 700);
        host->show();
    }
    void TearDown() override
    {
        // Done here and not left to the member destructors: calls is declared after host and would
        // be destroyed first, while popups under the host may still hold callbacks into it.
        host.reset();
        settle();
    }

    ActivityWorld& world() { return ActivityWorld::get(); }
    HttpServer& server() { return ActivityWorld::get().server(); }

    static void tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    static void type(QLineEdit* edit, const QString& text)
    {
        // Clears directly and then sends real key events, so the edit's validator and length limit
        // apply to the text.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Lets queued replies and coroutine continuations run.
    static void settle(int rounds = 20)
    {
        for (int i = 0; i < rounds; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // processEvents called outside a running event loop does not carry out deleteLater()
            // requests, so they are delivered explicitly in each round.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    std::unique_ptr<QWidget> host;
    WindowCalls calls;
};

} // namespace quma::test
