#pragma once
// The persistent key-value settings store (text, integer and boolean values)
// and its two text accessors. One JSON object in a file, written atomically.
#include "utils/json.h"

#include <QString>
#include <optional>

namespace quma {

class SettingsStore {
public:
    // The process-wide store, opened on first use from the application-support
    // directory (or the file given to useFile()).
    static SettingsStore& instance();

    // Points the store at another file and re-opens it (tests, repair at start-up).
    static void useFile(const QString& path);

    // Opens (or re-opens) the file; false when the file exists but is damaged.
    bool open();
    // Why the last open() failed; empty after one that succeeded.
    QString openError() const;
    // Deletes the file and re-opens the store empty.
    void resetFile();
    QString filePath() const;

    bool contains(const QString& key) const;
    Json get(const QString& key) const;                        // null when absent
    std::optional<QString> getText(const QString& key) const;  // nullopt when absent or not text
    std::optional<qint64> getInt(const QString& key) const;    // nullopt when absent or not integral
    std::optional<bool> getBool(const QString& key) const;
    void setText(const QString& key, const QString& value);
    void setInt(const QString& key, qint64 value);
    void setBool(const QString& key, bool value);
    void remove(const QString& key);

private:
    SettingsStore();
    struct Impl;
    Impl* impl_;
};

namespace storeage {
// The text under key, "" when absent (a value that is not text is logged and reads as "").
QString getDataFromCache(const QString& key);
// Writes value (which must be text) under key; an empty key does nothing. False when not written.
bool saveDataFromCache(const QString& key, const Json& value);
} // namespace storeage

} // namespace quma
