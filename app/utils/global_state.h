#pragma once
// Static identifiers of the process: the flow id (one per run), the run id
// (one per login) and the machine id (one per installation).
#include <QString>

namespace quma {

class GlobalState {
public:
    // "QUMA_" + 12 characters; made once, the first time it is asked for.
    static QString flowId();
    // The current run id (a version-4 UUID); empty before init().
    static QString uuid();
    static void init();
    static void generateMachineId();
    static void initflowID();
};

} // namespace quma
