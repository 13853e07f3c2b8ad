#include "utils/storeage.h"

#include "platform/secret/secret_box.h"
#include "utils/log.h"
#include "utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <cmath>

namespace quma {
namespace {

const QString kFileName = QStringLiteral("settings.json");

// Credentials kept protected at rest; every other key is plain text.
bool isProtected(const QString& key)
{
    return key == QLatin1String("token");
}

QString defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(kFileName);
}

} // namespace

struct SettingsStore::Impl {
    QString path;
    Json data = Json::object();
    bool opened = false;
    QString openError;  // why the last load failed

    QString folder() const { return QFileInfo(path).absolutePath(); }

    // The whole object goes to a temporary file that replaces the old one in
    // one rename, so the file on disk is always either the old or the new content.
    // The file holds personal data: readable by the user only (a file of an older run
    // that was readable by others is tightened at its next write).
    bool persist()
    {
        privatefiles::makeFolder(folder());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            Log::error(QStringLiteral("settings store err cannot write ") + path + QStringLiteral(": ") + file.errorString(), false);
            return false;
        }
        file.setPermissions(privatefiles::kFileMode);  // the temporary copy, before it holds anything
        const std::string text = dumpJson(data);
        file.write(text.data(), qint64(text.size()));
        if (!file.commit()) {
            Log::error(QStringLiteral("settings store err cannot write ") + path + QStringLiteral(": ") + file.errorString(), false);
            return false;
        }
        QFile::setPermissions(path, privatefiles::kFileMode);
        return true;
    }

    // A write killed between writing its temporary copy and renaming it leaves the
    // copy ("settings.json" + "." + six letters or digits) behind for good.
    void removeStaleCopies() const
    {
        const QFileInfo target(path);
        const QRegularExpression copy(QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(target.fileName())));
        const QDir dir = target.absoluteDir();
        for (const QFileInfo& entry : dir.entryInfoList({target.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden)) {
            if (copy.match(entry.fileName()).hasMatch()) QFile::remove(entry.absoluteFilePath());
        }
    }

    void set(const QString& key, Json value)
    {
        if (!opened) load();
        data[toStd(key)] = std::move(value);
        persist();
    }

    bool load()
    {
        opened = true;
        data = Json::object();
        openError.clear();
        removeStaleCopies();
        QFile file(path);
        if (!file.exists()) return true;
        if (!file.open(QIODevice::ReadOnly)) {
            openError = QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString();
            Log::error(QStringLiteral("settings store err ") + openError, false);
            return false;
        }
        const std::string text = file.readAll().toStdString();
        const Json parsed = parseJson(text);
        if (!parsed.is_object()) {
            openError = path + QStringLiteral(": ") + whyNotAStore(text, parsed);
            return false;
        }
        data = parsed;
        return true;
    }

    // Only the place of a decoding error is told: the parser's own message quotes
    // the bytes it stopped at, which may be a piece of a stored value.
    static QString whyNotAStore(const std::string& text, const Json& parsed)
    {
        if (!parsed.is_discarded()) return QStringLiteral("holds no JSON object");
        if (exceedsJsonDepth(text)) return QStringLiteral("nested deeper than %1 levels").arg(kMaxJsonDepth);
        try {
            (void)Json::parse(text);
        } catch (const Json::parse_error& e) {
            return QStringLiteral("not JSON (error at byte %1)").arg(qulonglong(e.byte));
        } catch (const std::exception&) {
        }
        return QStringLiteral("not JSON");
    }

    const Json* find(const QString& key)
    {
        if (!opened) load();
        auto it = data.find(toStd(key));
        return it == data.end() ? nullptr : &*it;
    }
};

SettingsStore::SettingsStore() : impl_(new Impl)
{
    impl_->path = defaultPath();
}

SettingsStore& SettingsStore::instance()
{
    static SettingsStore* store = new SettingsStore;  // lives to the end of the process
    return *store;
}

void SettingsStore::useFile(const QString& path)
{
    instance().impl_->path = path;
    instance().open();
}

bool SettingsStore::open()
{
    return impl_->load();
}

QString SettingsStore::openError() const
{
    return impl_->openError;
}

void SettingsStore::resetFile()
{
    QFile file(impl_->path);
    if (file.exists() && !file.remove())
        Log::error(QStringLiteral("settings store err cannot delete ") + impl_->path + QStringLiteral(": ") + file.errorString()
                       + QStringLiteral(", keeping the store in memory"),
                   false);
    impl_->opened = true;
    impl_->data = Json::object();
}

QString SettingsStore::filePath() const
{
    return impl_->path;
}

bool SettingsStore::contains(const QString& key) const
{
    return impl_->find(key) != nullptr;
}

Json SettingsStore::get(const QString& key) const
{
    const Json* value = impl_->find(key);
    if (!value) return nullptr;
    if (isProtected(key) && value->is_string())
        return toStd(secret::unprotect(toQ(value->get<std::string>()), impl_->folder()));
    return *value;
}

std::optional<QString> SettingsStore::getText(const QString& key) const
{
    const Json value = get(key);
    if (!value.is_string()) return std::nullopt;
    return toQ(value.get<std::string>());
}

std::optional<qint64> SettingsStore::getInt(const QString& key) const
{
    const Json* value = impl_->find(key);
    if (!value) return std::nullopt;
    // An integral number written as 5.0 is still 5; one past the range is none.
    return jsonInteger(*value);
}

std::optional<bool> SettingsStore::getBool(const QString& key) const
{
    const Json* value = impl_->find(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

void SettingsStore::setText(const QString& key, const QString& value)
{
    impl_->set(key, toStd(isProtected(key) ? secret::protect(value, impl_->folder()) : value));
}

void SettingsStore::setInt(const QString& key, qint64 value)
{
    impl_->set(key, value);
}

void SettingsStore::setBool(const QString& key, bool value)
{
    impl_->set(key, value);
}

void SettingsStore::remove(const QString& key)
{
    if (!impl_->find(key)) return;
    impl_->data.erase(toStd(key));
    impl_->persist();
}

namespace storeage {

QString getDataFromCache(const QString& key)
{
    const Json value = SettingsStore::instance().get(key);
    if (value.is_null()) return {};
    if (!value.is_string()) {
        Log::error(QStringLiteral("getDataFromCache err value of ") + key + QStringLiteral(" is not text"));
        return {};
    }
    return toQ(value.get<std::string>());
}

bool saveDataFromCache(const QString& key, const Json& value)
{
    if (key.isEmpty()) return false;
    if (!value.is_string()) {
        Log::error(QStringLiteral("saveDataFromCache err value of ") + key + QStringLiteral(" is not text"));
        return false;
    }
    SettingsStore::instance().setText(key, toQ(value.get<std::string>()));
    return true;
}

} // namespace storeage

} // namespace quma
