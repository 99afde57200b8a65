// Paragraph styles, highlighters and character-format styles, and the
// listing of every kind of named item.
//
// A paragraph style is a resource of kind 2 with the empty type; its data is
// the 262-byte style block of its three formats. Highlighters (style kind 1)
// are field definitions of class 3 whose format container holds the stored
// character format; the styles of the other style kinds keep the stored
// character format as the data of a resource of kind 3 or 4. Styles kept as
// resources are read and rewritten as plain containers of the "Resource"
// partition; rewriting one locks its id in the corpus lock file first, as
// every change to a stored resource or definition does.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/lockitems.h"
#include "server4/objects/objecterrors.h"
#include "server4/objects/resource.h"
#include "server4/service/corpus.h"
#include "server4/service/formats.h"
#include "server4/service/object.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/vpage.h"
#include "shared/boundedtext.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

// The header promises names of at most 127 characters in buffers of 128 bytes, so one byte is kept
// back for the terminating zero.
constexpr size_t kShownNameMax = SRV_NAME_SIZE - 1;  // names handed back
// A highlighter's definition: words indexed with it, transparent to the
// field around it.
constexpr uint16_t kHighlighterFlags = SRV_FIELDFLAG_WORDS | SRV_FIELDFLAG_TRANSPARENT;

const char* WordResource() { return GetCommonLanguageString(kMsgWordResource); }

using ClassWord = CCorpus::ClassWord;

// Formats all four parts of the id into the text, so the id must already have been proved
// non-null; the members here call NeedId, directly or through _StyleResourceGet, before they can
// reach this. The false leaves out the run-time library's last error, which only the lookup in
// ReadStyleByName adds.
[[noreturn]] void ThrowNoId(uint16_t place, const char* word, const tagCRPID* id) {
  CException::Throw(5, false, place, kMsgNoSuchDefinition, word, id->part[0], id->part[1],
                    id->part[2], id->part[3]);
}

// A null id is a caller's fault, answered like a bad record.
void NeedId(const tagCRPID* id) {
  if (id == nullptr) CException::Throw(1, false, kPlaceStyleArgument, kMsgInvalidHandle);
}

// Fixes the place code, so that adding, reading and writing a style report a wrong size word
// alike. The leading :: reaches the two-argument check of formats.h, which this one-argument
// function would otherwise hide.
void CheckCharSize(const tagCRPCHARA* chara) { ::CheckCharSize(chara, kPlaceStyleFormatSize); }

}  // namespace

// Style kinds are not validated here: 2 gives resource kind 3, and any other number, say 7, gives
// 4. Highlighters must be branched off by the caller first, since style kind 1 would also come out
// as 4 although no resource holds it.
uint16_t CCorpusStyles::StyleResourceKind(uint16_t styleKind) {
  return styleKind == SRV_STYLE_CHARSTYLE ? kResourceCharStyle : kResourceOtherStyle;
}

// --- Styles kept as resources -----------------------------------------------------------

void CCorpusStyles::_StyleResourceGet(const tagCRPID* id, CBResource& out) {
  CCorpus& corpus = GetCorpus();
  NeedId(id);
  CACurrentCorpusItems current(corpus.GetItems());
  out.SetOwner(corpus.GetChangesTransaction());
  // The id is the key of the lookup below, so it has to be set before RetrieveFast. The kind of
  // what is found is not compared with anything; a caller that cares tests m_kind itself, as
  // _StyleResourceWrite does.
  out.m_id = *id;
  if (!out.RetrieveFast(corpus.GetItems(), 0)) ThrowNoId(kPlaceStyleNoId, WordResource(), id);
}

// The empty type given here must stay the same as the one used by the lookups by name and by the
// style listings in Iterate; a style added under another type would be found by neither. The
// caller has already opened the sub-transactions that cover the addition.
void CCorpusStyles::_StyleResourceAdd(uint16_t kind, const char* name, const void* data,
                                      uint16_t length, tagCRPID* idOut) {
  CCorpus& corpus = GetCorpus();
  // Stored plain: the data is the container's bytes as they are.
  corpus.Resources().AddResource("", name, kind, data, length, nullptr, idOut);
}

