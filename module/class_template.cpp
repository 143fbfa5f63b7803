// The module's table of class templates, which the framework's class factory and
// register-all routine read.
#include "module/class_template.h"

#include <new>

#include "filter/audio_source_filter.h"
#include "filter/filter_ids.h"
#include "filter/filter_setup.h"
#include "platform/dshow/class_factory.h"

CUnknown* CALLBACK CreateAudioSourceFilter(LPUNKNOWN outer, HRESULT* result) {
  return new (std::nothrow) CAudioSourceFilter(outer, result);
}

CFactoryTemplate g_Templates[] = {{
    kFilterDisplayName,
    &CLSID_NorvaneAudioSource,
    CreateAudioSourceFilter,
    nullptr,  // no initialisation routine
    &kFilterSetup,
}};

int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
