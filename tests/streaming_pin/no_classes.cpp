// The test executables serve no COM classes, but the framework's module server, which the
// filter base pulls in through its registration, expects the module's table of classes.
#include "platform/dshow/class_factory.h"

CFactoryTemplate g_Templates[1] = {};
int g_cTemplates = 0;
