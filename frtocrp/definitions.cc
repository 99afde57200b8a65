// Levels, styles, fields, highlighters, groups and the default partition
// that an imported document brings: defined, replaced, given new names or
// removed in the corpus. An add that finds the name taken is followed by a
// replacement only when the replace mode asks for it.
#include <strings.h>

#include <cstring>

#include "common/attr.h"
#include "common/tfcodes.h"
#include "fltapi/session.h"
#include "fltapi/toolsession.h"
#include "frtocrp/tocrp.h"

namespace flt {

namespace {

bool Empty(const char* text) { return !text || !*text; }
// A null name matches nothing, not even another null; case is ignored.
bool SameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// to must have room for size bytes. Longer names are cut to size - 1 characters, and a null source
// gives an empty name.
void CopyName(char* to, const char* from, size_t size = 128) {
  const size_t n = from ? strnlen(from, size - 1) : 0;
  if (n) memcpy(to, from, n);
  to[n] = '\0';
}

// Fills a partial attribute record up to a full one: what is given is merged over the defaults,
// null gives the defaults alone, and a record whose mask is already all ones is returned
// unchanged.
tagCRPCHARA Completed(const void* given) {
  tagCRPCHARA out;
  FltSetDefaultCharAttr(&out);
  const auto* in = static_cast<const tagCRPCHARA*>(given);
  if (in && in->mask == 0xFFFFFFFFu) return *in;
  if (in) FltMergeCharAttr(&out, in);
  out.mask = 0xFFFFFFFFu;
  return out;
}

tagCRPPARA Completed(const tagCRPPARA* in) {
  tagCRPPARA out;
  FltSetDefaultParaAttr(&out);
  if (in && in->mask == 0xFFFFFFFFu) return *in;
  if (in) FltMergeParaAttr(&out, in);
  out.mask = 0xFFFFFFFFu;
  return out;
}

// The style record: its size, the based-on kind (bytes 2-3) and the
// based-on id (bytes 4-19).
void SetBasedOn(tagCRPSTYLE* style, uint16_t kind, const tagCRPID& id) {
  // The fields are placed byte by byte after clearing the whole record. The kind goes low byte
  // first whatever the host's byte order, so kind 2 is stored as 2, 0.
  auto* bytes = reinterpret_cast<uint8_t*>(style);
  memset(bytes, 0, CRP_STYLE_SIZE);
  style->size = CRP_STYLE_SIZE;
  bytes[2] = static_cast<uint8_t>(kind);
  bytes[3] = static_cast<uint8_t>(kind >> 8);
  memcpy(bytes + 4, &id, sizeof id);
}

}  // namespace

// ---- Levels -------------------------------------------------------------

ToCrp::PendingLevel* ToCrp::NewPending(const char* name) {
  // The order of this list matters: WriteLevelList writes the levels in it, and when merging it
  // pairs them with the corpus's levels by position.
  m_pending.emplace_back();
  PendingLevel& level = m_pending.back();
  CopyName(level.name, name);
  level.chara.size = 60;
  level.para.size = 238;
  return &level;
}

// Only queues the name; the corpus is not touched until WriteLevelList. The normal level is held
// apart in m_normal and never enters the list, and a repeated name keeps its first place.
void ToCrp::AddLevel(const char* name) {
  if (SameName(name, m_normal.name)) return;
  for (const PendingLevel& level : m_pending) {
    if (SameName(level.name, name)) {
      SetResult(kResultTwice);
      return;
    }
  }
  NewPending(name);
}

void ToCrp::LevelStyleDef(const char* name, const tagFLTCHARPARADEF* def) {
  PendingLevel* target = nullptr;
  // A missing name means the normal level.
  const bool normal = Empty(name) || SameName(name, m_normal.name);
  if (normal) {
    target = &m_normal;
  } else {
    for (PendingLevel& level : m_pending)
      if (SameName(level.name, name)) target = &level;
    // A definition for a level not announced before queues it at the end, as AddLevel would.
    if (!target) target = NewPending(name);
  }
  // A second definition takes over only when the replace mode comes to 1. Otherwise the first one
  // stands, and the repeat is reported except for the normal level.
  if (target->defined && DefinitionsMode(def->replace) != 1) {
    if (!normal) SetResult(kResultTwice);
    return;
  }
  target->mode = def->replace;
  target->value = def->value;
  target->chara = def->charAttr ? *static_cast<const tagCRPCHARA*>(def->charAttr) : tagCRPCHARA{};
  target->chara.size = 60;
  // A record below the full size ends before the paragraph attributes and the based-on fields, so
  // those are not read from it and count as not given.
  const bool full = def->size >= CRPFLT_CHARPARADEF_SIZE;
  target->para =
      full && def->paraAttr ? *static_cast<const tagCRPPARA*>(def->paraAttr) : tagCRPPARA{};
  target->para.size = 238;
  target->basedOnKind = full ? def->basedOnKind : 0;
  target->basedOn[0] = '\0';
  if (target->basedOnKind) CopyName(target->basedOn, def->basedOnName);
  target->defined = true;
  // Makes WriteLevelList write a redefined normal level again, even if an earlier call has already
  // done so.
  target->written = false;
}

void ToCrp::WriteLevelDef(const char* name, PendingLevel& level, const char* before) {
  tagFLTCHARPARADEF def = {};
  def.size = CRPFLT_CHARPARADEF_SIZE;
  def.basedOnKind = level.basedOnKind;
  def.basedOnName = level.basedOn;
  tagCRPSTYLE style;
  // The based-on name is resolved to an id at this point, so that level or style must already be
  // in the corpus; otherwise this level is written as based on nothing.
  InitCrpStyle(&style, &def, def.size);
  // A zero mask means that no attribute was given, so the defaults are used alone.
  const tagCRPCHARA chara = Completed(level.chara.mask ? &level.chara : nullptr);
  const tagCRPPARA para = Completed(level.para.mask ? &level.para : nullptr);
  tagCRPID id = {};
  uint16_t rc = 0;
  ForgetLevelId();
  // A level the corpus lacks is added. One that exists is rewritten only in replace mode 1, and is
  // otherwise left as it is without an error.
  if (CRP_GETLEVELIDA(m_hCorpus, name, &id) != 0) {
    rc = CRP_ADDLEVELA(m_hCorpus, name, before ? before : m_normal.name, &style, &para, &chara, 0,
                       0, &id);
  } else if (DefinitionsMode(level.mode) == 1) {
    rc = CRP_WRITELEVELA(m_hCorpus, &id, &style, &para, &chara);
  }
  if (rc != 0) CrpApiError(static_cast<int16_t>(rc), kMsgNotWritten, kItemLevel);
}

void ToCrp::WriteLevelList() {
  // The normal level is written only when the document defines it: an
  // import that says nothing of it leaves the corpus's own formats.
  if (m_normal.defined && (!m_normal.written || m_normal.mode == 1)) {
    // With m_bOwnRecords set, the document's definition replaces the corpus's normal level
    // whatever mode it asked for.
    if (m_bOwnRecords) m_normal.mode = 1;
    WriteLevelDef(m_normal.name, m_normal, nullptr);
    m_normal.written = true;
    // This method can run more than once per import, as DefaultPartition calls it too. A mode left
    // at 1 would write the same definition again each time.
    m_normal.mode = 0;
  }
  if (m_pending.empty()) return;
  // The first pending level not yet written. The merge below advances it, and the loop after the
  // merge carries on from there.
  size_t next = 0;
  // Merging ties the document's levels to existing ones by position, not by name. With A and B
  // ahead of the normal level and X, Y and Z pending, X is tied to A and Y to B, while Z is left
  // to be added under its own name. The table records X and Y with the ids of A and B, so that
  // ApplyLevel can find them.
  if (m_bMergeLevels) {
    m_levelTable.clear();
    HCRPITERATOR it = nullptr;
    if (CRP_CREATELEVELITERATORA(m_hCorpus, "*", &it) == 0) {
      char name[CRP_NAME_SIZE] = {};
      tagCRPID id = {};
      for (uint16_t rc = CRP_FIRSTA(it, name, &id); rc == 0 && next < m_pending.size();
           rc = CRP_NEXTA(it, name, &id)) {
        // The normal level ends the pairing; neither it nor anything after it is tied to a
        // document level.
        if (SameName(name, m_normal.name)) break;
        // The corpus's own name is passed, so this can rewrite the existing level but does not
        // rename it.
        WriteLevelDef(name, m_pending[next], nullptr);
        MergedLevel merged = {};
        CopyName(merged.name, m_pending[next].name);
        merged.id = id;
        m_levelTable.push_back(merged);
        ++next;
      }
      CRP_DESTROYITERATOR(it);
    }
  }
  for (; next < m_pending.size(); ++next)
    WriteLevelDef(m_pending[next].name, m_pending[next], m_normal.name);
  if (m_normal.defined && !m_normal.written) {
    WriteLevelDef(m_normal.name, m_normal, nullptr);
    m_normal.written = true;
  }
  // Emptied so that a later call handles only the levels queued since.
  m_pending.clear();
}

bool ToCrp::FindLevelId(const char* name, tagCRPID* id) {
  // Remembers the last level found, which saves a corpus lookup when the same name follows again.
  // The comparison is exact, so a name in different case only misses the cache and is looked up.
  if (m_levelCache.name[0] && strcmp(m_levelCache.name, name) == 0) {
    *id = m_levelCache.id;
    return true;
  }
  if (CRP_GETLEVELIDA(m_hCorpus, name, id) != 0) return false;
  // A name too long for the cache is still found, but is looked up each time.
  if (strlen(name) < sizeof m_levelCache.name) {
    strcpy(m_levelCache.name, name);
    m_levelCache.id = *id;
  }
  return true;
}

// Gives the current heading its level. m_wHeadingState is 0 until a level has been applied, so a
// second level for the same heading is logged and ignored.
void ToCrp::ApplyLevel(const char* name) {
  if (Empty(name)) {
    m_bCustomHeadingPending = false;
    return;
  }
  if (m_wHeadingState != 0) {
    Log(kMsgLevelTwice, name);
    return;
  }
  tagCRPID id = {};
  bool found = false;
  // The merge table comes first because a merged level exists in the corpus only under the
  // corpus's name, and a lookup by the document's name could miss it.
  for (const MergedLevel& merged : m_levelTable) {
    if (SameName(merged.name, name)) {
      id = merged.id;
      found = true;
      break;
    }
  }
  if (!found) found = FindLevelId(name, &id);
  if (found) {
    Element(CRPAIF_LEVEL, reinterpret_cast<uintptr_t>(&id));
    // With a custom heading pending, only the level is sent and the state becomes 1. Otherwise the
    // heading element follows the level and the state becomes 2.
    if (m_bCustomHeadingPending) {
      m_wHeadingState = 1;
    } else {
      Element(CRPAIF_HEADING, 1);
      m_wHeadingState = 2;
    }
  } else {
    ToCrpError(kResultNoName, kMsgNoLevel, reinterpret_cast<uintptr_t>(name), 0, true);
  }
  // Cleared whether or not the level was found, so the flag does not carry over to the next one.
  // The return for a second level leaves it as it was.
  m_bCustomHeadingPending = false;
}

// ---- Styles, fields, highlighters and groups ------------------------------

void ToCrp::InitCrpStyle(tagCRPSTYLE* style, const tagFLTCHARPARADEF* def, size_t defSize) {
  tagCRPID id = {};
  uint16_t kind = 0;
  // The size is checked first because a shorter record has no based-on fields to read.
  if (defSize >= CRPFLT_CHARPARADEF_SIZE && def->basedOnKind && !Empty(def->basedOnName)) {
    kind = def->basedOnKind;
    // A style based on the normal level is based on nothing.
    if (kind == 1 && SameName(def->basedOnName, m_normal.name)) kind = 0;
    // Starts as a failure, so a kind other than 1 or 2, including the 0 just set for the normal
    // level, ends in the reset below.
    uint16_t rc = 1;
    if (kind == 1) rc = CRP_GETLEVELIDA(m_hCorpus, def->basedOnName, &id);
    if (kind == 2) rc = CRP_GETPARASTYLEIDA(m_hCorpus, def->basedOnName, &id);
    // An unknown base is not reported; the style is written as based on nothing, with a zero id.
    if (rc != 0) {
      kind = 0;
      id = {};
    }
  }
  SetBasedOn(style, kind, id);
}

void ToCrp::DefineParaStyle(const char* name, const tagFLTCHARPARADEF* def) {
  tagCRPSTYLE style;
  InitCrpStyle(&style, def, def->size);
  // Both records are completed, so a paragraph style reaches the corpus with every attribute set,
  // and those the document left out have default values.
  const tagCRPCHARA chara = Completed(def->charAttr);
  const tagCRPPARA para =
      Completed(def->size >= CRPFLT_CHARPARADEF_SIZE ? static_cast<const tagCRPPARA*>(def->paraAttr)
                                                     : nullptr);
  tagCRPID id = {};
  uint16_t rc = CRP_ADDPARASTYLEA(m_hCorpus, name, &style, &para, &chara, def->value, &id);
  if (rc == CRP_ERR_EXISTS) {
    // Only the writer's definitions mode decides for paragraph styles.
    rc = 0;
    if (m_wModes[0] == 1) {
      rc = CRP_GETPARASTYLEIDA(m_hCorpus, name, &id);
      if (rc == 0) rc = CRP_WRITEPARASTYLEA(m_hCorpus, &id, &style, &para, &chara);
    }
  }
  // Set on success as well. A name that was taken and not replaced also counts as success, because
  // rc was put back to 0.
  SetResult(static_cast<int16_t>(rc));
  if (rc != 0) CrpApiError(static_cast<int16_t>(rc), kMsgNotWritten, kItemParaStyle);
}

void ToCrp::DefineCharDef(TFCODE code, const char* name, const tagFLTCHARDEF* def) {
  struct Kind {
    uint16_t (*add)(HCRPCORPUS, const char*, const tagCRPCHARA*, uint32_t, tagCRPID*);
    uint16_t (*get)(HCRPCORPUS, const char*, tagCRPID*);
    uint16_t (*put)(HCRPCORPUS, const tagCRPID*, const tagCRPCHARA*);
    uint32_t item;
  };
  static const Kind kKinds[] = {
      {CRP_ADDCHARSTYLEA, CRP_GETCHARSTYLEIDA, CRP_WRITECHARSTYLEA, kItemCharStyle},
      {CRP_ADDLINKSTYLEA, CRP_GETLINKSTYLEIDA, CRP_WRITELINKSTYLEA, kItemLinkStyle},
      {CRP_ADDHIGHLIGHTERA, CRP_GETHIGHLIGHTERIDA, CRP_WRITEHIGHLIGHTERA, kItemHighlighter},
  };
  // Codes other than the character and link styles select the highlighter row, so the caller must
  // pass only codes of these three kinds.
  const Kind& kind = kKinds[code == TF_DEFINE_CHAR_STYLE   ? 0
                            : code == TF_DEFINE_LINK_STYLE ? 1
                                                           : 2];
  const auto add = kind.add;
  const auto get = kind.get;
  const auto put = kind.put;
  const uint32_t item = kind.item;
  // Unlike paragraph styles, these records are not filled up with defaults: the given attributes
  // are passed on with their own mask, or an empty record when there are none.
  tagCRPCHARA chara = {};
  chara.size = 60;
  if (def->charAttr) chara = *static_cast<const tagCRPCHARA*>(def->charAttr);
  // Link styles take the writer's definitions mode only.
  const uint16_t mode = code == TF_DEFINE_LINK_STYLE ? m_wModes[0] : DefinitionsMode(def->replace);
  tagCRPID id = {};
  uint16_t rc = add(m_hCorpus, name, &chara, def->value, &id);
  if (rc == CRP_ERR_EXISTS) {
    rc = 0;
    if (mode == 1) {
      rc = get(m_hCorpus, name, &id);
      if (rc == 0) rc = put(m_hCorpus, &id, &chara);
    }
  }
  SetResult(static_cast<int16_t>(rc));
  if (rc != 0) CrpApiError(static_cast<int16_t>(rc), kMsgNotWritten, item);
}

// Finds the index of a display picture in the corpus's list for the field type. No picture, or
// type 1, gives 0 without a message.
uint16_t ToCrp::GetFieldPictureIndex(uint16_t type, const char* picture) {
  if (Empty(picture) || type == 1) return 0;
  char buffer[CRP_NAME_SIZE];
  // The list has no count; it ends at the first index the corpus refuses.
  for (uint16_t i = 0; CRP_GETFIELDPICTUREA(m_hCorpus, type, i, buffer, 0, 0) == 0; ++i)
    if (strcmp(buffer, picture) == 0) return i;
  // Type 4 gets a second pass that ignores case. If the list holds "a" and "B", asking for "b"
  // gives index 1 and logs the picture taken instead; for another type the same request falls
  // through to index 0.
  if (type == 4) {
    for (uint16_t i = 0; CRP_GETFIELDPICTUREA(m_hCorpus, type, i, buffer, 0, 0) == 0; ++i) {
      if (strcasecmp(buffer, picture) == 0) {
        m_pSession->Log(kMsgPictureTaken, MsgArg::Text(picture), MsgArg::Text(buffer));
        return i;
      }
    }
  }
  // Nothing matched, so index 0 is used and its text logged as the substitute, or an empty text
  // when the list has no entries.
  if (CRP_GETFIELDPICTUREA(m_hCorpus, type, 0, buffer, 0, 0) != 0) buffer[0] = '\0';
  m_pSession->Log(kMsgPictureTaken, MsgArg::Text(picture), MsgArg::Text(buffer));
  return 0;
}

void ToCrp::DefineField(const char* name, const tagFLTFIELDDEF* def) {
  uint16_t type = 1;
  uint16_t options = 5;
  uint16_t picture = 0;
  // The size must match exactly here. A record of another size keeps the values above: type 1,
  // options 5 and picture 0.
  if (def->size == CRPFLT_FIELDDEF_SIZE) {
    type = def->fieldType;
    options = def->indexOptions;
    picture = GetFieldPictureIndex(type, def->picture);
  }
  tagCRPCHARA chara = {};
  chara.size = 60;
  if (def->charAttr) chara = *static_cast<const tagCRPCHARA*>(def->charAttr);
  tagCRPID id = {};
  uint16_t rc = CRP_ADDFIELDA(m_hCorpus, name, type, options, &chara, picture, def->value, &id);
  if (rc == CRP_ERR_EXISTS) {
    rc = 0;
    if (DefinitionsMode(def->replace) == 1) {
      // A field is replaced by removing it and adding it again, since the type, options and
      // picture are passed in through the add.
      rc = CRP_REMOVEFIELDA(m_hCorpus, name);
      if (rc == 0)
        rc = CRP_ADDFIELDA(m_hCorpus, name, type, options, &chara, picture, def->value, &id);
    }
  }
  SetResult(static_cast<int16_t>(rc));
  if (rc != 0) CrpApiError(static_cast<int16_t>(rc), kMsgNotWritten, kItemField);
}

// Creates the group only when the corpus has none by that name; an existing one is left alone.
// length is not a length here but the 32-bit value handed to the corpus with the new group.
void ToCrp::DefineGroup(const char* name, uintptr_t length) {
  tagCRPID id = {};
  uint16_t rc = CRP_GETGROUPIDA(m_hCorpus, name, &id);
  if (rc == CRP_ERR_NOTFOUND)
    rc = CRP_ADDGROUPA(m_hCorpus, name, static_cast<uint32_t>(length), &id);
  if (rc != 0) CrpApiError(static_cast<int16_t>(rc), kMsgNotWritten, kItemGroup);
}

// Renames or removes one named item. For a rename, length carries the pointer to the new name.
void ToCrp::RenameOrRemove(TFCODE code, const char* name, uintptr_t length) {
  using Rename = uint16_t (*)(HCRPCORPUS, const char*, const char*);
  using Remove = uint16_t (*)(HCRPCORPUS, const char*);
  struct Kind {
    Rename rename;
    Remove remove;
    uint32_t item;
  };
  static const Kind kKinds[] = {
      {CRP_RENAMELEVELA, CRP_REMOVELEVELA, kItemLevel},
      {CRP_RENAMEPARASTYLEA, CRP_REMOVEPARASTYLEA, kItemParaStyle},
      {CRP_RENAMECHARSTYLEA, CRP_REMOVECHARSTYLEA, kItemCharStyle},
      {CRP_RENAMELINKSTYLEA, CRP_REMOVELINKSTYLEA, kItemLinkStyle},
      {CRP_RENAMEFIELDA, CRP_REMOVEFIELDA, kItemField},
      {CRP_RENAMEHIGHLIGHTERA, CRP_REMOVEHIGHLIGHTERA, kItemHighlighter},
      {CRP_RENAMEGROUPA, CRP_REMOVEGROUPA, kItemGroup},
  };
  ForgetLevelId();
  // The rename codes end at TF_RENAME_CLASS_OBJECT and anything above is a removal. Both runs list
  // the kinds in the same order, so the distance from the first code of the run picks the same
  // table row for either.
  const bool rename = code <= TF_RENAME_CLASS_OBJECT;
  const unsigned index = code - (rename ? TF_RENAME_LEVEL : TF_REMOVE_LEVEL);
  const char* newName = rename ? reinterpret_cast<const char*>(length) : nullptr;
  const char* objectName = name;
  const char* className = nullptr;
  uint16_t rc = 0;
  // Offsets 0 to 6 are the table's rows, in its order. Beyond them are objects, which also need a
  // class: 7 and 8 imply a fixed one, and 10 brings its own. Any other offset finds no class and
  // is answered with CRPFLT_WC_NOTALLOWED.
  if (index < 7) {
    rc = rename ? kKinds[index].rename(m_hCorpus, name, newName)
                : kKinds[index].remove(m_hCorpus, name);
  } else {
    if (index == 7) className = "Arbor Objects";
    if (index == 8) className = "Ole";
    // Here name does not point to text but to a record with the class and object names, either of
    // which may be null.
    if (index == 10) {
      const auto* record = reinterpret_cast<const tagFLTOBJECTNAME*>(name);
      className = record->className;
      objectName = record->objectName;
    }
    if (!className || !objectName) {
      SetResult(CRPFLT_WC_NOTALLOWED);
      return;
    }
    rc = rename ? CRP_RENAMEOBJECTA(m_hCorpus, className, objectName, newName)
                : CRP_DESTROYOBJECTA(m_hCorpus, className, objectName);
  }
  // Success leaves the result word as it was, unlike the define methods, which set it to 0.
  if (rc == 0) return;
  SetResult(static_cast<int16_t>(rc));
  LogNotChanged(index < 7 ? kKinds[index].item : kItemObject, objectName,
                index == 7 || index == 8 ? className : nullptr);
}

void ToCrp::DefaultPartition(const char* name, uintptr_t length) {
  // The named level may still be only queued, so the list is written before the lookup; otherwise
  // it could be reported as missing.
  WriteLevelList();
  tagCRPID id = {};
  if (CRP_GETLEVELIDA(m_hCorpus, name, &id) != 0) {
    ToCrpError(kResultNoName, kMsgNoLevel, reinterpret_cast<uintptr_t>(name), 0, true);
    return;
  }
  static const tagCRPID kZero = {};
  tagCRPID current = {};
  const uint16_t has = CRP_GETDEFPARTITIONID(m_hCorpus, &current);
  // The partition is set when the corpus has none, and an all-zero id counts as none. An existing
  // one is replaced when length is 1, or when length is 0 and the writer's definitions mode is 1.
  // A length of 2 therefore leaves it in place even in mode 1.
  if (has == CRP_ERR_NOTFOUND || memcmp(&current, &kZero, sizeof current) == 0 || length == 1 ||
      (length == 0 && m_wModes[0] == 1))
    SetResult(static_cast<int16_t>(CRP_SETDEFPARTITIONID(m_hCorpus, &id)));
}

}  // namespace flt
