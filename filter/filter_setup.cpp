// The filter's registration records.
#include "filter/filter_setup.h"

#include <iterator>

#include "filter/filter_ids.h"
#include "formats/media_subtypes.h"

const WCHAR* const kFilterDisplayName = WSTR("Norvane AMR/AAC Reader");

namespace {

// Every subtype the pin can offer: one per AMR format, and both of an AAC stream's.
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_SAMR},
                                           {&MEDIATYPE_Audio, &MEDIASUBTYPE_SAWB},
                                           {&MEDIATYPE_Audio, &MEDIASUBTYPE_AAC_00FF},
                                           {&MEDIATYPE_Audio, &MEDIASUBTYPE_AAC_1600}};

WCHAR kPinName[] = WSTR("Audio Output");

const AMOVIESETUP_PIN kPins[] = {{
    kPinName,
    FALSE,        // bRendered
    TRUE,         // bOutput
    TRUE,         // bZero: the filter may have no instance of this pin
    FALSE,        // bMany
    &CLSID_NULL,  // clsConnectsToFilter
    nullptr,      // strConnectsToPin
    static_cast<UINT>(std::size(kPinTypes)),  // nMediaTypes
    kPinTypes,
}};

}  // namespace

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_NorvaneAudioSource, kFilterDisplayName,
                                         MERIT_NORMAL, 1, kPins};