void CCorpusStyles::_StyleResourceRead(const tagCRPID* id, void* out, uint16_t length) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBResource resource(corpus.GetChangesTransaction());
  // The item is fetched before its data because its flag decides how they must be read. An unknown
  // id ends here with code 5, before anything is put into the output.
  _StyleResourceGet(id, resource);
  uint32_t read = 0;
  if (resource.m_shortValue & CResourceItem::kFlagCompressed) {
    // Stored through a compressing stream (not by these members): read
    // as the stream gives it.
    corpus.Resources().ReadResource(id, out, length, &read);
  } else {
    read = corpus.GetItems()->_SimpleContainerRead(id, static_cast<unsigned char*>(out), length);
  }
  // A style is taken whole or not at all: 200 bytes where 262 are wanted is an error, even though
  // the buffer is partly filled by then. Callers convert the buffer only after this returns, so
  // their format structures keep their old contents.
  if (read < length) CException::Throw(1, false, kPlaceStyleShort, kMsgStyleBlockShort);
}

void CCorpusStyles::_StyleResourceWrite(const tagCRPID* id, bool paragraph, const void* data,
                                        uint16_t length) {
  CCorpus& corpus = GetCorpus();
  NeedId(id);
  CACurrentCorpusItems current(corpus.GetItems());
  CBResource resource(corpus.GetChangesTransaction());
  // Only the id is filled in at this point, because the lock is taken on the id alone; the rest of
  // the item is loaded once the lock is held.
  resource.m_id = *id;
  const uint16_t mode = kLockResource;
  const CCorpusItem* locked = &resource;
  // Locking comes before reading so that the kind, flag and size examined below belong to the item
  // as it stands under the lock. Read first, they could be changed by another writer between the
  // check and the write.
  corpus.LockDefinitions(&mode, &locked, 1);
  _StyleResourceGet(id, resource);
  // Reads take any resource by id; a write into an object, a property or a
  // style of the other family would replace data that are no such style.
  const bool ofFamily = paragraph ? resource.m_kind == kResourceParaStyle
                                  : resource.m_kind == kResourceCharStyle ||
                                        resource.m_kind == kResourceOtherStyle;
  // Answered with the same text as an unknown id but with a place code of its own. It is thrown
  // before the sub-transaction opens, so the resource keeps its data.
  if (!ofFamily) ThrowNoId(kPlaceStyleNotOfFamily, WordResource(), id);
  // The data and the item that describes them change together or not at all.
  CASubTransaction both(corpus.GetChangesTransaction());
  corpus.GetItems()->_SimpleContainerWrite(id, static_cast<const unsigned char*>(data), length,
                                           kPartResource);
  // The data are plain now: the item says so, with their size.
  if ((resource.m_shortValue & CResourceItem::kFlagCompressed) || resource.m_value != length) {
    // The item may have been found outside the changes transaction. It is then copied there first,
    // so that the update below changes an item which that transaction holds. A style already plain
    // and of the same length skips all this, as only its data change.
    if (resource.GetFoundIn() != corpus.GetChangesTransaction())
      resource.CopyToTransaction(corpus.GetChangesTransaction(), 2);
    resource.SetOwner(corpus.GetChangesTransaction());
    // Clears the one flag and keeps the other bits. The complement is computed as an int, hence
    // the cast back to 16 bits.
    resource.m_shortValue = static_cast<uint16_t>(resource.m_shortValue &
                                                  ~CResourceItem::kFlagCompressed);
    // m_value holds the length of the data: 262 after a paragraph style is written, 51 after a
    // character format.
    resource.m_value = length;
    resource.Update(2);
  }
  both.Commit();
}

// --- Paragraph styles -------------------------------------------------------------------

void CCorpusStyles::AddParaStyle(const char* name, const tagCRPSTYLE* style, const tagCRPPARA* para,
                                 const tagCRPCHARA* chara, tagCRPID* idOut, uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  corpus.PrepareWriteOperation();
  // Two nested sub-transactions, the main one outside and the changes one inside; they are
  // committed in the reverse order at the end, and an exception in between reaches neither Commit.
  CASubTransaction outer(corpus.GetMainTransaction());
  CASubTransaction inner(corpus.GetChangesTransaction());
  // Has to pass before the three pointers are dereferenced for the conversion below.
  CheckFormatsForWrite(style, para, chara);
  uint8_t block[kStyleBlockSize];
  FormatsToStyleBlock(*style, *para, *chara, block);
  _StyleResourceAdd(kResourceParaStyle, name, block, kStyleBlockSize, idOut);
  // The revision is fetched before the commits, so a failure here still leaves the new style
  // uncommitted.
  corpus.GetRevision(revisionOut);
  inner.Commit();
  outer.Commit();
}

