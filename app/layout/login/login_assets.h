#pragma once
// Images of the sign-in screens, looked up under "assets/" of the working folder
// (a run's working folder is the runnable folder) or of the executable's folder.
#include <QPixmap>
#include <QString>

namespace quma::loginassets {

// The file of an asset path such as "images/logo.png"; "" when neither folder has it.
QString filePath(const QString& relative);
// The image; a null pixmap when it cannot be found or read.
QPixmap pixmap(const QString& relative);

} // namespace quma::loginassets
