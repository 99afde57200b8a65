// The spotmap editor's commands that change the spotmap: save, delete a
// zone, reorder zones, and give the selected zone a link through the link
// dialogs (dialogs.h). Each works on the editor's state; the link edits and
// the order moves do nothing without a selected zone.
#pragma once

#include <cstdint>

#include "objhand/abspm/editor.h"

namespace obj {

// Puts the editor's zones into the spotmap and writes them into its corpus
// object (opened in mode 3). Nothing to save is success. The corpus is
// checked first: a corpus that cannot be changed, or a failed write, shows
// UI string 10 with the error text, keeps the editor's changes and leaves
// the spotmap's own zones as they were. true on success.
bool SaveSpotmap(SpotmapEditor* editor);
// Asks (UI string 11) and deletes the selected zone on Yes.
void DeleteSelectedZone(SpotmapEditor* editor);

// The link edits: each opens its dialog over the palette and, when the
// dialog accepts, puts a zone with the new link in place of the selected
// one (at the head of the list). A cancelled dialog changes nothing.
void EditQueryLink(SpotmapEditor* editor);
void EditJumpLink(SpotmapEditor* editor);
void EditDataLink(SpotmapEditor* editor);
void EditObjectLink(SpotmapEditor* editor);
void EditProgramLink(SpotmapEditor* editor);
// The link editor that follows the drawing of a zone with the link kind
// index: jump, query, data, program and object; the kinds the editor does
// not offer leave the zone's link empty; an index outside 0 to 7 names the
// link with UI string 15.
void RunLinkEditor(SpotmapEditor* editor, int16_t index);

}  // namespace obj