void CCorpusStyles::ReadParaStyleByName(const char* name, tagCRPID* idOut, tagCRPSTYLE* styleOut,
                                        tagCRPPARA* paraOut, tagCRPCHARA* charaOut,
                                        uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  tagCRPID id{};
  if (!corpus.Resources()._ResourceIDGet("", name, kResourceParaStyle, &id)) {
    // A null name is shown as an empty one, because the message text needs a string to print.
    CException::Throw(5, false, kPlaceParaStyleNoName, kMsgNoSuchName, WordResource(),
                      name ? name : "");
  }
  // The id is handed back before the formats are checked, so a caller whose structures are
  // refused, or whose style block is too short, still learns which style has the name.
  if (idOut) *idOut = id;
  CheckFormatsForRead(styleOut, paraOut, charaOut);
  uint8_t block[kStyleBlockSize] = {};
  _StyleResourceRead(&id, block, kStyleBlockSize);
  StyleBlockToFormats(block, *styleOut, *paraOut, *charaOut);
  corpus.GetRevision(revisionOut);
}

// Finds the style by id without looking at its kind. The id of a character style therefore gets as
// far as the data, where its 51 bytes fall short of 262 and code 1 is thrown; by then the name has
// already been handed back.
void CCorpusStyles::ReadParaStyle(const tagCRPID* id, char* nameOut, tagCRPSTYLE* styleOut,
                                  tagCRPPARA* paraOut, tagCRPCHARA* charaOut,
                                  uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBResource resource(corpus.GetChangesTransaction());
  _StyleResourceGet(id, resource);
  if (nameOut) CopyCut(nameOut, resource.GetName(corpus.GetLanguageInfo()), kShownNameMax);
  CheckFormatsForRead(styleOut, paraOut, charaOut);
  uint8_t block[kStyleBlockSize] = {};
  _StyleResourceRead(id, block, kStyleBlockSize);
  StyleBlockToFormats(block, *styleOut, *paraOut, *charaOut);
  corpus.GetRevision(revisionOut);
}

void CCorpusStyles::WriteParaStyle(const tagCRPID* id, const tagCRPSTYLE* style,
                                   const tagCRPPARA* para, const tagCRPCHARA* chara,
                                   uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  NeedId(id);
  corpus.PrepareWriteOperation();
  CheckFormatsForWrite(style, para, chara);
  uint8_t block[kStyleBlockSize];
  FormatsToStyleBlock(*style, *para, *chara, block);
  // The flag true admits resources of kind 2 only. The lock, and the sub-transaction that joins
  // the data with their item, are opened inside this call.
  _StyleResourceWrite(id, true, block, kStyleBlockSize);
  corpus.GetRevision(revisionOut);
}

// --- Highlighters and styles ------------------------------------------------------------

void CCorpusStyles::AddStyle(uint16_t styleKind, const char* name, const tagCRPCHARA* chara,
                             tagCRPID* idOut, uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  corpus.PrepareWriteOperation();
  CASubTransaction outer(corpus.GetMainTransaction());
  CASubTransaction inner(corpus.GetChangesTransaction());
  CheckCharSize(chara);
  uint8_t stored[kAifCharSize];
  // Converted ahead of the branch, since highlighters and resource styles store the same bytes and
  // differ only in where these are kept.
  SrvCharToStored(*chara, stored);
  if (styleKind == SRV_STYLE_HIGHLIGHTER) {
    // A highlighter is created as a text field definition of its own class with attribute 0, and
    // the converted format goes into its format container. That class is also what the lookups by
    // name and the listing search for.
    corpus.Fields()._FieldCreate(name, CCorpus::kFieldClassHighlighter, kFieldText,
                                 kHighlighterFlags, 0, nullptr, idOut, stored, kAifCharSize);
  } else {
    _StyleResourceAdd(StyleResourceKind(styleKind), name, stored, kAifCharSize, idOut);
  }
  corpus.GetRevision(revisionOut);
  inner.Commit();
  outer.Commit();
}

