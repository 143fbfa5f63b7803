// A loadable module that is no COM server: it exports no DllGetClassObject.
extern "C" int NorvaneNotAServer() { return 1; }
