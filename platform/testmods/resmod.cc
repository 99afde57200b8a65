// A loadable library whose only content is its resource table.
extern "C" __attribute__((visibility("default"))) int PlatResourceModule() { return 1; }
