// The field and group-item entry points: adding a field, reading one by name
// or by id with its character format, rewriting its format and attribute,
// the display pictures of a field type, and adding and finding groups,
// bookmarks and destinations. Each runs in the frame of a corpus handle;
// after the corpus changed on disk the caches are flushed and the call runs
// again.
#include <cstring>

#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/objecterrors.h"
#include "server4/server/entryframe.h"
#include "server4/service/corpus.h"
#include "server4/service/formats.h"
#include "server4/service/frame.h"

// C linkage keeps the names unmangled and default visibility keeps them in the dynamic symbol
// table, so a host can look them up by plain name after dlopen.
#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint16_t kPictureSampleSize = 128;
constexpr uint16_t kMaxPictures = 256;  // a module that never ends its list

using ClassWord = CCorpus::ClassWord;

// The two writers dereference chr right after this call, so they rely on it to throw for a null
// record as well as for a wrong size.
void CheckCharSize(const tagCRPCHARA* chr) { ::CheckCharSize(chr, kPlaceFieldFormatSize); }

// The id must not be null, since its four parts go into the message; both callers test it first.
// Code 5 reaches the host as SRV_ERR_NOTFOUND.
[[noreturn]] void ThrowNoId(uint16_t place, uint16_t fieldClass, const tagCRPID* id) {
  const ClassWord word(fieldClass);
  CException::Throw(5, false, place, kMsgNoSuchDefinition, static_cast<const char*>(word.text),
                    id->part[0], id->part[1], id->part[2], id->part[3]);
}

// What the two field reads share once the definition is found.
void ReadField(CCorpus* c, const tagCRPID* id, uint16_t* typeOut, uint16_t* flagsOut,
               tagCRPCHARA* chrOut, uint16_t* attributeOut, uint32_t* revision) {
  // The size is checked before the definition is read, because chrOut is filled at the end and a
  // record of another size must not be written to. A null chrOut means the host does not want the
  // format.
  if (chrOut) CheckCharSize(chrOut);
  uint8_t stored[kAifCharSize] = {};
  // The format is asked for only when wanted. Group items are created without one, so reading them
  // works with a null chrOut and fails with SRV_ERR_NOTFOUND otherwise.
  c->Fields()._FieldInfo(id, typeOut, flagsOut, attributeOut, chrOut ? stored : nullptr,
                         sizeof stored);
  if (chrOut) StoredToSrvChar(stored, *chrOut);
  c->GetRevision(revision);
}

// The definition class of a group item type; other types are refused.
uint16_t ItemClass(uint16_t type) {
  // The default branch throws, so no class value is returned for an unknown type and callers need
  // no check of their own.
  switch (type) {
    case SRV_ITEM_GROUP:
      return CCorpus::kFieldClassGroup;
    case SRV_ITEM_BOOKMARK:
      return CCorpus::kFieldClassBookmark;
    case SRV_ITEM_DESTINATION:
      return CCorpus::kFieldClassDestination;
    default:
      CException::Throw(1, false, kPlaceItemType, kMsgInvalidHandle);
  }
}

}  // namespace

SRV_EXPORT uint16_t SRV_ADDFIELD(SRVCRP* corpus, const char* name, uint16_t type, uint16_t flags,
                                 const tagCRPCHARA* chr, uint16_t attribute, const tagCRPID* unused,
                                 tagCRPID* idOut, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    c->PrepareWriteOperation();
    // Cleared before the checks and the create, so an add refused by either leaves the null id
    // instead of the host's old bytes.
    if (idOut) *idOut = tagCRPID{};
    CheckCharSize(chr);
    // A value of another type than text is one term: no words, no positions.
    uint16_t options = flags;
    // The mask 0xFFEE clears bits 0x01 and 0x10 and leaves the rest as the host gave them. Flags
    // 0x13 on a long field are stored as 0x02, while a text field keeps 0x13. The result goes into
    // a local, so a second run of the lambda starts from the host's flags again.
    if (type != kFieldText) {
      options = static_cast<uint16_t>((options | SRV_FIELDFLAG_VALUE) & 0xFFEE);
    }
    uint8_t format[kAifCharSize];
    SrvCharToStored(*chr, format);
    // The changes level is opened inside the main one and must be committed first. Both commits
    // come last, after the revision is read, so an exception in any earlier step leaves both
    // levels uncommitted.
    CASubTransaction outer(c->GetMainTransaction());
    CASubTransaction inner(c->GetChangesTransaction());
    c->Fields()._FieldCreate(name, CCorpus::kFieldClassField, type, options, attribute, unused,
                             idOut, format, sizeof format);
    c->GetRevision(revision);
    inner.Commit();
    outer.Commit();
  });
}

