#pragma once
// The DVD navigation-file unit: playback time, languages and the IFO tables.

#include "U_IFO_Languages.h"
#include "U_IFO_Time.h"
#include "U_IfoErrors.h"
