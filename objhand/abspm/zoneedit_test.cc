/*
 * Checks the zone editor's geometry, order moves and command states, and the readers that take
 * link data out of a zone. The editor tests build a ZoneEdit with NewZone, set its selection by
 * hand and free the whole list at the end. The reader tests use LinkZone and CompactOf to lay out
 * raw data blocks, whole or damaged, in zones that belong to no list and are freed one by one.
 * Larger tests run over tables whose cases name themselves in a failure.
 */
#include "objhand/abspm/zoneedit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace obj {
namespace {

// Appends at the tail, so the list keeps the order of creation. The list holds the zone
// afterwards, and the returned pointer serves for selecting it.
SpotZone* NewZone(ZoneEdit* edit, int16_t l, int16_t t, int16_t r, int16_t b, const char* kind) {
  SpotZone* zone = AllocZone(0);
  InitZone(zone, kZoneRectangle, l, t, r, b, nullptr, kind, 0);
  ListInsert(&edit->zones, edit->zones.tail, &zone->node);
  return zone;
}

std::vector<int16_t> Lefts(const ZoneEdit& edit) {
  std::vector<int16_t> out;
  for (ListNode* n = edit.zones.head; n; n = n->next) {
    // The cast relies on the list node being at the start of SpotZone.
    out.push_back(reinterpret_cast<SpotZone*>(n)->left);
  }
  return out;
}

TEST(ZoneEdit, TheFrameOfAZoneGivesTheHitCodeOfEachBandAndHandle) {
  ZoneEdit edit;
  SpotZone* zone = NewZone(&edit, 10, 10, 50, 40, "");
  // The zone from 10,10 to 50,40 gives a frame from 6,6 to 54,44. Its handle ranges are 6 to 14,
  // 26 to 34 and 46 to 54 across, and 6 to 14, 21 to 29 and 36 to 44 down, both ends included. So
  // 20,6 falls between two top handles and is a move, and 14,14 is the last point of the corner
  // handle.
  const RECT frame = ZoneFrame(*zone);
  EXPECT_EQ(frame.left, 6);
  EXPECT_EQ(frame.bottom, 44);
  struct Case {
    int x, y;
    uint16_t code;
  } const cases[] = {
      {6, 6, kHitTopLeft},   {30, 6, kHitTop},        {54, 44, kHitBottomRight},
      {30, 25, kHitInside},  {6, 25, kHitLeft},       {54, 25, kHitRight},
      {54, 6, kHitTopRight}, {6, 44, kHitBottomLeft}, {30, 44, kHitBottom},
      {20, 6, kHitMove},     {6, 18, kHitMove},       {40, 44, kHitMove},
      {54, 33, kHitMove},    {20, 20, kHitInside},    {5, 6, kHitNone},
      {55, 44, kHitNone},    {30, 45, kHitNone},      {14, 14, kHitTopLeft},
      {15, 15, kHitInside},  // just inside both bands
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitTestFrame(frame, c.x, c.y), c.code) << c.x << "," << c.y;
  }
  FreeZoneList(&edit.zones);
}

TEST(ZoneEdit, HandlesAreEightSquaresAroundTheFrameWithoutTheCentre) {
  RECT squares[8];
  HandleSquares(RECT{6, 6, 54, 44}, 8, squares);
  // The middle squares start at 6 + (48 - 8) / 2 = 26 across and 6 + (38 - 8) / 2 = 21 down, the
  // same places where the hit test finds the middle handles.
  const RECT expected[8] = {{6, 6, 14, 14},   {26, 6, 34, 14}, {46, 6, 54, 14},  {6, 21, 14, 29},
                            {46, 21, 54, 29}, {6, 36, 14, 44}, {26, 36, 34, 44}, {46, 36, 54, 44}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(squares[i].left, expected[i].left) << i;
    EXPECT_EQ(squares[i].top, expected[i].top) << i;
    EXPECT_EQ(squares[i].right, expected[i].right) << i;
    EXPECT_EQ(squares[i].bottom, expected[i].bottom) << i;
  }
}

