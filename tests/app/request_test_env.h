#pragma once
// The world a request-layer test runs in: one scripted HTTP server on loopback that
// stands for the API, the event and flow reports and the crash-report endpoint; a
// configuration file and a settings store in a temporary folder; the run's log file
// there; and recorders for toasts and console lines. Made once per test program
// (the report addresses are fixed on first use), reset between tests.
#include "http/config.h"
#include "http/crash_report.h"
#include "http/request.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "utils/log.h"
#include "utils/storeage.h"
#include "utils/toast.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace quma::test {

// A planted access key: it must never show up in any output.
inline const QString kAccessKey = QStringLiteral("AK-planted-7f3a9c51");
inline const QString kToken = QStringLiteral("TOKEN-planted-e41b77");
inline const QString kCrashProject = QStringLiteral("18");

class RequestWorld {
public:
    static RequestWorld& get()
    {
        static RequestWorld* world = new RequestWorld();  // lives to the end of the program
        return *world;
    }

    HttpServer& server() { return *server_; }
    QString root() const { return dir_.path(); }
    QString envelopePath() const { return QStringLiteral("/api/") + kCrashProject + QStringLiteral("/envelope/"); }

    QStringList errorToasts() const { return errorToasts_; }
    QStringList allToasts() const { return allToasts_; }
    QStringList console() const { return console_; }
    QString logFileText() const
    {
        QFile f(LocalLogger::filePath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll());
    }

    // The answer for a path until the next reset() (which gives it the default answer again).
    void script(const QString& path, const ScriptedResponse& response)
    {
        scripted_ << path;
        server_->setResponse(path, response);
    }

    // Connections accepted since the last reset().
    int connectionsSinceReset() const { return server_->connectionCount() - connectionsAtReset_; }

    // Back to the standard state: stored token, machine id and uid 42, no records.
    void reset()
    {
        request::resetForTest();
        for (const QString& path : scripted_) server_->setResponse(path, defaultResponse());
        scripted_.clear();
        server_->clearRequests();
        connectionsAtReset_ = server_->connectionCount();
        errorToasts_.clear();
        allToasts_.clear();
        console_.clear();
        SettingsStore& store = SettingsStore::instance();
        for (const char* key : {"token", "machine_id", "uid", "net_type"}) store.remove(QString::fromLatin1(key));
        store.setText(QStringLiteral("token"), kToken);
        store.setText(QStringLiteral("machine_id"), QStringLiteral("machine-0001"));
        store.setInt(QStringLiteral("uid"), 42);
        writeConfig(true);
    }

    // Writes the configuration file (with or without the access key) and reloads it.
    void writeConfig(bool withAccessKey)
    {
        Json cfg = Json::object();
        cfg["server_url"] = toStd(server_->baseUrl());
        if (withAccessKey) cfg["access_key"] = toStd(kAccessKey);
        cfg["net_type"] = "1";
        cfg["bit_rate"] = Json::array({Json{{"name", "高清"}, {"value", "4500000-2"}}});
        cfg["ws_url"] = "ws://127.0.0.1:1";
        cfg["report_url"] = toStd(server_->url(QStringLiteral("/report")));
        cfg["report_name"] = "test";
        cfg["report_flow_url"] = toStd(server_->url(QStringLiteral("/reportflow")));
        cfg["reportflow_name"] = "test";
        cfg["updater_version"] = "1.0.0";
        const QString path = QDir(dir_.path()).filePath(QStringLiteral("config.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray::fromStdString(cfg.dump()));
        f.close();
        config::setConfigFilePath(path);
    }

    // A loopback port with nothing listening on it.
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    // Everything the program sent out about requests: log file, console, reports, crash
    // envelopes. An event report carries the access key as its own credential under
    // "accessKey" (the report endpoint's authentication); that one field is left out.
    QString everyOutput() const
    {
        QString all = logFileText() + console_.join(QLatin1Char('\n'));
        for (const auto& r : server_->requests()) {
            QByteArray body = r.body;
            if (r.path == QLatin1String("/report") || r.path == QLatin1String("/reportflow")) {
                Json report = parseJson(body.toStdString());
                if (report.is_object()) report.erase("accessKey");
                body = QByteArray::fromStdString(report.dump());
            } else if (r.path != envelopePath()) {
                continue;
            }
            all += QString::fromUtf8(body) + QString::fromUtf8(r.target);
        }
        return all;
    }

private:
    RequestWorld()
    {
        server_ = std::make_unique<HttpServer>();
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());  // the log folder lives under the working folder
        SettingsStore::useFile(QDir(dir_.path()).filePath(QStringLiteral("store.json")));
        writeConfig(true);
        LocalLogger::init();
        crash::init(QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:%1/%2")
                        .arg(server_->port())
                        .arg(kCrashProject),
                    QStringLiteral("quma@test"), 1.0);
        server_->setDefaultResponse(defaultResponse());
        GlobalToast::setPresenter([this](const ToastSpec& spec) {
            allToasts_ << spec.text;
            if (spec.kind == ToastSpec::Kind::Error) errorToasts_ << spec.text;
        });
        self_ = this;
        previousHandler_ = qInstallMessageHandler(&RequestWorld::onMessage);
    }

    static ScriptedResponse defaultResponse() { return ScriptedResponse::json(200, R"({"ret":{"code":0}})"); }

    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (self_) self_->console_ << message;
        if (previousHandler_) previousHandler_(type, context, message);
    }

    QTemporaryDir dir_;
    QString previousDir_;
    std::unique_ptr<HttpServer> server_;
    QStringList errorToasts_;
    QStringList allToasts_;
    QStringList console_;
    QStringList scripted_;
    int connectionsAtReset_ = 0;
    static inline RequestWorld* self_ = nullptr;
    static inline QtMessageHandler previousHandler_ = nullptr;
};

// Runs a request to completion and gives its answer.
inline Json runRequest(const QString& path, Json& params, int type = 0)
{
    return runTask(request::request(path, params, type));
}

// Starts a request whose answer lands in a place of its own: the params and
// the answer live in the coroutine's frame, so a test that gives up waiting
// leaves nothing behind that the request could still write to.
inline QCoro::Task<> ask(QString path, std::shared_ptr<std::optional<Json>> answer)
{
    Json params = Json::object();
    *answer = co_await request::request(path, params);
}

} // namespace quma::test
