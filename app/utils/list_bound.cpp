/*
 * Cuts a list to a given bound and writes a local log line when entries are left out; firstOf()
 * gets its count from take(), which calls logCut().
 */
#include "utils/list_bound.h"

#include "utils/log.h"

#include <QString>
#include <algorithm>

namespace quma::listbound {

void logCut(const char* list, qint64 received, qint64 taken)
{
    Log::info(QStringLiteral("%1: %2 received, the first %3 shown, %4 left out")
                  .arg(QString::fromUtf8(list))
                  .arg(received)
                  .arg(taken)
                  .arg(received - taken),
              InfoOptions{.isReport = false});
}

qint64 take(const char* list, qint64 received, qint64 bound)
{
    // bound must not be negative, as clamp needs its limits in order. 250 received under 100 gives
    // 100, with 150 left out.
    const qint64 taken = std::clamp<qint64>(received, 0, bound);
    if (taken < received) logCut(list, received, taken);
    return taken;
}

Json firstOf(const char* list, const Json& entries, qint64 bound)
{
    if (!entries.is_array()) return Json::array();
    const qint64 n = take(list, qint64(entries.size()), bound);
    if (n == qint64(entries.size())) return entries;
    return Json(entries.begin(), entries.begin() + n);
}

} // namespace quma::listbound
