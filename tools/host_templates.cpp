// The tool serves no COM class of its own; the framework it links (for the graph and the
// sinks) still wants the table of class templates a module defines.
#include "platform/dshow/class_factory.h"

CFactoryTemplate g_Templates[1] = {};
int g_cTemplates = 0;
