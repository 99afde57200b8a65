// The links of spotmap zones: the kinds a zone's link may have, the layout
// of each kind's data block 1, and the builders that make a zone with a
// new or edited link from an existing zone. A built zone takes the source's
// shape, rectangle and region handle (the region is shared until the
// source is replaced); the source is never changed. Every builder answers
// 0 with the new zone, or 1 with the error text (UI string 12512 when
// memory runs out, 59 for a text too long for its length field).
#pragma once

#include <cstdint>

#include "crpmgr.h"
#include "objhand/abspm/spotzones.h"

namespace obj {

inline constexpr char kLinkJump[] = "Jump";
inline constexpr char kLinkInterJump[] = "Inter Corpus Jump";
inline constexpr char kLinkQuery[] = "Query";
inline constexpr char kLinkInterQuery[] = "Inter Corpus Query";
inline constexpr char kLinkNamedPopup[] = "Named Popup";
inline constexpr char kLinkEndNote[] = "End Note";
inline constexpr char kLinkProgram[] = "Program";
inline constexpr char kLinkObject[] = "Object";
inline constexpr char kLinkData[] = "Data";
inline constexpr char kLinkScript[] = "Script";

// The working sizes of data block 1 while a link is edited.
inline constexpr uint16_t kNamedPopupWorkingSize = 17;
inline constexpr uint16_t kDataWorkingSize = 17;
inline constexpr uint16_t kObjectWorkingSize = 18;
inline constexpr uint16_t kProgramWorkingSize = 1025;
inline constexpr uint16_t kScriptWorkingSize = 129;
inline constexpr uint16_t kEndNoteTitleField = 128;
inline constexpr uint16_t kEndNoteTextField = 2048;
inline constexpr uint16_t kEndNoteWorkingSize = 5 + kEndNoteTitleField + kEndNoteTextField;
inline constexpr uint16_t kMaxQueryText = 2048;
// The buffers of an edited link's other corpus path and jump destination
// name, terminator included.
inline constexpr uint16_t kLinkPathSize = 512;
inline constexpr uint16_t kJumpNameSize = 128;

// Fills a fresh zeroed node: shape, rectangle, region, the kind name and
// data block 1 of length bytes behind the node; no data block 2.
void InitZone(SpotZone* zone, uint8_t shape, int16_t left, int16_t top, int16_t right,
              int16_t bottom, HRGN region, const char* kind, uint16_t length);

// "Jump" (destination's compact id), or with otherCorpus "Inter Corpus
// Jump" (corpus id, u16 path length, path, u8 name length, name).
int16_t BuildJumpLink(SpotZone** out, const SpotZone& source, const tagCRPID& destination,
                      const tagCRPID& corpus, const char* path, const char* name, bool otherCorpus);
// "Query" (flags, query), or with otherCorpus "Inter Corpus Query" (corpus
// id, u16 path length, path, u16 query length, query, flags).
int16_t BuildQueryLink(SpotZone** out, const SpotZone& source, const tagCRPID& corpus,
                       const char* path, const char* query, uint16_t queryLength, uint8_t flags,
                       bool otherCorpus);
// Blocks of their working size, holding the source's data of the same kind.
int16_t BuildNamedPopupLink(SpotZone** out, const SpotZone& source, bool working);
int16_t BuildDataLink(SpotZone** out, const SpotZone& source, bool working);
int16_t BuildObjectLink(SpotZone** out, const SpotZone& source, bool working);
// working: the editing form; otherwise the stored form of the source's
// link of the same kind.
int16_t BuildEndNoteLink(SpotZone** out, const SpotZone& source, bool working);
int16_t BuildProgramLink(SpotZone** out, const SpotZone& source, bool working);
int16_t BuildScriptLink(SpotZone** out, const SpotZone& source, bool working);

// The default size of an end note's window, 225 by 150 screen pixels in
// twips (rounded up; 120 pixels per inch without a screen).
void EndNoteDefaultSize(uint16_t* width, uint16_t* height);

// What an edited link holds, read back from a zone's data block 1. Every
// field is read within the block and its buffer; data that does not fit
// (a field past the block's end, a text longer than its buffer, a compact
// id that is not one) counts as no link: the reader answers false with the
// parts all empty. A zone of another kind gives empty parts and true.
struct QueryLinkParts {
  tagCRPID corpus{};  // zero: the spotmap's own corpus
  char path[kLinkPathSize] = {};
  char query[kMaxQueryText + 1] = {};
  uint16_t length = 0;
  uint8_t flags = 0;
};
bool ReadQueryLink(const SpotZone& zone, QueryLinkParts* parts);
struct JumpLinkParts {
  tagCRPID destination{};  // "Jump": a destination of this corpus
  tagCRPID corpus{};       // "Inter Corpus Jump": the other corpus, its path and the name
  char path[kLinkPathSize] = {};
  char name[kJumpNameSize] = {};
};
bool ReadJumpLink(const SpotZone& zone, JumpLinkParts* parts);
// The compact id a zone of kind holds ("Named Popup", "Data", "Object",
// "Jump"), zero for a zone of another kind.
bool ReadTargetLink(const SpotZone& zone, const char* kind, tagCRPID* target);

// Frees a built zone that is not used, leaving the region it shares with
// its source alone.
void DiscardBuiltZone(SpotZone* zone);

// The zones an editor works on and the one selected.
struct ZoneEdit {
  List zones{};
  SpotZone* selected = nullptr;
  bool changed = false;
};
// Puts zone in place of the selected zone (freed, its region now zone's),
// at the head of the list, selected, and marks the edit changed.
void ReplaceSelectedZone(ZoneEdit* edit, SpotZone* zone);

}  // namespace obj
