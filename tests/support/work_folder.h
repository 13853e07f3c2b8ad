#pragma once
// A working folder of one test's own: the process works in it, the settings
// store keeps its file there, and the configuration is a file the test writes
// there. The previous working folder comes back when it ends.
#include "http/config.h"
#include "utils/json.h"
#include "utils/storeage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace quma::test {

class WorkFolder {
public:
    WorkFolder() : previous_(QDir::currentPath())
    {
        if (!dir_.isValid()) return;
        entered_ = QDir::setCurrent(dir_.path());
        SettingsStore::useFile(filePath(QStringLiteral("settings.json")));
    }
    ~WorkFolder() { QDir::setCurrent(previous_); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool isValid() const { return dir_.isValid() && entered_; }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    // Writes the configuration file (a JSON text) and reads the configuration from it.
    bool writeConfig(const QByteArray& text, const QString& name = QStringLiteral("config.json"))
    {
        QFile file(filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) return false;
        file.close();
        config::setConfigFilePath(file.fileName());
        return true;
    }
    bool writeConfig(const Json& config, const QString& name = QStringLiteral("config.json"))
    {
        return writeConfig(QByteArray::fromStdString(config.dump()), name);
    }

private:
    QTemporaryDir dir_;
    QString previous_;
    bool entered_ = false;
};

} // namespace quma::test
