/*
 * Makes and keeps the identifiers that tell runs, logins and installations apart. The flow id and
 * the run id live in function-local statics, while the machine id lives in the settings store.
 * init() replaces the run id each time it is called but keeps a machine id that is already stored.
 */
#include "utils/global_state.h"

#include "utils/log.h"
#include "utils/storeage.h"

#include <QRandomGenerator>
#include <QUuid>
#include <exception>

namespace quma {
namespace {

InfoOptions localOnly()
{
    InfoOptions options;
    options.isReport = false;  // a local line: not sent as an event report
    return options;
}

const char kFlowAlphabet[] = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz1234567890";
// sizeof counts the closing NUL, which must not be drawn; bounded() excludes its limit, so the
// indexes run from 0 to 61.
constexpr int kFlowAlphabetSize = sizeof(kFlowAlphabet) - 1;  // 62
constexpr int kFlowDraws = 12;

QString makeFlowId()
{
    QString id = QStringLiteral("QUMA_");
    for (int i = 0; i < kFlowDraws; ++i)
        id += QLatin1Char(kFlowAlphabet[QRandomGenerator::global()->bounded(kFlowAlphabetSize)]);
    return id;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Returns a reference so that init() can assign through it and uuid() reads the same string.
QString& runId()
{
    static QString id;
    return id;
}

} // namespace

QString GlobalState::flowId()
{
    static const QString id = makeFlowId();
    return id;
}

QString GlobalState::uuid()
{
    return runId();
}

void GlobalState::init()
{
    runId() = newUuid();
    generateMachineId();
    Log::info(QStringLiteral("GlobalState.init-----uuid---> ") + runId());
}

void GlobalState::generateMachineId()
{
    // A standard exception from the store is logged here, so init() still goes on to its own log
    // line.
    try {
        SettingsStore& store = SettingsStore::instance();
        const Json value = store.get(QStringLiteral("machine_id"));
        // A stored value that is not a string counts as absent and is replaced below.
        const QString text = value.is_string() ? toQ(value.get<std::string>()) : QString();
        Log::info(QStringLiteral("GlobalState.generateMachineId ----- machine_id ---> ") + text, localOnly());
        if (text.isEmpty()) store.setText(QStringLiteral("machine_id"), newUuid());
    } catch (const std::exception& e) {
        Log::error(QStringLiteral("generateMachineId err ") + QString::fromUtf8(e.what()));
    }
}

void GlobalState::initflowID()
{
    Log::info(QStringLiteral("GlobalState.initflowID-----flow_id ---> ") + flowId());
}

QString GlobalState::machineId()
{
    return SettingsStore::instance().getText(QStringLiteral("machine_id")).value_or(QString());
}

} // namespace quma
