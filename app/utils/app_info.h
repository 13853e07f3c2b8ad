#pragma once
// Facts about the running application build.
#include <QString>

namespace quma {

// The version text of this build (the one place it comes from).
QString appVersion();

} // namespace quma
