// The test executable serves no classes of its own; the framework's module server and
// registration code refer to the table.
#include "platform/dshow/class_factory.h"

CFactoryTemplate g_Templates[1] = {};
int g_cTemplates = 0;
