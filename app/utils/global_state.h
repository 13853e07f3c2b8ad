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
    // A new run id, and the machine id ensured.
    static void init();
    // Stores a new machine id under "machine_id" when it is absent or empty.
    static void generateMachineId();
    // Logs the flow id of this run (made already on first use, so nothing reports an empty one).
    static void initflowID();
    // The stored machine id ("" when none).
    static QString machineId();
};

} // namespace quma
