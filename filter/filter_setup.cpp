// The filter's registration records.
#include "filter/filter_setup.h"

#include "filter/filter_ids.h"
#include "formats/media_subtypes.h"

const WCHAR* const kFilterDisplayName = WSTR("Norvane AMR/AAC Reader");

namespace {

// Only the AMR subtype is registered, although AAC streams are delivered too.
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_SAMR}};

WCHAR kPinName[] = WSTR("Audio Output");

const AMOVIESETUP_PIN kPins[] = {{
    kPinName,
    FALSE,        // bRendered
    TRUE,         // bOutput
    TRUE,         // bZero: the filter may have no instance of this pin
    FALSE,        // bMany
    &CLSID_NULL,  // clsConnectsToFilter
    nullptr,      // strConnectsToPin
    1,            // nMediaTypes
    kPinTypes,
}};

}  // namespace

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_NorvaneAudioSource, kFilterDisplayName,
                                         MERIT_NORMAL, 1, kPins};
