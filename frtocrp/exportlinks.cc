// The first link exporter: every link goes out whole as TFX_CRPLINK, with
// its style's name (or its kind name) as the length's text, so that a
// writer that keeps link records loses nothing; notes and the fields of
// popup text are not taken.
//
// What it must become: each kind its own token and payload ("Jump" and
// "Inter Corpus Jump" TF_JUMP_LINK, the query kinds TF_QUERY_LINK with the
// stored query decoded, "Popup" and notes their text replayed between
// TF_POPUP_LINK or TF_NOTE and TF_START_LINK_TEXT or TF_END_NOTE, the
// object, program, data, script, end-note, named-popup, command and web
// kinds their tokens), with every read inside data block 1 bounded by its
// length, and the popup's first field taken as its field.
#include "frtocrp/exportlinks.h"

#include <cstring>

#include "frtocrp/frcrp.h"

namespace flt {

void ExportLink(FrCrp* reader, const tagCRPLINKA* link, const tagCRPID* style) {
  char name[CRP_NAME_SIZE] = {};
  if (!style || CRP_GETLINKSTYLENAMEA(reader->Corpus(), style, name) != 0) {
    memcpy(name, link->type, sizeof name);
    name[sizeof name - 1] = '\0';
  }
  reader->Write(TFX_CRPLINK, link, reinterpret_cast<uintptr_t>(name));
}

void ExportNote(FrCrp*, const tagCRPLINKA*) {}

bool ExportNestedField(FrCrp*, uintptr_t, const tagCRPID*) { return false; }

}  // namespace flt