void CCorpusStyles::ReadStyleByName(uint16_t styleKind, const char* name, tagCRPID* idOut,
                                    tagCRPCHARA* charaOut, uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  // The size word is checked on reading too, so the caller must set it in the output structure
  // before the call; it is input here, not a result.
  CheckCharSize(charaOut);
  uint8_t stored[kAifCharSize] = {};
  tagCRPID id{};
  if (styleKind == SRV_STYLE_HIGHLIGHTER) {
    if (!corpus.Fields()._FieldIDGet(name, CCorpus::kFieldClassHighlighter, &id)) {
      CException::Throw(5, false, kPlaceStyleNoName, kMsgNoSuchName,
                        ClassWord(CCorpus::kFieldClassHighlighter).text, name ? name : "");
    }
    if (idOut) *idOut = id;
    // The null arguments skip the parts of the definition that are not wanted; only the stored
    // character format is fetched.
    corpus.Fields()._FieldInfo(&id, nullptr, nullptr, nullptr, stored, kAifCharSize);
  } else {
    // Found by name, then read whole by id; either failing is answered
    // alike, the text carrying the run-time library's last error too.
    CACurrentCorpusItems current(corpus.GetItems());
    CBResource resource(corpus.GetChangesTransaction());
    bool found =
        corpus.Resources()._ResourceIDGet("", name, StyleResourceKind(styleKind), &id) != 0;
    if (found) {
      resource.m_id = id;
      // A name can lead to an id whose item is then not retrieved. That case clears found again
      // and ends in the same error as an unknown name.
      found = resource.RetrieveFast(corpus.GetItems(), 0) != 0;
    }
    if (!found) {
      CException::Throw(5, true, kPlaceStyleNoName, kMsgNoSuchName, WordResource(),
                        name ? name : "");
    }
    if (idOut) *idOut = id;
    _StyleResourceRead(&id, stored, kAifCharSize);
  }
  StoredToSrvChar(stored, *charaOut);
  corpus.GetRevision(revisionOut);
}

void CCorpusStyles::ReadStyle(uint16_t styleKind, const tagCRPID* id, char* nameOut,
                              tagCRPCHARA* charaOut, uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  NeedId(id);
  CheckCharSize(charaOut);
  uint8_t stored[kAifCharSize] = {};
  if (styleKind == SRV_STYLE_HIGHLIGHTER) {
    // The definition's class is not looked at.
    if (!corpus.Fields()._FieldNameGet(id, nameOut, nullptr)) {
      ThrowNoId(kPlaceStyleNoId, ClassWord(CCorpus::kFieldClassHighlighter).text, id);
    }
    corpus.Fields()._FieldInfo(id, nullptr, nullptr, nullptr, stored, kAifCharSize);
  } else {
    // Nor is the resource's kind: any style kept as a resource reads.
    CACurrentCorpusItems current(corpus.GetItems());
    CBResource resource(corpus.GetChangesTransaction());
    _StyleResourceGet(id, resource);
    // The name is handed back before the data are read, so it is already filled in when a resource
    // with too few bytes makes the next call throw.
    if (nameOut) CopyCut(nameOut, resource.GetName(corpus.GetLanguageInfo()), kShownNameMax);
    _StyleResourceRead(id, stored, kAifCharSize);
  }
  StoredToSrvChar(stored, *charaOut);
  corpus.GetRevision(revisionOut);
}

void CCorpusStyles::WriteStyle(uint16_t styleKind, const tagCRPID* id, const tagCRPCHARA* chara,
                               uint32_t* revisionOut) {
  CCorpus& corpus = GetCorpus();
  NeedId(id);
  corpus.PrepareWriteOperation();
  CheckCharSize(chara);
  uint8_t stored[kAifCharSize];
  SrvCharToStored(*chara, stored);
  CASubTransaction outer(corpus.GetMainTransaction());
  CASubTransaction inner(corpus.GetChangesTransaction());
  if (styleKind == SRV_STYLE_HIGHLIGHTER) {
    // Called only to prove that the definition exists, hence the null outputs. As in ReadStyle,
    // its class is not compared.
    if (!corpus.Fields()._FieldNameGet(id, nullptr, nullptr)) {
      ThrowNoId(kPlaceStyleNoId, ClassWord(CCorpus::kFieldClassHighlighter).text, id);
    }
    // Rewriting a highlighter's format also sets its attribute to 0.
    corpus.Fields()._FieldEdit(id, 0, stored, kAifCharSize);
  } else {
    // The flag false admits resource kinds 3 and 4 alike, and the style kind given is not compared
    // with the one stored. Style kind 2 with the id of a kind 4 resource rewrites that resource's
    // data and leaves its kind at 4.
    _StyleResourceWrite(id, false, stored, kAifCharSize);
  }
  corpus.GetRevision(revisionOut);
  inner.Commit();
  outer.Commit();
}

