/*
 * Puts a real Login widget between scripted inputs and plain lists that a test can read
 * afterwards. Effects that reach past the widget end in two places: LoginWorld, one object shared
 * by the whole program, gathers requests, toasts, log lines and opened links, while CallbackLog,
 * new for each test, gathers what the widget asks of its owner. SetUp resets the shared part
 * before it builds the screen, so the screen starts from known settings; a test that needs another
 * configuration writes it and calls makeScreen() again. Countdowns run on the fixture's virtual
 * clock, whereas network replies need the real event loop, which settle() and waitForRequests()
 * are for.
 */
#pragma once
// The world a sign-in screen test runs in: a scripted API server on loopback, a
// configuration file pointing at it (with or without agreement links), a settings
// store in a temporary folder, and recorders for toasts, console lines, opened
// addresses and the root page's callbacks. Made once per test program, reset per test.
#include "http/config.h"
#include "http/request.h"
#include "layout/login/login.h"
#include "platform/timer/timer.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "utils/global_notify.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "widget/url_opener.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace quma::test {

inline const QString kGetCaptcha = QStringLiteral("/v1/quma/client/getcaptcha");
inline const QString kCheckCaptcha = QStringLiteral("/v1/quma/client/checkcaptcha");

struct RecordedToast {
    ToastSpec::Kind kind;
    QString text;
};

class LoginWorld {
public:
    static LoginWorld& get()
    {
        // Not deleted on purpose: the toast presenter, the link opener and the message handler
        // stay installed and refer to this object, and messages may still arrive while the program
        // shuts down.
        static LoginWorld* world = new LoginWorld();  // lives to the end of the program
        return *world;
    }

    HttpServer& server() { return *server_; }

    // Back to a signed-out start: default answers, empty store (uid 7), both links set.
    void reset()
    {
        request::resetForTest();
        server_->setDefaultResponse(ScriptedResponse::json(200, R"({"ret":{"code":0,"msg":"ok"},"body":{}})"));
        // The default answer does not replace one that an earlier test scripted for a path of its
        // own, so these two are put back explicitly.
        for (const QString& path : {kGetCaptcha, kCheckCaptcha}) server_->setResponse(path, okReply());
        server_->clearRequests();
        toasts.clear();
        // The recorders are emptied before the steps below, so a line logged while the
        // configuration or the state is being set still counts towards the coming test.
        console.clear();
        opened.clear();
        SettingsStore& store = SettingsStore::instance();
        for (const char* key : {"uid", "token", "isAutoLogin", "new_user_ctivity"}) store.remove(QString::fromLatin1(key));
        store.setInt(QStringLiteral("uid"), 7);
        writeConfig(QStringLiteral("https://example.invalid/user"), QStringLiteral("https://example.invalid/privacy"));
        // This object is shared by all tests, so the fields they change are set back one by one.
        // TearDown has already destroyed the previous screen, which therefore does not react to
        // these changes.
        GlobalNotify* state = GlobalNotify::instance();
        state->setThemeMode(QStringLiteral("DARK"));
        state->setLoginState(QStringLiteral("NOT_LOGIN"));
        state->setLoginType(QStringLiteral("QRCODE"));
        state->setWxQrcode(QString());
        state->setQrcodeValid(true);
        state->setAutoLogin(false);
    }

    static ScriptedResponse okReply(const QByteArray& body = "{}")
    {
        // The body is pasted in as text, so it has to be valid JSON itself: okReply("[1]") sends
        // {"ret":{"code":0,"msg":"ok"},"body":[1]}.
        return ScriptedResponse::json(200, R"({"ret":{"code":0,"msg":"ok"},"body":)" + body + "}");
    }

