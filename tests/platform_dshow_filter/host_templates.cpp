// These tests host filters instead of serving them: the module's class table, which the
// framework's registration code names, is empty.
#include "platform/dshow/class_factory.h"

CFactoryTemplate g_Templates[1] = {};
int g_cTemplates = 0;