SRV_EXPORT uint16_t SRV_READFIELDNAME(SRVCRP* corpus, const char* name, tagCRPID* idOut,
                                      uint16_t* typeOut, uint16_t* flagsOut, tagCRPCHARA* chrOut,
                                      uint16_t* attributeOut, uint32_t* revision,
                                      char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    tagCRPID id{};
    // The lookup is limited to the field class, so a group or bookmark of the same name is not
    // found here. idOut is written only after a hit.
    if (!c->Fields()._FieldIDGet(name, CCorpus::kFieldClassField, &id)) {
      const ClassWord word(CCorpus::kFieldClassField);
      // The message takes a C string, so a null name is replaced by an empty one.
      CException::Throw(5, false, kPlaceFieldNoName, kMsgNoSuchName,
                        static_cast<const char*>(word.text), name ? name : "");
    }
    if (idOut) *idOut = id;
    ReadField(c, &id, typeOut, flagsOut, chrOut, attributeOut, revision);
  });
}

SRV_EXPORT uint16_t SRV_READFIELD(SRVCRP* corpus, const tagCRPID* id, char* nameOut,
                                  uint16_t* typeOut, uint16_t* flagsOut, tagCRPCHARA* chrOut,
                                  uint16_t* attributeOut, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    if (id == nullptr) CException::Throw(1, false, kPlaceFieldNoId, kMsgInvalidHandle);
    uint16_t fieldClass = 0;
    // The id may belong to any class: fieldClass is filled but not compared, so a group's id reads
    // back here too. nameOut comes without a size, so the host must provide room for the longest
    // name.
    if (!c->Fields()._FieldNameGet(id, nameOut, &fieldClass)) {
      ThrowNoId(kPlaceFieldNoId, CCorpus::kFieldClassField, id);
    }
    ReadField(c, id, typeOut, flagsOut, chrOut, attributeOut, revision);
  });
}

SRV_EXPORT uint16_t SRV_WRITEFIELD(SRVCRP* corpus, const tagCRPID* id, const tagCRPCHARA* chr,
                                   uint16_t attribute, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    c->PrepareWriteOperation();
    if (id == nullptr) CException::Throw(1, false, kPlaceFieldNoId, kMsgInvalidHandle);
    CASubTransaction outer(c->GetMainTransaction());
    CASubTransaction inner(c->GetChangesTransaction());
    CheckCharSize(chr);
    uint8_t format[kAifCharSize];
    SrvCharToStored(*chr, format);
    // A missing id is reported by this call itself, so no lookup precedes it. Only format and
    // attribute are passed on; name, type and flags stay as they were created.
    c->Fields()._FieldEdit(id, attribute, format, sizeof format);
    c->GetRevision(revision);
    inner.Commit();
    outer.Commit();
  });
}

