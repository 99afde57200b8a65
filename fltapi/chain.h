// Iterators over a tool's chain of chain filters. Each step yields the
// element's name (at most 127 characters, in a 128-byte buffer) and an
// option reader that layers the element's own options over the options
// registered for a tool of that name, which the caller owns and closes with
// CRPFLT_CLOSEPARSEOPT. A chain is
//
//   a registry chain: the subkey named after the chain kind under a tool's
//     key, whose subkeys are the elements; an element's default value is its
//     position, and its values and subkeys are its options;
//   a chain in an option string: the parts named after the chain kind,
//     "{ChainFlt\Sorter: order=up}" (the kind is compared as a prefix, so
//     "{ChainFltX: ...}" names the element X).
//
// Use: build the iterator on the stack (a CFltIteratorReg after
// ReadChainIndexes), call GetNext until it answers 0.
#pragma once

#include <cstdint>

#include "crpflt.h"
#include "fltapi/optwrite.h"

class CFltIterator {
 public:
  // kind names the option-string part and the registry subkey of the chain,
  // and is the type under which an element's registered tool is looked up.
  // writerKind 2 asks GetNext for registry writers under writerRoot, any
  // other value for option-string writers.
  explicit CFltIterator(const char* kind, uint16_t writerKind = 0, CRPFLT_HKEY writerRoot = nullptr)
      : m_pszKind(kind), m_wWriterKind(writerKind), m_hWriterRoot(writerRoot) {}
  virtual ~CFltIterator() = default;
  CFltIterator(const CFltIterator&) = delete;
  CFltIterator& operator=(const CFltIterator&) = delete;

  // The number of elements left to walk.
  virtual uint16_t PrescanForCount() = 0;
  // 1 with the next element's name and its own options (null when it has
  // none or they cannot be read); 0 at the chain's end.
  virtual int GetNext1(char* nameBuffer, tagFLTOPTREAD** reader) = 0;

  // 1 with the next element's name and its reader: the registered options
  // of the tool kind\name under the session's tools root (when it has any)
  // below the element's own. With writer non-null, an option writer for the
  // element ("kind\name") that the caller destroys, when one can be made
  // (else *writer is left as it was). 0 at the chain's end.
  int GetNext(tagTOOLSESSION* session, char* nameBuffer, tagFLTOPTREAD** reader, CFltOptWrite** writer);

 protected:
  const char* m_pszKind;
  uint16_t m_wWriterKind;
  CRPFLT_HKEY m_hWriterRoot;  // not owned
};

class CFltIteratorReg : public CFltIterator {
 public:
  static constexpr uint16_t kMaxElements = 32;

  using CFltIterator::CFltIterator;
  // Closes the chain key.
  ~CFltIteratorReg() override;

  // Opens the chain under parentKey and orders its elements by position:
  // only positions 0 to 31 count, a position taken already is ignored, and
  // an element whose position cannot be read takes its enumeration index.
  // The count is the number of positions filled; they are walked in order.
  void ReadChainIndexes(CRPFLT_HKEY parentKey);

  uint16_t PrescanForCount() override { return static_cast<uint16_t>(m_wCount - m_wNext); }
  int GetNext1(char* nameBuffer, tagFLTOPTREAD** reader) override;

 private:
  uint16_t m_wNext = 0;
  uint16_t m_wCount = 0;
  CRPFLT_HKEY m_hChain = nullptr;
  uint16_t m_order[kMaxElements] = {};  // enumeration index of each element, in position order
};

class CFltIteratorIniStr : public CFltIterator {
 public:
  CFltIteratorIniStr(const char* kind, const char* optionString, uint16_t writerKind = 0,
                     CRPFLT_HKEY writerRoot = nullptr)
      : CFltIterator(kind, writerKind, writerRoot), m_pszNext(optionString) {}

  uint16_t PrescanForCount() override;
  int GetNext1(char* nameBuffer, tagFLTOPTREAD** reader) override;

 private:
  const char* m_pszNext;  // the rest of the option string
  bool m_bMore = true;
};