// --- Listing ----------------------------------------------------------------------------

namespace {

// A caller's heading path cut to the length the heading cache keeps.
struct HeadingPath {
  explicit HeadingPath(const char* path) {
    // The scan stops at the buffer's capacity, so a longer path is never read to its end: of 1000
    // characters the first 767 are kept and the zero goes to text[767]. A null path becomes the
    // empty one.
    const size_t n = path ? strnlen(path, sizeof text - 1) : 0;
    if (n) std::memcpy(text, path, n);
    text[n] = 0;
  }
  char text[kHeadingPathSize];
};

}  // namespace

// Maps each kind to the list member that keeps such items and returns that member's result. What
// name means depends on the kind: a field, a highlighter, a resource type, a property scope, a
// heading path or a level. The remaining kinds ignore it.
uint16_t CCorpusStyles::Iterate(uint16_t kind, const char* name, const char* pattern,
                                const char* start, uint16_t count, int16_t direction,
                                FIELDLISTPROC callback, intptr_t data, char* errorBuffer) {
  CCorpus& corpus = GetCorpus();
  // Direction 0 walks backward, where a null start means from the end, so an empty start is turned
  // into null. In a forward walk the empty string is passed on unchanged.
  if (start && *start == 0 && direction == 0) start = nullptr;
  // Only the lone "*" is dropped; a pattern such as "a*" goes on to the list member as it is.
  if (pattern && std::strcmp(pattern, "*") == 0) pattern = nullptr;
  const int forward = direction;
  switch (kind) {
    case SRV_ITER_HIGHLIGHTERS:
      return corpus.Fields()._FieldList(start, pattern, CCorpus::kFieldClassHighlighter, count,
                                        forward, callback, data, errorBuffer);
    case SRV_ITER_CHARSTYLES:
      return corpus.Resources()._ResourceList("", start, pattern, kResourceCharStyle, count,
                                              forward, callback, data, errorBuffer);
    case SRV_ITER_OTHERSTYLES:
      return corpus.Resources()._ResourceList("", start, pattern, kResourceOtherStyle, count,
                                              forward, callback, data, errorBuffer);
    case SRV_ITER_PARASTYLES:
      return corpus.Resources()._ResourceList("", start, pattern, kResourceParaStyle, count,
                                              forward, callback, data, errorBuffer);
    case SRV_ITER_LEVELS:
      // Levels are listed without a pattern; one given by the caller has no effect.
      return corpus.Levels()._LevelList(start, count, forward, callback, data, errorBuffer);
    case SRV_ITER_FIELDS:
      return corpus.Fields()._FieldList(start, pattern, CCorpus::kFieldClassField, count, forward,
                                        callback, data, errorBuffer);
    case SRV_ITER_GROUPS:
      return corpus.Fields()._FieldList(start, pattern, CCorpus::kFieldClassGroup, count, forward,
                                        callback, data, errorBuffer);
    case SRV_ITER_BOOKMARKS:
      return corpus.Fields()._FieldList(start, pattern, CCorpus::kFieldClassBookmark, count,
                                        forward, callback, data, errorBuffer);
    case SRV_ITER_DESTINATIONS:
      return corpus.Fields()._FieldList(start, pattern, CCorpus::kFieldClassDestination, count,
                                        forward, callback, data, errorBuffer);
    case SRV_ITER_FIELDTERMS: {
      tagCRPID field{};
      if (!corpus.Fields()._FieldIDGet(name, CCorpus::kFieldClassField, &field)) {
        CException::Throw(5, false, kPlaceIterateNoField, kMsgNoSuchName,
                          ClassWord(CCorpus::kFieldClassField).text, name ? name : "");
      }
      uint16_t type = 0;
      uint16_t picture = 0;
      // The type decides which listing applies. Text fields are listed by their words, while the
      // others hand on their type and picture as well.
      corpus.Fields()._FieldInfo(&field, &type, nullptr, &picture, nullptr, 0);
      if (type == kFieldText) {
        return corpus.Fields()._TextFieldTermList(&field, start, pattern, count, forward, callback,
                                                  data, errorBuffer);
      }
      return corpus.Fields()._FieldTermList(&field, start, pattern, count, forward, type, picture,
                                            callback, data, errorBuffer);
    }
    case SRV_ITER_TEXTTERMS:
      return corpus.Fields()._TextFieldTermList(corpus.GetTextID(), start, pattern, count, forward,
                                                callback, data, errorBuffer);
    case SRV_ITER_HIGHLIGHTTERMS: {
      tagCRPID highlighter{};
      if (!corpus.Fields()._FieldIDGet(name, CCorpus::kFieldClassHighlighter, &highlighter)) {
        CException::Throw(5, false, kPlaceIterateNoHighlighter, kMsgNoSuchName,
                          ClassWord(CCorpus::kFieldClassHighlighter).text, name ? name : "");
      }
      return corpus.Fields()._TextFieldTermList(&highlighter, start, pattern, count, forward,
                                                callback, data, errorBuffer);
    }
    case SRV_ITER_OBJECTS:
      return corpus.Resources()._ResourceList(name, start, pattern,
                                              CCorpusResources::kResourceObject, count, forward,
                                              callback, data, errorBuffer);
    case SRV_ITER_PROPERTIES: {
      // A missing name is reported through the error buffer and the return value, whereas a
      // malformed one is thrown further down.
      if (name == nullptr || *name == 0) {
        return CException::SetErrorString(errorBuffer, 1, false, kPlaceIterateProperty,
                                          kMsgInvalidHandle);
      }
      // Zeroed because sscanf leaves alone what it does not match. Scope is then also 0 for a name
      // like "abc", which is why the number of values read is tested together with it.
      unsigned long scope = 0;
      unsigned long parts[4] = {};
      const int read =
          std::sscanf(name, "%lu %lu:%lu:%lu:%lu", &scope, &parts[0], &parts[1], &parts[2], &parts[3]);
      // "0" selects the properties of the corpus, and anything after that 0 is ignored. "1
      // 10:20:30:40" yields five values and selects the properties of that object; "1 10:20"
      // yields three and is refused.
      if (read >= 1 && scope == 0) {
        return corpus.Resources()._ResourceList(nullptr, start, pattern,
                                                CCorpusResources::kResourceCorpusProperty, count,
                                                forward, callback, data, errorBuffer);
      }
      // An id part beyond 32 bits names no object (cut, it would name
      // another one).
      bool fits = true;
      // Matters where unsigned long has 64 bits: 4294967297 would otherwise be cut to 1 by the
      // cast below.
      for (unsigned long part : parts) fits = fits && part <= UINT32_MAX;
      if (read == 5 && scope == 1 && fits) {
        tagCRPID object{};
        for (int i = 0; i < 4; ++i) object.part[i] = static_cast<uint32_t>(parts[i]);
        char type[SRV_NAME_SIZE];
        // An object's properties are resources whose type is a name built from the object's id, so
        // listing that type lists just the properties of this object.
        SrvMgr_ConstructPropertyTypeName(&object, type);
        return corpus.Resources()._ResourceList(type, start, pattern,
                                                CCorpusResources::kResourceObjectProperty, count,
                                                forward, callback, data, errorBuffer);
      }
      CException::Throw(1, false, kPlaceIterateProperty, kMsgInvalidHandle);
    }
    case SRV_ITER_CHILDHEADINGS: {
      const HeadingPath path(name);
      tagCRPID heading{};
      corpus.Headings()._GetPathID(path.text, heading);
      // A null id is an error only when a path was given. With an empty path it is let through,
      // and the listing of children receives the null id.
      if (SCrpID(heading).IsNull() && path.text[0] != 0) {
        CException::Throw(1, false, kPlaceIteratePath, kMsgInvalidHandle);
      }
      return corpus.Headings()._IterateChildren(&heading, start, count, forward, callback, data,
                                                errorBuffer);
    }
    case SRV_ITER_LEVELHEADINGS: {
      const tagCRPID level = corpus.Levels()._LevelIDGet(name);
      // Without a pattern the words of the level's headings are listed; a
      // pattern is a heading path, whose headings are listed.
      if (pattern == nullptr || *pattern == 0) {
        // A pattern of "*" also ends up here, since it was turned into null at the top.
        return corpus.Fields()._TextFieldTermList(&level, start, pattern, count, forward, callback,
                                                  data, errorBuffer);
      }
      // The pattern is a path here and is cut to the same length as the path for child headings.
      const HeadingPath path(pattern);
      return corpus.Headings()._IterateHeadings(&level, path.text, start, count, forward, callback,
                                                data, errorBuffer);
    }
    default:
      CException::Throw(1, false, kPlaceIterateKind, kMsgInvalidHandle);
  }
}
