#pragma once
// Lists from the service are taken only as far as their screen shows them (a page
// of rows, a bounded number of cards): a list of ten thousand entries under the
// reply cap would otherwise freeze the window while its widgets are made.
#include "utils/json.h"

#include <QtGlobal>

namespace quma::listbound {

// The one log line of a cut: what list, how many entries came and how many were taken.
void logCut(const char* list, qint64 received, qint64 taken);

// The number of entries of a list of size received to take under bound, logging
// the cut when there is one.
qint64 take(const char* list, qint64 received, qint64 bound);

// The first bound entries of list (a list; anything else gives an empty list),
// logging the cut when there is one.
Json firstOf(const char* list, const Json& entries, qint64 bound);

} // namespace quma::listbound