TEST(ZoneEdit, DragStepsMoveOrSizeAndTheReleaseNormalises) {
  RECT rect{10, 10, 50, 40};
  POINT anchor{30, 25};
  // From the anchor 30,25 to 35,20 is 5 right and 5 up, so every edge shifts by that and the size
  // stays 40 by 30.
  TrackRectangle(&rect, kHitMove, 35, 20, &anchor);
  EXPECT_EQ(rect.left, 15);
  EXPECT_EQ(rect.top, 5);
  EXPECT_EQ(rect.right, 55);
  EXPECT_EQ(rect.bottom, 35);
  EXPECT_EQ(anchor.x, 35);
  EXPECT_EQ(anchor.y, 20);
  // The top-left handle dragged across the opposite corner.
  TrackRectangle(&rect, kHitTopLeft, 70, 60, &anchor);
  EXPECT_EQ(rect.left, 70);
  EXPECT_EQ(rect.top, 60);
  EXPECT_EQ(anchor.x, 35) << "sizing keeps the anchor";
  // Left 70 is now beyond right 55, and top 60 beyond bottom 35; normalising swaps both pairs.
  const RECT n = NormalizeRectangle(rect);
  EXPECT_EQ(n.left, 55);
  EXPECT_EQ(n.top, 35);
  EXPECT_EQ(n.right, 70);
  EXPECT_EQ(n.bottom, 60);
  // One edge only.
  RECT edge{10, 10, 50, 40};
  // The y of 99 must be ignored, as the mode names only the right edge. That edge ends left of the
  // left one, since a drag step does not normalise.
  TrackRectangle(&edge, kHitRight, 5, 99, &anchor);
  EXPECT_EQ(edge.right, 5);
  EXPECT_EQ(edge.bottom, 40);
}

TEST(ZoneEdit, OrderMovesPutTheSelectedZoneWhereEachSaysOrDoNothing) {
  ZoneEdit edit;
  // The left coordinate serves as each zone's name, so Lefts shows the order directly.
  NewZone(&edit, 1, 0, 0, 0, "");
  SpotZone* b = NewZone(&edit, 2, 0, 0, 0, "");
  NewZone(&edit, 3, 0, 0, 0, "");
  NewZone(&edit, 4, 0, 0, 0, "");
  EXPECT_FALSE(MoveZoneFirst(&edit)) << "nothing selected";
  edit.selected = b;
  EXPECT_TRUE(MoveZoneLater(&edit));
  EXPECT_EQ(Lefts(edit), (std::vector<int16_t>{1, 3, 2, 4}));
  EXPECT_TRUE(edit.changed);
  EXPECT_TRUE(MoveZoneLast(&edit));
  EXPECT_EQ(Lefts(edit), (std::vector<int16_t>{1, 3, 4, 2}));
  // The zone is already at the tail, so both moves towards the end must refuse.
  EXPECT_FALSE(MoveZoneLast(&edit));
  EXPECT_FALSE(MoveZoneLater(&edit));
  EXPECT_TRUE(MoveZoneEarlier(&edit));
  EXPECT_EQ(Lefts(edit), (std::vector<int16_t>{1, 3, 2, 4}));
  EXPECT_TRUE(MoveZoneEarlier(&edit));
  // The first step back gives 1, 2, 3, 4. The second starts from the second place, where no zone
  // lies two places back, and must reach the head.
  EXPECT_TRUE(MoveZoneEarlier(&edit));
  EXPECT_EQ(Lefts(edit), (std::vector<int16_t>{2, 1, 3, 4}));
  EXPECT_FALSE(MoveZoneEarlier(&edit));
  EXPECT_FALSE(MoveZoneFirst(&edit));
  edit.selected = reinterpret_cast<SpotZone*>(edit.zones.tail);
  EXPECT_TRUE(MoveZoneFirst(&edit));
  EXPECT_EQ(Lefts(edit), (std::vector<int16_t>{4, 2, 1, 3}));
  // Lefts follows only the next pointers, so this looks at a prev pointer as well.
  EXPECT_EQ(reinterpret_cast<SpotZone*>(edit.zones.tail->prev)->left, 1) << "links both ways";
  FreeZoneList(&edit.zones);
}

