// The paragraph styles, highlighters and character styles of a corpus, and
// the listing of every kind of named item (corpusstyles.cc).
//
// Needs of the corpus: its changes and main transactions, items, language
// module, text field id and revision, the write check and definition locks;
// styles are kept by the resources, highlighters by the field definitions,
// and the listings come from the fields, levels, resources and headings.
#pragma once

#include <cstdint>

#include "arbor_types.h"

class CBResource;
class CCorpus;
struct tagCRPCHARA;
struct tagCRPPARA;
struct tagCRPSTYLE;

// The corpus owns one and hands it itself at construction; it lives and
// dies with the corpus.
class CCorpusStyles {
 public:
  explicit CCorpusStyles(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusStyles(const CCorpusStyles&) = delete;
  CCorpusStyles& operator=(const CCorpusStyles&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // Called once per listed name; 0 ends the listing (as the field
  // listings' callback).
  using FIELDLISTPROC = uint16_t (*)(intptr_t user, uint16_t flags, const char* text);

  // A paragraph style is a resource of kind 2 with the empty type whose data
  // is the style block of its three formats (formats.h). The character
  // styles of style kind 1 are highlighters, field definitions of class 3
  // (type 1, flags 5, attribute 0) whose format container holds the stored
  // character format; the other style kinds keep the stored character
  // format as the data of a resource of kind 3 (style kind 2) or 4 (every
  // other kind), the empty type.
  enum : uint16_t {
    kResourceParaStyle = 2,
    kResourceCharStyle = 3,
    kResourceOtherStyle = 4,
  };
  // The resource kind that keeps styles of a style kind other than 1.
  static uint16_t StyleResourceKind(uint16_t styleKind);

  // The paragraph-style entry points' work, inside their frame. Adding and
  // writing apply the write check of formats.h, reading the read check
  // (code 1, message 1004); a stored block shorter than 262 bytes is code 1,
  // message 1001. Code 4, message 4117 for a name in use; 5/4120 for no
  // style of the name, 5/4121 for no resource of the id (whose kind is not
  // looked at). Rewriting locks the resource's id first, as every change to
  // a stored resource does. Names handed back hold 127 characters at most
  // (buffers of 128 bytes).
  void AddParaStyle(const char* name, const tagCRPSTYLE* style, const tagCRPPARA* para,
                    const tagCRPCHARA* chara, tagCRPID* idOut, uint32_t* revisionOut);
  void ReadParaStyleByName(const char* name, tagCRPID* idOut, tagCRPSTYLE* styleOut,
                           tagCRPPARA* paraOut, tagCRPCHARA* charaOut, uint32_t* revisionOut);
  void ReadParaStyle(const tagCRPID* id, char* nameOut, tagCRPSTYLE* styleOut, tagCRPPARA* paraOut,
                     tagCRPCHARA* charaOut, uint32_t* revisionOut);
  void WriteParaStyle(const tagCRPID* id, const tagCRPSTYLE* style, const tagCRPPARA* para,
                      const tagCRPCHARA* chara, uint32_t* revisionOut);

  // The highlighter and style entry points' work. Only the character
  // format's size word is checked (60; else code 1, message 1004). Errors
  // name the highlighter class (kind 1) or a resource (other kinds): 4/4117
  // for a name used within the family, 5/4120 for no definition of the
  // name, 5/4121 for none of the id; 1/1001 for a resource holding fewer
  // than 51 bytes. Reading by id does not look at the definition's class or
  // the resource's kind.
  void AddStyle(uint16_t styleKind, const char* name, const tagCRPCHARA* chara, tagCRPID* idOut,
                uint32_t* revisionOut);
  void ReadStyleByName(uint16_t styleKind, const char* name, tagCRPID* idOut, tagCRPCHARA* charaOut,
                       uint32_t* revisionOut);
  void ReadStyle(uint16_t styleKind, const tagCRPID* id, char* nameOut, tagCRPCHARA* charaOut,
                 uint32_t* revisionOut);
  void WriteStyle(uint16_t styleKind, const tagCRPID* id, const tagCRPCHARA* chara,
                  uint32_t* revisionOut);

  // Lists the named items of `kind` (SRV_ITER_* of absrv4sb.h) through the
  // list member that keeps them, passing on `start` (null or empty with a
  // backward walk: from the end), `pattern` ("*" or null: everything),
  // `count` and `direction`. Returns the list member's result: 0, or 2 with
  // message 1007 in the error buffer when nothing was listed. A field or
  // highlighter `name` that does not exist: code 5, message 4120; an
  // unknown kind or a malformed property name: code 1, message 1004.
  // The child headings of the heading a path names (`name`; a path naming
  // no heading: code 1, message 1004), or, with a pattern other than "*",
  // the headings of level `name` matching the pattern as a heading path, go
  // to the heading listings; paths are cut to 767 characters.
  uint16_t Iterate(uint16_t kind, const char* name, const char* pattern, const char* start,
                   uint16_t count, int16_t direction, FIELDLISTPROC callback, intptr_t data,
                   char* errorBuffer);

 private:
  // The resource of the id through the item cache into `out` (bound to the
  // changes transaction); code 5, message 4121 naming a resource when none.
  void _StyleResourceGet(const tagCRPID* id, CBResource& out);
  // A new style resource of the kind, the empty type and the name whose
  // data are the bytes given, stored plain.
  void _StyleResourceAdd(uint16_t kind, const char* name, const void* data, uint16_t length,
                         tagCRPID* idOut);
  // Reads a style kept as a resource: exactly `length` bytes of its data
  // (fewer: code 1, message 1001).
  void _StyleResourceRead(const tagCRPID* id, void* out, uint16_t length);
  // Replaces a style resource's data (partition "Resource") under a lock
  // of its id: a paragraph style's, or one of the styles of kinds 3 and 4
  // (any other resource: code 5, message 4121, its data kept).
  void _StyleResourceWrite(const tagCRPID* id, bool paragraph, const void* data, uint16_t length);

  CCorpus& m_corpus;
};
