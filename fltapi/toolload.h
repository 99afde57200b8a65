// Finding, loading and binding conversion tools. A tool is registered under
// the tools root as type\name ("FromFlt\Rtf"); its key names the library
// ("DllPath"; absent: the tool lives in the filter library) and the postfix
// of its entry names ("Postfix": FromFlt + Rtf + "_" + Init). A name
// "Main::Sub" is a sub-tool: library and postfix are those of Main, the
// rest (display name, patterns, options) its own key's.
//
// Tool libraries load only by full path: a bare or relative "DllPath" from
// the filter library's directory (a bare name then also from the absolute
// directories of $ARBOR_MODULE_PATH), an absolute one only when it lies in
// one of those directories. A "DllPath" with a ".." element is refused,
// nothing loads from the current directory, and a link loads only when the
// file it leads to lies in those directories too.
//
// Filter sessions load a tool in two steps, BindTool (library, Init entry
// and key, so that the tool's option reader can be made from its key) and
// InitTool; UnloadTool undoes both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crpflt.h"
#include "platform/module.h"

namespace flt {

inline constexpr uint32_t kMaxToolName = 127;  // characters, without the terminator

enum class ToolKind : uint8_t { kReader, kWriter, kChain };
// "FromFlt", "ToFlt", "ChainFlt".
const char* ToolTypeName(ToolKind kind);

// Copies at most 127 characters of source and a terminator.
void FltNameCopy(char* destination, const char* source);
// Copies name into buffer (128 bytes) cut at "::"; false when it held "::"
// (a sub-tool), true for a main tool.
bool IsMainFilter(const char* name, char* buffer);
// The part of path after its last '\' or '/' (the whole path without one).
const char* GetPtrToBaseFilename(const char* path);

// The directory of the filter library's own file, with its final '/', into
// buffer; false when it cannot be learnt or does not fit.
bool FilterLibraryDirectory(char* buffer, size_t size);
// True when the module is the filter library itself.
bool IsFilterLibrary(plat::ModuleHandle module);

// Loads a tool library named as "DllPath" names it (see above); null when
// it is refused or does not load.
plat::ModuleHandle LoadToolLibrary(const char* dllPath);
// Releases a library handed out by LoadToolEntry; null and the filter
// library's own handle are ignored.
void FreeToolLibrary(plat::ModuleHandle library);

// A text value of an open key into buffer (size bytes); false, with the
// buffer empty, when the value is missing or does not fit.
bool ReadToolValue(CRPFLT_HKEY key, const char* name, char* buffer, uint32_t size);

// Opens (or with create makes) the key type\name under the session's tools
// root; a null or empty name gives the type's key. The registry result.
int32_t OpenToolKey(tagTOOLSESSION* session, const char* type, const char* name, CRPFLT_HKEY* key,
                    bool create);

// Binds entry of the registered tool type\name: CRPFLT_LOADTOOLA. With key
// non-null the tool's own key (for a sub-tool that of the full name) is
// handed out open. 0, or -913 with the reason logged to the session.
int16_t LoadToolEntry(tagTOOLSESSION* session, const char* type, const char* name, const char* entry,
                      plat::ModuleHandle* library, void** procedure, CRPFLT_HKEY* key);

// The display name of the tool whose key is open: its "NameIDS" text from
// the session's language library when that text is there, else "Name",
// else name itself; into buffer of 128 bytes.
void GetDescriptiveName(const tagTOOLSESSION* session, CRPFLT_HKEY key, const char* name, char* buffer);

// One loaded tool of a kind, as BindTool and InitTool make it.
struct LoadedTool {
  ToolKind kind = ToolKind::kReader;
  char name[kMaxToolName + 1] = {};
  plat::ModuleHandle library = nullptr;  // freed with FreeToolLibrary
  void* init = nullptr;                  // the tool's entry "Init"
  CRPFLT_HKEY key = nullptr;             // the tool's key, or null
  bool initialised = false;
  // The block the tool filled in; the member of kind.
  union {
    tagFLTREADERINFO reader;
    tagFLTWRITERINFO writer;
    tagFLTCHAININFO chain;
  } info = {};

  void* Instance() const;
  PFN_CRPFLT_TOOLCLEANUP Cleanup() const;
};

// Finds the tool of kind by name, loads its library and binds its "Init";
// with keepKey the tool's key stays open in tool->key. 0, or -913 (logged);
// nothing is kept on failure.
int16_t BindTool(tagTOOLSESSION* session, ToolKind kind, const char* name, bool keepKey, LoadedTool* tool);

// Calls the bound tool's Init with version 1025, the filter session, the
// options and (chain filters) the receiver of its tokens, over a zeroed
// block whose size word is that of its kind. A non-zero answer is returned
// and the tool is unloaded at once without its cleanup (a refused tool gave
// none): library freed, key closed.
int16_t InitTool(LoadedTool* tool, struct tagFLTSESSION* filterSession, tagFLTOPTREAD* options,
                 PFN_CRPFLT_WRITECODE next = nullptr, void* nextInstance = nullptr);

// Calls the cleanup of an initialised tool once, frees its library and
// closes its key; the record is then empty. Safe on an empty record.
void UnloadTool(LoadedTool* tool);

}  // namespace flt