TEST(ZoneEdit, CommandStatesFollowTheSelectionToolLinkKindAndChanges) {
  ZoneEdit edit;
  // The odd capitals check that link kinds are compared without regard to case. With just two
  // zones, the head has only a later neighbour and the tail only an earlier one.
  SpotZone* head = NewZone(&edit, 1, 0, 0, 0, "inter corpus QUERY");
  SpotZone* tail = NewZone(&edit, 2, 0, 0, 0, "Jump");
  struct Case {
    const char* what;
    SpotZone* selected;
    bool changed;
    int16_t tool, kind;
    uint16_t command;
    bool handled, enabled, hasCheck, checked;
  } const cases[] = {
      {"save unchanged", nullptr, false, 0, 0, kCmdSave, true, false, false, false},
      {"save changed", nullptr, true, 0, 0, kCmdSave, true, true, false, false},
      {"delete without zone", nullptr, false, 0, 0, kCmdDelete, true, false, false, false},
      {"delete", head, false, 0, 0, kCmdDelete, true, true, false, false},
      {"select tool", nullptr, false, 0, 0, kCmdSelect, true, true, true, true},
      {"rectangle not chosen", nullptr, false, 0, 0, kCmdRectangle, true, true, true, false},
      {"ellipse", nullptr, false, 4, 0, kCmdEllipse, true, true, true, true},
      {"query of any case", head, false, 0, 0, kCmdQueryLink, true, true, true, true},
      {"query mark without zone", nullptr, false, 0, 0, kCmdQueryLink, true, true, true, false},
      {"jump", tail, false, 0, 0, kCmdJumpLink, true, true, true, true},
      {"first on the head", head, false, 0, 0, kCmdMoveFirst, true, false, false, false},
      {"earlier on the head", head, false, 0, 0, kCmdMoveEarlier, true, false, false, false},
      {"later on the head", head, false, 0, 0, kCmdMoveLater, true, true, false, false},
      {"last on the tail", tail, false, 0, 0, kCmdMoveLast, true, false, false, false},
      {"first on the tail", tail, false, 0, 0, kCmdMoveFirst, true, true, false, false},
      {"named popup never", head, false, 0, 0, kCmdNamedPopupLink, true, false, true, false},
      {"end note never", head, false, 0, 0, kCmdEndNoteLink, true, false, true, false},
      {"script never", head, false, 0, 0, kCmdScriptLink, true, false, true, false},
      {"jump kind", nullptr, false, 2, 0, 20040, true, true, true, true},
      {"named popup kind", nullptr, false, 2, 1, 20041, true, false, true, true},
      {"end note kind", nullptr, false, 2, 0, 20042, true, false, true, false},
      {"object kind", nullptr, false, 2, 6, 20046, true, true, true, true},
      {"script kind", nullptr, false, 2, 7, 20047, true, false, true, true},
      {"close left alone", head, true, 0, 0, kCmdClose, false, false, false, false},
      {"version left alone", head, true, 0, 0, kCmdVersion, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Only the selection and the changed flag vary; the list stays the same, so the cases do not
    // depend on their order.
    edit.selected = c.selected;
    edit.changed = c.changed;
    const CommandState s = EditorCommandState(edit, c.tool, c.kind, c.command);
    EXPECT_EQ(s.handled, c.handled) << c.what;
    EXPECT_EQ(s.enabled, c.enabled) << c.what;
    EXPECT_EQ(s.hasCheck, c.hasCheck) << c.what;
    EXPECT_EQ(s.checked, c.checked) << c.what;
  }
  FreeZoneList(&edit.zones);
}

// A zone of kind whose data block 1 holds bytes.
SpotZone* LinkZone(const char* kind, const std::string& bytes) {
  SpotZone* zone = AllocZone(bytes.size());
  // The zone is set up with a length but no source data; the bytes are copied in afterwards.
  InitZone(zone, kZoneRectangle, 0, 0, 10, 10, nullptr, kind, static_cast<uint16_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(zone->Data(), bytes.data(), bytes.size());
  return zone;
}

std::string CompactOf(const tagCRPID& id) {
  unsigned char buffer[CRP_COMPACTID_MAX + 1];
  // The call returns the position just past the last byte written, so the difference is the
  // length. Passing it explicitly keeps zero bytes inside the id.
  return std::string(reinterpret_cast<char*>(buffer),
                     static_cast<size_t>(CRP_COMPRESSID(buffer, &id) - buffer));
}

TEST(ZoneEdit, LinkReadersTakeEachFieldWithinItsBlockOrCountTheLinkAsNone) {
  const tagCRPID corpus{{7, 0, 0, 1}};
  // An inter corpus query is laid out as compact id, two-byte path length with the low byte first,
  // path, two-byte query length, query and a flags byte. A jump has the same start, then a
  // one-byte name length and the name. A plain query is a flags byte followed by text to the end
  // of the block. Literals with zero bytes need their explicit lengths, or the string would stop
  // at the first zero. In the overlong path case the bytes 0 and 2 mean 512, and the block does
  // hold that many, so the refusal comes from the path's size alone.
  const std::string id = CompactOf(corpus);
  struct Case {
    const char* what;
    const char* kind;
    std::string bytes;
    bool ok;
    std::string path, text;  // the query or the name
    uint8_t flags;
  } const cases[] = {
      {"inter corpus query", "Inter Corpus Query",
       id + std::string("\x04\0/a.c\x03\0fox\x09", 2 + 4 + 2 + 3 + 1), true, "/a.c", "fox", 9},
      {"query length past the block", "inter corpus query",
       id + std::string("\x04\0/a.c\x09\0fox\x09", 2 + 4 + 2 + 3 + 1), false, "", "", 0},
      {"no flags byte", "Inter Corpus Query", id + std::string("\0\0\0\0", 4), false, "", "", 0},
      {"a path longer than its buffer", "Inter Corpus Query",
       id + std::string("\0\x02", 2) + std::string(512, 'p') + std::string("\0\0\x01", 3), false,
       "", "", 0},
      {"a compact id cut short", "Inter Corpus Query", "\x11\x02\x02", false, "", "", 0},
      {"an empty block", "Inter Corpus Query", "", false, "", "", 0},
      {"a plain query", "Query", std::string("\x05") + std::string(300, 'q'), true, "",
       std::string(300, 'q'), 5},
      {"inter corpus jump", "Inter Corpus Jump", id + std::string("\x02\0/b\x03top", 2 + 2 + 1 + 3),
       true, "/b", "top", 0},
      {"name past the block", "Inter Corpus Jump",
       id + std::string("\x02\0/b\x09top", 2 + 2 + 1 + 3), false, "", "", 0},
      {"another kind", "Program", "calc", true, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpotZone* zone = LinkZone(c.kind, c.bytes);
    // Both jump spellings contain these letters and no other kind in the table does, so this picks
    // the reader.
    if (std::string(c.kind).find("ump") != std::string::npos) {
      JumpLinkParts parts;
      EXPECT_EQ(ReadJumpLink(*zone, &parts), c.ok);
      EXPECT_EQ(parts.path, c.path);
      EXPECT_EQ(parts.name, c.text);
      // A refused link must not leave the corpus id in the result, even when the id itself was
      // readable and only a later field ran past the block.
      EXPECT_EQ(std::memcmp(&parts.corpus, &corpus, sizeof corpus) == 0, c.ok);
    } else {
      QueryLinkParts parts;
      EXPECT_EQ(ReadQueryLink(*zone, &parts), c.ok);
      EXPECT_EQ(parts.path, c.path);
      // The query is a pointer with a length, so it is compared by length and not as terminated
      // text.
      EXPECT_EQ(std::string(parts.query, parts.length), c.text);
      EXPECT_EQ(parts.flags, c.flags);
    }
    FreeZone(zone);
  }
  // Targets: a compact id of the kind, or nothing.
  tagCRPID target{};
  SpotZone* data = LinkZone("data", id);
  EXPECT_TRUE(ReadTargetLink(*data, kLinkData, &target));
  EXPECT_EQ(std::memcmp(&target, &corpus, sizeof corpus), 0);
  // Target still holds the corpus id from the call above, so the next check shows that a zone of
  // another kind succeeds but clears it.
  EXPECT_TRUE(ReadTargetLink(*data, kLinkObject, &target)) << "another kind";
  EXPECT_EQ(CompactOf(target), CompactOf(tagCRPID{}));
  FreeZone(data);
  // The kind matches here, so the refusal comes from the bytes, which do not form a whole compact
  // id.
  SpotZone* bad = LinkZone("Data", "\x12\x02");
  EXPECT_FALSE(ReadTargetLink(*bad, kLinkData, &target));
  FreeZone(bad);
}

}  // namespace
}  // namespace obj
