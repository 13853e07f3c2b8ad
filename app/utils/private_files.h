#pragma once
// Files that hold personal data (the log, the settings) are readable by the user
// only: folders 0700, files 0600. Existing folders keep their mode: only those
// made here are private.
#include <QFileDevice>
#include <QString>

namespace quma::privatefiles {

inline constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kFolderMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates path and its missing parents, each with kFolderMode. True when it exists afterwards.
bool makeFolder(const QString& path);

} // namespace quma::privatefiles
