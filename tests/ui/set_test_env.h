#pragma once
// The world of a settings-page or real-name test: a scripted API server on
// loopback, a configuration pointing at it with a bit-rate list, a settings store
// of the test's own, and recorders for toasts, console lines, opened addresses and
// the window's commands. The replies of the binding flow (the page's user record,
// the bind code) come when the test says so.
#include "http/config.h"
#include "http/request.h"
#include "layout/common/bing_wechat_dialog.h"
#include "layout/home/home_context.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "support/work_folder.h"
#include "utils/global_notify.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"
#include "widget/url_opener.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QStringList>
#include <QAction>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorosignal.h>
#include <vector>

namespace quma::test {

inline const QString kRenamePath = QStringLiteral("/v1/quma/client/rename");
inline const QString kIdentityPath = QStringLiteral("/v1/quma/client/verified_idcard");

// Replies that come when the test says so; counts the requests. (A header of
// tests has no moc: an action's trigger is the signal, one without QPrivateSignal,
// which QCoro cannot pass on a queued connection.)
class HeldReplies {
public:
    int asked = 0;
    QCoro::Task<Json> next()
    {
        ++asked;
        QPointer<QObject> channel(&channel_);
        co_await qCoro(&channel_, &QAction::triggered);
        co_return channel ? last_ : Json();
    }
    void answer(const Json& reply)
    {
        last_ = reply;
        channel_.trigger();
    }

private:
    QAction channel_;
    Json last_;
};

struct SeenToast {
    ToastSpec spec;
};

inline ScriptedResponse replyWithCode(int code, const QByteArray& msg = "ok", const QByteArray& body = "{}")
{
    return ScriptedResponse::json(
        200, "{\"ret\":{\"code\":" + QByteArray::number(code) + ",\"msg\":\"" + msg + "\"},\"body\":" + body + "}");
}

inline Json bitRates()
{
    return Json::array({Json{{"name", "流畅"}, {"value", "2500000-1"}}, Json{{"name", "高清"}, {"value", "4500000-2"}},
                        Json{{"name", "超清"}, {"value", "8000000-3"}}});
}

class SetWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(server.isListening());
        request::resetForTest();
        server.setDefaultResponse(replyWithCode(0));
        Json cfg = Json::object();
        cfg["server_url"] = toStd(server.baseUrl());
        cfg["access_key"] = "AK-test";
        cfg["updater_version"] = "1.0.0";
        cfg["bit_rate"] = bitRates();
        ASSERT_TRUE(folder.writeConfig(cfg));
        SettingsStore::instance().setInt(QStringLiteral("uid"), 7);
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
        GlobalToast::setPresenter([this](const ToastSpec& spec) { toasts.push_back({spec}); });
        setUrlOpener([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
        self_ = this;
        previous_ = qInstallMessageHandler(&SetWorld::onMessage);
        bindsource::setUserInfoFetch([this] { return userReplies.next(); });
        bindsource::setQrcodeFetch([this] { return qrReplies.next(); });
        window = std::make_unique<QWidget>();
        window->resize(924, 700);
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        settle();
        bindsource::setUserInfoFetch({});
        bindsource::setQrcodeFetch({});
        qInstallMessageHandler(previous_);
        self_ = nullptr;
        setUrlOpener({});
        GlobalToast::setPresenter({});
        GlobalNotify::instance()->setThemeMode(QStringLiteral("DARK"));
    }

    HomeContext context()
    {
        HomeContext c;
        c.toMethod = [this](const QString& name, const Json& args) { commands.push_back({name, args}); };
        return c;
    }
    int commandCount(const QString& name) const
    {
        int n = 0;
        for (const auto& c : commands)
            if (c.first == name) ++n;
        return n;
    }

    QStringList toastTexts(ToastSpec::Kind kind) const
    {
        QStringList out;
        for (const auto& t : toasts)
            if (t.spec.kind == kind) out << t.spec.text;
        return out;
    }
    QStringList errorToasts() const { return toastTexts(ToastSpec::Kind::Error); }
    QStringList successToasts() const { return toastTexts(ToastSpec::Kind::Success); }
    const ToastSpec* lastToast() const { return toasts.empty() ? nullptr : &toasts.back().spec; }
    bool consoleHas(const QString& part) const
    {
        for (const QString& line : console)
            if (line.contains(part)) return true;
        return false;
    }

    // Delivers what is queued (resumed coroutines, deferred deletions); no waiting.
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    static void tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    static void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        edit->insert(text);  // as an input method commits it (key events carry ASCII only)
    }
    static Json sentBody(const RecordedRequest& r) { return parseJson(r.body.toStdString()); }

    static QString qrBase64()
    {
        QImage code(21, 21, QImage::Format_RGB32);
        code.fill(Qt::white);
        for (int i = 0; i < 21; i += 2) code.setPixel(i, i, qRgb(0, 0, 0));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        code.save(&buffer, "PNG");
        return QString::fromLatin1(png.toBase64());
    }

    // Saves a picture for review when QUMA_SET_SHOTS names a folder.
    static void keepShot(const QImage& image, const QString& name)
    {
        const QString folder = qEnvironmentVariable("QUMA_SET_SHOTS");
        if (!folder.isEmpty()) image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    WorkFolder folder;
    HttpServer server;
    HeldReplies userReplies;
    HeldReplies qrReplies;
    std::unique_ptr<QWidget> window;
    std::vector<SeenToast> toasts;
    std::vector<std::pair<QString, Json>> commands;
    QStringList console;
    QStringList opened;

private:
    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (self_) self_->console << message;
        if (previous_) previous_(type, context, message);
    }
    static inline SetWorld* self_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

} // namespace quma::test
