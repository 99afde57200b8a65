// Loaded libraries: load, find symbols, learn a module's file and find the
// module that holds an address. Thin layer over the dynamic loader; every
// function may be called from any thread. Handles are the loader's own and
// count references the way the loader does (each LoadModule wants a FreeModule).
#pragma once

#include <cstddef>
#include <cstdint>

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

// Address of a symbol that the module itself defines: looking a name up
// through a handle also searches the libraries the module depends on, and a
// symbol found in one of them is not the module's. Null when it has none.
void* FindOwnSymbol(ModuleHandle module, const char* name);

// An entry of the module's export table (export_table.h) found by name
// without regard to ASCII case ("Obj_Start" finds OBJ_START); a module
// without the table is asked for the exact name. Null when there is none.
void* FindExport(ModuleHandle module, const char* name);

// The entry of the module's export table with that ordinal; null when the
// module has no table or no such ordinal (0 is never an ordinal).
void* FindOrdinal(ModuleHandle module, uint16_t ordinal);

// Loads the library file `name` (a bare file name) the way our libraries
// load their companions: first from the directory of the module that holds
// `loaderAddress`, then from each absolute directory listed in
// $ARBOR_MODULE_PATH (separated by ':'; relative entries are skipped). Never
// from the current directory. A name with '/' is refused unless absolute,
// when it loads as given. Null on failure, as LoadModule.
ModuleHandle LoadModuleBeside(const void* loaderAddress, const char* name);

// Full absolute path of the module's file into buffer (terminated). False,
// with the buffer emptied, when it does not fit or the module is unknown.
bool ModulePath(ModuleHandle module, char* buffer, size_t size);

// The module whose image contains address, or null. The handle is borrowed:
// it must not be passed to FreeModule.
ModuleHandle ModuleOfAddress(const void* address);

// Text of the last failure of LoadModule/FindSymbol in the calling thread.
const char* LastModuleError();

}  // namespace plat
