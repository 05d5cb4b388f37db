// How many processors this process may run on, for the passes that spread work over threads.
#pragma once

namespace vexa {

// At least 1. On Linux the processors of the process's affinity mask (a container or taskset
// may allow fewer than the machine has); elsewhere the hardware's count.
unsigned usable_cores();

} // namespace vexa
