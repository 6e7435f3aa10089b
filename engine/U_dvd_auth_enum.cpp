#include "U_dvd_auth_enum.h"

#include "ThreadPriority.h"

// The stored priority and the engine's priority index are one number.
static_assert(tpIdle == 0 && tpNormal == kNormalPriority && tpTimeCritical + 1 == kPriorityLevels);