    // Writes the configuration with the given agreement links ("" leaves a key out).
    void writeConfig(const QString& userUrl, const QString& privacyUrl)
    {
        Json cfg = Json::object();
        cfg["server_url"] = toStd(server_->baseUrl());
        cfg["access_key"] = "AK-test";
        cfg["updater_version"] = "1.0.0";
        if (!userUrl.isEmpty()) cfg["user_protocol_url"] = toStd(userUrl);
        if (!privacyUrl.isEmpty()) cfg["privacy_protocol_url"] = toStd(privacyUrl);
        const QString path = QDir(dir_.path()).filePath(QStringLiteral("config.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray::fromStdString(cfg.dump()));
        // Closing flushes the text to disk before the configuration is pointed at the file;
        // otherwise a reader could find it empty or cut short.
        f.close();
        config::setConfigFilePath(path);
    }

    QStringList toastTexts(ToastSpec::Kind kind) const
    {
        QStringList out;
        for (const auto& t : toasts)
            if (t.kind == kind) out << t.text;
        return out;
    }
    QStringList errorToasts() const { return toastTexts(ToastSpec::Kind::Error); }
    // Counts lines equal to the whole text, whereas consoleHas() accepts a line that merely starts
    // with it, for messages whose tail varies.
    int consoleCount(const QString& line) const { return int(console.count(line)); }
    bool consoleHas(const QString& prefix) const
    {
        for (const QString& l : console)
            if (l.startsWith(prefix)) return true;
        return false;
    }

    std::vector<RecordedToast> toasts;
    QStringList console;
    QStringList opened;

private:
    LoginWorld()
    {
        server_ = std::make_unique<HttpServer>();
        SettingsStore::useFile(QDir(dir_.path()).filePath(QStringLiteral("store.json")));
        GlobalToast::setPresenter([this](const ToastSpec& spec) { toasts.push_back({spec.kind, spec.text}); });
        setUrlOpener([this](const QUrl& url) {
            opened << url.toString();
            // Reports success without starting a browser, so callers take their normal path.
            return true;
        });
        // Set before the handler is installed, because a message can arrive as soon as it is. The
        // handler has to be a plain function, so it finds the object through this static pointer.
        self_ = this;
        previous_ = qInstallMessageHandler(&LoginWorld::onMessage);
    }

    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (self_) self_->console << message;
        // Passes the message on to the handler that was there before, so recorded lines still
        // appear in the test output.
        if (previous_) previous_(type, context, message);
    }

    QTemporaryDir dir_;
    std::unique_ptr<HttpServer> server_;
    static inline LoginWorld* self_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

// What the root page was asked to do through the screen's callbacks.
struct CallbackLog {
    int qrcodeFetches = 0;
    std::vector<int> logouts;
    std::vector<Json> logins;

    LoginCallbacks callbacks()
    {
        // The order follows the members of LoginCallbacks: fetch a code, log out, log in. The
        // lambdas hold a pointer to this log, so it has to outlive the screen they are given to.
        return {[this] { ++qrcodeFetches; }, [this](int reason) { logouts.push_back(reason); },
                [this](const Json& reply) { logins.push_back(reply); }};
    }
};

// A sign-in screen shown on the offscreen platform, on a virtual clock.
class LoginScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoginWorld::get().reset();
        makeScreen();
    }
    void TearDown() override { login.reset(); }

    void makeScreen()
    {
        // The old screen goes first. Assigning alone would build the new one while the old still
        // existed, and both would react to the shared state. The counts in calls are not cleared,
        // so they run on across a rebuild.
        login.reset();
        login = std::make_unique<Login>(calls.callbacks(), nullptr);
        // The size that the geometry checks are worked out for.
        login->resize(1200, 700);
        login->show();
    }

    LoginWorld& world() { return LoginWorld::get(); }
    HttpServer& server() { return LoginWorld::get().server(); }
    LoginRight* right() const { return login->right(); }

    static void tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    static void type(QLineEdit* edit, const QString& text)
    {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Waits until n requests reached path (and their replies were handled).
    bool waitForRequests(const QString& path, int n)
    {
        return server().waitForRequests(path, n);
    }
    // Lets queued replies and coroutine continuations run.
    static void settle(int rounds = 20)
    {
        // Takes real time, about 100 ms at most by default (20 rounds of up to 5 ms), and does not
        // move the virtual clock.
        for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    static Json sentBody(const RecordedRequest& r) { return parseJson(r.body.toStdString()); }

    static QString qrcodeBase64()
    {
        QImage img(120, 120, QImage::Format_RGB32);
        img.fill(Qt::white);
        // Draws a checkerboard of 10 px squares. Odd rows start one square further in: y = 10
        // gives x = 10, 30, 50 and so on, y = 20 starts at 0 again. The result is a valid PNG to
        // display, not a code that can be scanned.
        for (int y = 0; y < 120; y += 10)
            for (int x = (y / 10) % 2 * 10; x < 120; x += 20)
                for (int dy = 0; dy < 10; ++dy)
                    for (int dx = 0; dx < 10; ++dx) img.setPixel(x + dx, y + dy, qRgb(0, 0, 0));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        return QString::fromLatin1(png.toBase64());
    }

    // Declared before the screen, so it is in place when the first timer starts and is destroyed
    // after the widgets that use it.
    VirtualTime clock;
    CallbackLog calls;
    std::unique_ptr<Login> login;
};

} // namespace quma::test
