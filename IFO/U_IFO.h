#pragma once
// The DVD navigation-file unit: playback time, languages, the IFO tables and
// the IFO file.

#include "U_IFO_Languages.h"
#include "U_IFO_Time.h"
#include "U_IfoAddressTables.h"
#include "U_IfoErrors.h"
#include "U_IfoFile.h"
#include "U_IfoPart.h"
#include "U_IfoPgc.h"
#include "U_IfoPgcTables.h"
#include "U_IfoTitleTables.h"
