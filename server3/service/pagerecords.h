// Reading a page's records: what SRV_READPAGERECORDS writes for each, the
// hit list a binder builds from its query stack for the hit maps, and the
// heading collector that lists a record's parent headings.
#pragma once

#include <cstdint>
#include <string>

#include "absrv3sb.h"
#include "server3/service/hitmap.h"
#include "server3/service/recordid.h"

namespace v3 {

class CCorpus;
struct tagQUERYNODE;

// The hit list of a query stack: one node per field the query names with
// the words or values it tests and its phrases; null for none. The stack
// is reversed while it is walked and left as it was.
tagHITNODE* BuildHitList(CCorpus* corpus, tagQUERYNODE* stack);
// Reverses a stack in place.
void ReverseStack(tagQUERYNODE** stack);

// The heading text of version-3 content, fed a byte at a time: what lies
// between the first two heading codes, without excluded blocks (notes,
// popups, destination and bookmark fields), control codes as one blank,
// at most 127 bytes; Text() has trailing blanks removed.
class CHeadingScan {
 public:
  static constexpr unsigned kMaxHeading = 127;
  // `destination` and `bookmark`: the ids of the corpus's built-in fields
  // of classes 6 and 7.
  CHeadingScan(uint32_t destination, uint32_t bookmark)
      : m_destination(destination), m_bookmark(bookmark) {}
  // False once the heading has ended (nothing more is looked at).
  bool Feed(uint8_t byte);
  std::string Text() const;

 private:
  enum State : uint8_t { kNormal, kSubCode, kLength, kLength2, kBody };
  void Blank();
  void EndElement();

  uint32_t m_destination, m_bookmark;
  State m_state = kNormal;
  uint8_t m_code = 0, m_sub = 0;
  unsigned m_length = 0, m_got = 0;
  uint8_t m_id[4] = {};
  bool m_started = false, m_ended = false;
  bool m_blockExcluded = false, m_fieldExcluded = false;
  std::string m_heading;
};

// One parent heading as the collector found it.
struct tagPARENTHEADING {
  ::tagCRPID parent;
  ::tagCRPID level;
  std::string heading;
};
// Lists the parents of the record at `tumbler` in the engine's order,
// calling `proc` for each until it answers false. Answers 0 or the code of
// the failed listing message (its text in the task's last-error text); a
// failure to read a parent ends the listing without one.
using PARENTPROC = bool (*)(void* data, const tagPARENTHEADING& parent);
uint16_t SrvMgr_CollectParents(CCorpus* corpus, const aeRecordID& tumbler, PARENTPROC proc,
                               void* data);

// The full heading path: the parents' headings joined by " \ ", at most 255
// bytes (a heading that would start at 252 or more ends the list).
std::string SRVMGR_LISTFULLPARENTS(CCorpus* corpus, const aeRecordID& tumbler);

}  // namespace v3