SRV_EXPORT uint16_t SRV_GETFIELDPICTURES(SRVCRP* corpus, uint16_t type, char* buffer, uint16_t size,
                                         uint16_t* usedOut, uint32_t, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    if (usedOut) *usedOut = 0;
    LanguageInfo* language = c->GetLanguageInfo();
    if (language == nullptr) CException::Throw(1, false, kPlaceFieldPictures, kMsgNotAvailable);
    // A null buffer counts as one of size zero: the loop is skipped and the call succeeds with
    // nothing used.
    uint16_t space = buffer ? size : 0;
    uint16_t used = 0;
    char* at = buffer;
    // Space and used add up to size throughout, so neither can wrap in 16 bits.
    for (uint16_t index = 0; space > 0 && index < kMaxPictures; ++index) {
      char sample[kPictureSampleSize];
      language->GetFieldPictureString(type, index, at, space, sample, sizeof sample);
      // Ends a picture that filled the whole space, so the strlen below stays inside the buffer
      // and picture is at most space.
      at[space - 1] = 0;
      if (at[0] == 0) break;  // past the last picture
      const auto picture = static_cast<uint16_t>(std::strlen(at) + 1);
      at += picture;
      space = static_cast<uint16_t>(space - picture);
      // Without this break, space - 1u would wrap to a huge number and the sample would be written
      // past the buffer.
      used = static_cast<uint16_t>(used + picture);
      // The sample needs a byte for its terminator at least.
      if (space == 0) break;
      sample[sizeof sample - 1] = 0;
      // The sample is cut to what is left. In a buffer of 12, "M/d/yyyy" takes 9 bytes and leaves
      // 3, so two characters and the terminator fit and used becomes 12.
      const size_t n = strnlen(sample, space - 1u);
      std::memcpy(at, sample, n);
      at[n] = 0;
      at += n + 1;
      space = static_cast<uint16_t>(space - (n + 1));
      used = static_cast<uint16_t>(used + n + 1);
    }
    if (usedOut) *usedOut = used;
  });
}

SRV_EXPORT uint16_t SRV_ADDITEM(SRVCRP* corpus, uint16_t type, const char* name,
                                const tagCRPID* unused, tagCRPID* idOut, uint32_t* revision,
                                char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    if (idOut) *idOut = tagCRPID{};
    // A bad type is refused before the write is prepared.
    const uint16_t fieldClass = ItemClass(type);
    c->PrepareWriteOperation();
    tagCRPID id{};
    bool created = false;
    try {
      CASubTransaction level(c->GetChangesTransaction());
      c->Fields()._FieldCreate(name, fieldClass, kFieldText, 0, 0, unused, &id, nullptr, 0);
      // Set before the commit, so a failure in Commit or GetRevision also leads to the delete
      // below. The level is already destroyed when the handler runs, and the undo opens one of its
      // own.
      created = true;
      level.Commit();
      c->GetRevision(revision);
    } catch (...) {
      // What was stored of the item goes again; the first error is the one
      // reported.
      if (created) {
        try {
          CASubTransaction undo(c->GetChangesTransaction());
          c->Fields()._FieldDelete(&id);
          undo.Commit();
        } catch (...) {
        }
      }
      // Rethrows the outer exception, since the inner handler has finished by then. idOut still
      // holds the null id, because the new id is kept in a local until success.
      throw;
    }
    if (idOut) *idOut = id;
  });
}

SRV_EXPORT uint16_t SRV_GETITEMID(SRVCRP* corpus, uint16_t type, const char* name, tagCRPID* idOut,
                                  uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    const uint16_t fieldClass = ItemClass(type);
    tagCRPID id{};
    if (!c->Fields()._FieldIDGet(name, fieldClass, &id)) {
      const ClassWord word(fieldClass);
      CException::Throw(5, false, kPlaceItemNoName, kMsgNoSuchName,
                        static_cast<const char*>(word.text), name ? name : "");
    }
    if (idOut) *idOut = id;
    c->GetRevision(revision);
  });
}

// The item type is ignored and the class found is not compared, so any definition's id gives its
// name, even a field's. When nothing is found there is no class to name, and the message speaks of
// a field.
SRV_EXPORT uint16_t SRV_GETITEMNAME(SRVCRP* corpus, uint16_t, const tagCRPID* id, char* nameOut,
                                    uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CCorpus* c) {
    if (id == nullptr) CException::Throw(1, false, kPlaceItemNoId, kMsgInvalidHandle);
    uint16_t fieldClass = 0;
    if (!c->Fields()._FieldNameGet(id, nameOut, &fieldClass)) {
      ThrowNoId(kPlaceItemNoId, CCorpus::kFieldClassField, id);
    }
    c->GetRevision(revision);
  });
}
