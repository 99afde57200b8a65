// A loadable library without resources that depends on one with them: its
// resources must not be taken from that dependency.
extern "C" int PlatResourceModule();

extern "C" __attribute__((visibility("default"))) int PlatNoResources() {
  return PlatResourceModule() + 1;
}
