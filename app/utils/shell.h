#pragma once
// Starting and stopping the companion streaming client: the start-flow reply,
// the stored zdmsg port, the bit-rate setting and the configuration become its
// 22 parameters; it runs as an argument list (no shell) until it exits.
#include "utils/json.h"

#include <QList>
#include <functional>
#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quma::shell {

inline constexpr const char* kCompanionImage = "Zandor.exe";
inline constexpr const char* kCompanionCommand = "./Zandor-SDK/Zandor.exe";

struct Param {
    QString key;
    QString value;  // "" adds no value argument
};
using Params = QList<Param>;

// What the parameters are made from, besides the reply itself.
struct LaunchInputs {
    Json streamConfig = Json::object();  // decoded "stream_config"
    Json config = Json::object();        // config::getConfigInfo()
    qint64 uiPort = 0;                   // the stored zdmsg listen port
    QString bitRate;                     // "<rate>-<level>"
    qint64 parentId = 0;                 // the app's process id
};

// The 22 parameters in their order; nullopt with *error set when "port_info"
// is not a JSON object or the bit-rate setting is not "<int>-<int>".
std::optional<Params> buildParams(const Json& flow, const LaunchInputs& inputs, QString* error);
// streamConfig[key] unless it is absent or the empty text, else config[key].
Json getValue(const Json& streamConfig, const Json& config, const char* key);
// The command line for the log: the command, then " -key value" per parameter,
// with the certificate shown as "***".
QString getShellParams(const Params& params);
// The argument list: "-key", then the value as one argument when it is not empty.
QStringList argumentList(const Params& params);
// "<working dir>/Zandor-SDK/Zandor.exe".
QString companionProgram();

// Starts the companion for a start-flow reply and completes when it has
// exited or could not be started. Never fails.
QCoro::Task<> launchFlow(Json flow);
// Stops every running companion; completes when the stop has ended. Never fails.
QCoro::Task<> killFlow(QString reason);

// Tests replace what killFlow runs after its log line, so that no test stops
// another test's companion; an empty function restores the real stop. The
// function answers "" or the error, like process::stopByImageName.
using StopFunction = std::function<QCoro::Task<QString>(QString imageName)>;
void setStopForTesting(StopFunction stop);

} // namespace quma::shell
