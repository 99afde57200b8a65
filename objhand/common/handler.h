// The common part of a handler library's entries: start and stop, the
// error text, registration of the handler's class, and the library's load
// and unload. A handler library defines its own exports over these.
#pragma once

#include <cstdint>

namespace obj {

// What a handler registers under "Software\Arbor\4s\Object Handlers".
struct HandlerRegistration {
  const char* className;        // "Bitmap"
  const char* nativeExtension;  // "BMP", or null for none
  const char* extensions;       // "BMP DIB"
  const char* formatName;       // "Microsoft Windows Bitmap"
};

inline constexpr char kHandlersKey[] = "Software\\Arbor\\4s\\Object Handlers";

// OBJ_START's common part: the first start (count 0) loads the UI library
// and needs version 1024 or later (else UI string 19); later calls count.
// 0, or 1 with the error text; a failure leaves the count at 0.
int16_t HandlerStart(uint16_t version);
// OBJ_STOP's common part; true when the count reached 0.
bool HandlerStop();
uint16_t HandlerStartCount();
// OBJ_GETERRORA.
const char* HandlerError();

// DLLREGISTERSERVER: 0, or 1 with nothing left under the handler's key.
int16_t RegisterHandler(const HandlerRegistration& registration);
// DLLUNREGISTERSERVER: 0 whether or not the key was there.
int16_t UnregisterHandler(const char* className);
// Tests: the registry write that fails (counted from 1; 0 none).
void FailRegistryWriteForTest(int number);

// Library load (the framework starts) and unload (the UI library is
// released, the framework stops); a handler calls them from its
// constructor and destructor functions.
void HandlerLibraryLoad();
void HandlerLibraryUnload();

}  // namespace obj
