// The shims of a restricted session (export_testutil.h).
#include "frtocrp/export_testutil.h"

#include <dlfcn.h>

namespace exporttest {

// Holds the one Narrowing that the test host sets and both shims consult. Each shim finds the real
// function through the stored library handle and alters only its result.
Narrowing& Narrow() {
  static Narrowing narrowing;
  return narrowing;
}

}  // namespace exporttest

using exporttest::Narrow;

extern "C" __attribute__((visibility("default"))) uint32_t CRP_GETSECURITY(HCRPCORPUS corpus) {
  auto real =
      reinterpret_cast<uint32_t (*)(HCRPCORPUS)>(dlsym(Narrow().library, "CRP_GETSECURITY"));
  // Clears just the taken bits: rights 7 with 2 taken give 5. Without the real function no rights
  // are granted.
  return real ? real(corpus) & ~Narrow().takenRights : 0;
}

extern "C" __attribute__((visibility("default"))) uint16_t CRP_ISOPENEDASOWNER(HCRPCORPUS corpus,
                                                                               uint16_t* flag) {
  auto real = reinterpret_cast<uint16_t (*)(HCRPCORPUS, uint16_t*)>(
      dlsym(Narrow().library, "CRP_ISOPENEDASOWNER"));
  if (!real) return 1;
  const uint16_t rc = real(corpus, flag);
  if (rc == 0 && Narrow().notOwner) *flag = 0;
  return rc;
}
