#pragma once
// The configuration asset "static/config.json", read once per run.
#include "utils/json.h"

#include <QString>

namespace quma::config {

// The 20 configuration entries (absent ones are null; "server_url" is "" when absent).
// A file that is missing or damaged, holds a value of the wrong kind or lacks
// "updater_version" fails the load (logged once): every entry then reads as absent.
Json getConfigInfo();
// Where the asset is read from: <executable dir>/assets/static/config.json unless set.
QString configFilePath();
void setConfigFilePath(const QString& path);  // tests; drops the cached values
// Deployment settings that are not part of the asset's 20 entries (e.g. cipher keys):
// read from the same file, absent -> null.
Json setting(const char* key);

} // namespace quma::config
