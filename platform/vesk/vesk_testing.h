// What the LMDB store shows its own tests, beyond platform/vesk.h. The
// library never includes this.
#pragma once

#include <cstdint>

namespace vesk::testing {

// LMDB environments this process has opened so far (every mdb_env_open that
// succeeded), to show that handles of one store share one.
uint64_t env_opens();
// Whether the kernel rings this process's bell of changes (notify.h), so
// that a repeated open makes no system call.
bool bell_armed();

}  // namespace vesk::testing
