#pragma once
// Facts about the running application build.
#include <QString>

namespace quma {

// The version text of this build (the one place it comes from).
QString appVersion();

// The folder of the running program. The zdmsg library, the companion's folder
// "Zandor-SDK" and the updater are found here, never through the working directory:
// started by its full path from another folder, the program must not load a library
// planted there. In every normal start the working directory is this folder too.
QString programDirectory();

// Tests plant the library, the companion and the updater in a working folder of
// their own: while set, programDirectory() follows the working directory.
void setProgramDirectoryFollowsWorkingDirectoryForTest(bool follows);

} // namespace quma
