// Loaded libraries: load, find symbols, learn a module's file and find the
// module that holds an address. Thin layer over the dynamic loader; every
// function may be called from any thread. Handles are the loader's own and
// count references the way the loader does (each LoadModule wants a FreeModule).
#pragma once

#include <cstddef>

namespace plat {

using ModuleHandle = void*;

// Loads a library. A path containing '/' loads exactly that file; a bare file
// name is looked for along the loader's search path only, and a library that
// the search found through a relative entry of that path (which would mean the
// current directory) is refused. Null on failure, with LastModuleError() and
// errno set (ENOENT when there is no such file).
ModuleHandle LoadModule(const char* path);

// Drops one reference taken by LoadModule. Null is ignored.
void FreeModule(ModuleHandle module);

// Address of an exported symbol of the module, null when it has none.
void* FindSymbol(ModuleHandle module, const char* name);

// Full absolute path of the module's file into buffer (terminated). False,
// with the buffer emptied, when it does not fit or the module is unknown.
bool ModulePath(ModuleHandle module, char* buffer, size_t size);

// The module whose image contains address, or null. The handle is borrowed:
// it must not be passed to FreeModule.
ModuleHandle ModuleOfAddress(const void* address);

// Text of the last failure of LoadModule/FindSymbol in the calling thread.
const char* LastModuleError();

}  // namespace plat
