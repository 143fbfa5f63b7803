// The filter's registration records: its name, merit, one output pin and that pin's media
// type. The module's class template and the filter's GetSetupData answer the same record.
#pragma once

#include "platform/dshow/interfaces.h"

// "Norvane AMR/AAC Reader", the display name registered for the filter.
extern const WCHAR* const kFilterDisplayName;
extern const AMOVIESETUP_FILTER kFilterSetup;
