#include "utils/app_info.h"

#ifndef QUMA_VERSION
#error "QUMA_VERSION must be defined by the build"
#endif

namespace quma {

QString appVersion()
{
    return QStringLiteral(QUMA_VERSION);
}

} // namespace quma
