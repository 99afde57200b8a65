#include "fltapi/chainwalk.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/options.h"
#include "fltapi/winfix.h"
#include "platform/registry.h"

namespace flt {

namespace {

constexpr unsigned kMaxChain = 32;

int16_t WalkOptionText(const char* kind, const char* options, const ChainElement& each) {
  const char* at = options;
  while (at && *at) {
    auto* reader = new ParseINI();
    if (!reader) return CRPFLT_ERR_NOMEMORY;
    char sub[128] = {};
    const char* next = nullptr;
    if (reader->ReadIniString(at, kind, sub, &next) != kOptOk) {
      delete reader;
      return CRPFLT_OK;
    }
    const char* name = sub[0] == '\\' ? sub + 1 : sub;
    const int16_t rc = each(name, reader->Table());
    if (rc != CRPFLT_OK) return rc;
    if (!next || next == at) break;
    at = next;
  }
  return CRPFLT_OK;
}

int16_t WalkRegistry(const char* kind, CRPFLT_HKEY toolKey, const ChainElement& each) {
  if (!toolKey) return CRPFLT_OK;
  bool closeAfter = false;
  plat::RegKey tool = WINFIX_PlatformKey(toolKey, &closeAfter);
  if (!tool) return CRPFLT_OK;
  plat::RegKey chain = nullptr;
  const bool opened = plat::RegOpenSubKey(tool, kind, &chain) == plat::kRegSuccess;
  if (closeAfter) plat::RegCloseKey(tool);
  if (!opened) return CRPFLT_OK;

  // Position -> enumeration index of the subkey that holds it.
  int32_t order[kMaxChain];
  for (int32_t& o : order) o = -1;
  char name[128];
  for (uint32_t i = 0; plat::RegEnumKey(chain, i, name, sizeof name) == plat::kRegSuccess; ++i) {
    char value[16] = {};
    int32_t size = sizeof value;
    long position = i;
    if (plat::RegQueryValue(chain, name, value, &size) == plat::kRegSuccess && value[0]) {
      char* end = nullptr;
      position = strtol(value, &end, 10);
      if (end == value) position = i;
    }
    if (position >= 0 && position < static_cast<long>(kMaxChain) && order[position] < 0)
      order[position] = static_cast<int32_t>(i);
  }
  int16_t rc = CRPFLT_OK;
  for (unsigned p = 0; p < kMaxChain && rc == CRPFLT_OK; ++p) {
    if (order[p] < 0) continue;
    if (plat::RegEnumKey(chain, static_cast<uint32_t>(order[p]), name, sizeof name) != plat::kRegSuccess) continue;
    tagFLTOPTREAD* options = nullptr;
    plat::RegKey element = nullptr;
    if (plat::RegOpenSubKey(chain, name, &element) == plat::kRegSuccess) {
      auto* reader = new ParseRegOptions(element);
      if (reader) options = reader->Table();
      else plat::RegCloseKey(element);
    }
    rc = each(name, options);
  }
  plat::RegCloseKey(chain);
  return rc;
}

}  // namespace

int16_t WalkChain(tagTOOLSESSION*, const char* kind, CRPFLT_HKEY toolKey, const char* options,
                  const ChainElement& each) {
  if (options && *options) return WalkOptionText(kind, options, each);
  return WalkRegistry(kind, toolKey, each);
}

}  // namespace flt
