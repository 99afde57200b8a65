// Objects, properties and compact ids.
#include <algorithm>
#include <cstring>
#include <string>

#include "crpmgr/codec/compactid.h"
#include "crpmgr/library.h"

using namespace crpmgr;

namespace {

// Reduces the caller's modes to the server's two. Mode 3 counts as reading because its data are
// fetched whole at the open and go back through Rewrite at the close. A mode not listed falls to
// writing, so CRP_OPENOBJECT checks the mode before it comes here.
uint16_t ObjectMode(uint16_t mode) {
  switch (mode) {
    case CRP_OBJECT_READ:
    case CRP_OBJECT_UPDATE:
    case CRP_OBJECT_READ4:
      return SRV_OBJECT_READ;
    default:
      return SRV_OBJECT_WRITE;
  }
}

// True for modes 2 and 8 and false for mode 3, although mode 3 accepts writes too: those go to the
// copy in memory. Code that must treat all changing modes alike tests for mode 3 as well.
bool Writes(uint16_t mode) { return ObjectMode(mode) == SRV_OBJECT_WRITE; }

// The table takes ownership and draws the handle, while the corpus's set holds a plain pointer to
// the same object. The two must stay in step, so CRP_CLOSEOBJECT takes the object out of both.
HCRPOBJECT Adopt(Corpus* corpus, std::unique_ptr<Object> object) {
  Object* raw = Objects().Add(std::move(object));
  corpus->objects.insert(raw);
  return Objects().HandleOf<HCRPOBJECT>(raw);
}

// The whole stored data of an object open for reading.
uint16_t ReadAll(Corpus* corpus, SRVOBJ* srv, uint32_t size, std::string* out) {
  // The string is given its full size first because the server writes straight into its storage.
  // Afterwards it is cut to the bytes that really came, or emptied when the read failed.
  out->assign(size, '\0');
  uint32_t got = 0, revision = 0;
  const uint16_t rc =
      corpus->api->SRV_READOBJECT(srv, out->data(), size, 0, &got, &revision, ErrorBuffer());
  out->resize(rc == 0 ? got : 0);
  return rc;
}

// The server reports a failed object close at the next call on the corpus.
uint16_t CloseReported(Corpus* corpus) {
  uint32_t revision = 0;
  // The call is made for its result code: both output pointers are null and the revision is
  // dropped. The text of a failed close lands in the thread's error buffer like that of other
  // server calls.
  return corpus->api->SRV_GETOPTIONS(corpus->srv, nullptr, nullptr, &revision, ErrorBuffer());
}

// Writes an object's whole data anew (what mode 3 keeps until its close).
uint16_t Rewrite(Corpus* corpus, const tagCRPID& id, const std::string& data) {
  ServerApi* s = corpus->api;
  SRVOBJ* srv = nullptr;
  uint32_t size = 0, revision = 0;
  // Opening for writing starts the stored data afresh, so the whole of `data` has to follow, not
  // just the changed part.
  uint16_t rc = s->SRV_OPENOBJECT(corpus->srv, &id, SRV_OBJECT_WRITE, &size, &srv, &revision,
                                  ErrorBuffer());
  if (rc) return rc;
  // For empty data the open and the close alone do the work, and no write of zero bytes is sent.
  if (!data.empty()) {
    rc = s->SRV_WRITEOBJECT(srv, data.data(), static_cast<uint32_t>(data.size()), &revision,
                            ErrorBuffer());
  }
  // The object is closed after a failed write too, or it would stay open at the server. The
  // write's own code then wins, and the close is asked about only when the write succeeded.
  s->SRV_CLOSEOBJECT(srv);
  return rc ? rc : CloseReported(corpus);
}

// Receives a property value from the server's callback. The server's `data` argument carries the
// address of this struct, which lives on ReadValue's stack, so it is good for the length of that
// one call. The bytes are taken by size, so zeros inside a value survive.
struct PropertyValue {
  std::string bytes;
  static void Take(intptr_t data, const tagCRPID*, uint16_t, const char*, const void* value,
                   uint32_t size) {
    reinterpret_cast<PropertyValue*>(data)->bytes.assign(static_cast<const char*>(value), size);
  }
};

// Fetches a whole property value. A null owner, which PropertyArguments lets through for the
// corpus kind, is replaced by the zero id, so the server gets a real address. The result is empty
// if the callback was not called.
uint16_t ReadValue(Corpus* corpus, const tagCRPID* owner, uint16_t kind, const char* name,
                   std::string* value) {
  static const tagCRPID none{};
  PropertyValue seen;
  uint32_t revision = 0;
  const uint16_t rc = corpus->api->SRV_READPROPERTY(corpus->srv, owner ? owner : &none, kind, name, &PropertyValue::Take,
      reinterpret_cast<intptr_t>(&seen), &revision, ErrorBuffer());
  *value = std::move(seen.bytes);
  return rc;
}

// Checks what the property entry points share and leaves the text of a refusal. An owner id is
// demanded for objects alone; for the corpus kind it may be null.
bool PropertyArguments(const tagCRPID* owner, uint16_t kind, const char* name) {
  if (!Given(name, "property name")) return false;
  if (kind != CRP_OWNER_CORPUS && kind != CRP_OWNER_OBJECT) {
    Fail(1, "The property owner kind " + std::to_string(kind) + " is neither 0 nor 1.");
    return false;
  }
  // The order matters: Given leaves an error text when it refuses, so it is not asked about the
  // owner when the corpus itself is meant.
  return kind == CRP_OWNER_CORPUS || Given(owner, "owner id");
}

// The class or the name of the object with the id.
uint16_t ObjectName(HCRPCORPUS handle, const tagCRPID* id, char* objectClass, char* name) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  // The two callers fill one of the buffers and pass null for the other. If the caller's own
  // buffer is null as well, both are null and Given refuses the call.
  if (!corpus || !Given(id, "object id") || !Given(objectClass ? objectClass : name, "buffer")) {
    return 1;
  }
  // Takes the name when just the class is wanted, so the server gets a place for it. A null class
  // pointer is handed on as it is. No buffer length is passed along, so the caller's buffer must
  // have room for what the server writes.
  char ignored[SRV_NAME_SIZE];
  uint32_t revision = 0;
  return corpus->api->SRV_GETOBJECTNAME(corpus->srv, id, objectClass, name ? name : ignored,
                                        &revision, ErrorBuffer());
}

}  // namespace

extern "C" {

// Creates the object at the server and leaves it open there for writing. The output handle is
// cleared once the arguments are checked and set at the very end, so a later refusal leaves it
// null.
uint16_t CRP_CREATEOBJECTA(HCRPCORPUS handle, const char* objectClass, const char* name,
                           uint16_t mode, const tagCRPID* requested, tagCRPID* id,
                           HCRPOBJECT* object) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(objectClass, "object class") || !Given(name, "object name") ||
      !Given(object, "object pointer")) {
    return 1;
  }
  *object = nullptr;
  // Mode 3 is refused here too, since Writes is false for it: it works on data read at the open.
  if (!Writes(mode)) return Fail(1, "An object is created open for writing (mode 2 or 8).");
  if (const uint16_t refused = MayChange(corpus)) return refused;
  auto made = std::make_unique<Object>();
  made->corpus = corpus;
  made->mode = mode;
  uint32_t revision = 0;
  const uint16_t rc = corpus->api->SRV_CREATEOBJECT(corpus->srv, objectClass, name, requested,
                                                 &made->id, &made->srv, &revision, ErrorBuffer());
  // On failure the unregistered Object is simply dropped; neither the table nor the corpus has
  // heard of it yet.
  if (rc) return rc;
  if (id) *id = made->id;
  corpus->modified = true;
  *object = Adopt(corpus, std::move(made));
  return 0;
}

// Opens an object in one of three ways: modes 1 and 4 keep a server object for reading, modes 2
// and 8 keep one for writing, and mode 3 loads the data and keeps no server object at all.
uint16_t CRP_OPENOBJECT(HCRPCORPUS handle, const tagCRPID* id, uint16_t mode, HCRPOBJECT* object) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(id, "object id") || !Given(object, "object pointer")) return 1;
  *object = nullptr;
  if (mode != CRP_OBJECT_READ && mode != CRP_OBJECT_UPDATE && mode != CRP_OBJECT_READ4 &&
      mode != CRP_OBJECT_WRITE && mode != CRP_OBJECT_APPEND) {
    return Fail(1, "Objects open in mode 1, 3 or 4 for reading or 2 or 8 for writing, not " +
                       std::to_string(mode) + ".");
  }
  // Mode 3 must pass this check at the open, although the server is asked just to read. Otherwise
  // a caller could edit the copy and learn of the refusal at the close.
  if (mode == CRP_OBJECT_UPDATE || Writes(mode)) {
    if (const uint16_t refused = MayChange(corpus)) return refused;
  }
  auto made = std::make_unique<Object>();
  made->corpus = corpus;
  made->mode = mode;
  made->id = *id;
  ServerApi* s = corpus->api;
  uint32_t revision = 0;
  uint16_t rc = s->SRV_OPENOBJECT(corpus->srv, id, ObjectMode(mode), &made->size, &made->srv,
                                  &revision, ErrorBuffer());
  if (rc) return rc;
  if (Writes(mode)) {
    // From here on the size counts the bytes written through this handle, which CRP_WRITEOBJECT
    // adds up.
    made->size = 0;  // the data are written anew
  } else if (mode == CRP_OBJECT_UPDATE) {
    rc = ReadAll(corpus, made->srv, made->size, &made->data);
    s->SRV_CLOSEOBJECT(made->srv);
    // The null pointer has a meaning later: CRP_CLOSEOBJECT takes it as the sign that there is no
    // server object to close and that a changed copy must go through Rewrite.
    made->srv = nullptr;
    if (rc) return rc;
    // The size is set to what was really read. It stays fixed while the copy grows, and
    // CRP_WRITEOBJECT uses it as the lower bound of the largest size allowed.
    made->size = static_cast<uint32_t>(made->data.size());
  }
  *object = Adopt(corpus, std::move(made));
  return 0;
}

// Ends the object and makes its changes final. The handle is gone afterwards whatever the result,
// so a close that reports a failure cannot be repeated.
uint16_t CRP_CLOSEOBJECT(HCRPOBJECT handle) {
  plat::EntryGuard guard;
  Object* object = LiveObject(handle);
  if (!object) return 1;
  Corpus* corpus = object->corpus;
  uint16_t rc = 0;
  // A server object is closed directly, and for a written one the outcome is then asked for. A
  // mode 3 object is stored if it is dirty; an unchanged one costs no server call.
  if (object->srv) {
    object->corpus->api->SRV_CLOSEOBJECT(object->srv);
    if (Writes(object->mode)) rc = CloseReported(corpus);
  } else if (object->dirty) {
    rc = Rewrite(corpus, object->id, object->data);
  }
  if (rc == 0 && (object->dirty || Writes(object->mode))) corpus->modified = true;
  // The set must let go of the pointer before Remove, which deletes the object.
  corpus->objects.erase(object);
  Objects().Remove(object);
  return rc;
}

uint16_t CRP_READOBJECT(HCRPOBJECT handle, void* buffer, uint32_t count, uint32_t* read) {
  plat::EntryGuard guard;
  Object* object = LiveObject(handle);
  // Cleared ahead of the checks, so the caller sees a count of 0 on each refusal.
  if (read) *read = 0;
  if (!object || (count && !Given(buffer, "buffer"))) return 1;
  if (Writes(object->mode)) return Fail(1, "The object is open for writing, not for reading.");
  uint32_t got = 0;
  if (object->mode == CRP_OBJECT_UPDATE) {
    // A seek may have put the position past the end. The test then gives 0 bytes with success and
    // keeps the subtraction below from wrapping. With 100 bytes held, a read of 50 at position 90
    // gives 10, and the next read gives 0.
    if (object->position < object->data.size()) {
      got = std::min<uint32_t>(count, static_cast<uint32_t>(object->data.size()) - object->position);
      std::memcpy(buffer, object->data.data() + object->position, got);
    }
  } else if (count && object->position < object->size) {
    uint32_t revision = 0;
    const uint16_t rc = object->corpus->api->SRV_READOBJECT(object->srv, buffer, count, object->position,
                                                 &got, &revision, ErrorBuffer());
    if (rc) return rc;
  }
  object->position += got;
  if (read) *read = got;
  return 0;
}

// Mode 3 writes at the position into the copy in memory, and nothing reaches the server before the
// close. Modes 2 and 8 send the bytes on at once, in order.
uint16_t CRP_WRITEOBJECT(HCRPOBJECT handle, const void* buffer, uint32_t count) {
  plat::EntryGuard guard;
  Object* object = LiveObject(handle);
  if (!object || (count && !Given(buffer, "buffer"))) return 1;
  if (object->mode == CRP_OBJECT_UPDATE) {
    // The object is held whole until the close: how far it may grow is
    // bounded, whatever position the caller seeks to.
    const uint64_t end = uint64_t{object->position} + count;
    // An object that was already larger than the limit when opened may still be rewritten up to
    // that size. The end is computed in 64 bits: position 0xFFFFFFF0 plus 0x20 bytes must compare
    // as 0x100000010, not as 0x10.
    const uint64_t largest = std::max<uint64_t>(CRP_OBJECT_UPDATE_MAX, object->size);
    if (end > largest) {
      return Fail(CRP_ERR_TOOLARGE, "A write of " + std::to_string(count) + " bytes at " +
                                        std::to_string(object->position) +
                                        " would make the object larger than " +
                                        std::to_string(largest) +
                                        " bytes, the most an object open in mode 3 may hold.");
    }
    // Never shorter: bytes beyond the end grow the object, a gap is zeros.
    if (end > object->data.size()) object->data.resize(end, '\0');
    // With 10 bytes held and 2 written at position 14, the copy has grown to 16 and bytes 10 to 13
    // are zeros.
    if (count) std::memcpy(object->data.data() + object->position, buffer, count);
    object->position = static_cast<uint32_t>(end);
    object->dirty = object->dirty || count > 0;
    return 0;
  }
  if (!Writes(object->mode)) return Fail(1, "The object is open for reading, not for writing.");
  if (count == 0) return 0;
  uint32_t revision = 0;
  const uint16_t rc =
      object->corpus->api->SRV_WRITEOBJECT(object->srv, buffer, count, &revision, ErrorBuffer());
  if (rc) return rc;
  // Position and size advance together, so a seek that asks for the position and CRP_GETOBJECTSIZE
  // both answer with the bytes written so far.
  object->position += count;
  object->size += count;
  return 0;
}

uint16_t CRP_SEEKOBJECT(HCRPOBJECT handle, int32_t offset, uint16_t origin, uint32_t* position) {
  plat::EntryGuard guard;
  Object* object = LiveObject(handle);
  if (!object) return 1;
  if (origin != CRP_SEEK_SET && origin != CRP_SEEK_CUR) {
    return Fail(1, "A seek starts from the start (0) or the current position (1).");
  }
  if (Writes(object->mode)) {
    // For a written object a seek can ask where it stands but not move. After 100 bytes, offset 0
    // from the current position and offset 100 from the start succeed, and other offsets are
    // refused.
    if (!(origin == CRP_SEEK_CUR && offset == 0) &&
        !(origin == CRP_SEEK_SET && static_cast<uint32_t>(offset) == object->position)) {
      return Fail(1, "An object open for writing is written in order; use mode 3 to rewrite.");
    }
  }
  // Worked out in 64 bits so that a negative result shows: position 10 with offset -20 gives -10
  // and is refused. A target past the end is accepted; reads there give nothing, and a mode 3
  // write fills the gap.
  const int64_t base = origin == CRP_SEEK_SET ? 0 : int64_t{object->position};
  const int64_t target = base + offset;
  if (target < 0 || target > int64_t{0xFFFFFFFF}) {
    return Fail(1, "The position lies before the object's start.");
  }
  object->position = static_cast<uint32_t>(target);
  if (position) *position = object->position;
  return 0;
}

// In mode 3 this is the size of the copy, growth included that is not stored yet. Otherwise it is
// the stored size, or for a written object the bytes sent so far.
uint16_t CRP_GETOBJECTSIZE(HCRPOBJECT handle, uint32_t* size) {
  plat::EntryGuard guard;
  Object* object = LiveObject(handle);
  if (!object || !Given(size, "size pointer")) return 1;
  *size = object->mode == CRP_OBJECT_UPDATE ? static_cast<uint32_t>(object->data.size())
                                            : object->size;
  return 0;
}

uint16_t CRP_DESTROYOBJECTA(HCRPCORPUS handle, const char* objectClass, const char* name) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(objectClass, "object class") || !Given(name, "object name")) return 1;
  // Removing needs the delete right on top of a corpus that may be changed; creating and writing
  // ask for no particular right.
  if (const uint16_t refused = MayChange(corpus, CRP_RIGHT_DELETE)) return refused;
  uint32_t revision = 0;
  return Changed(corpus, corpus->api->SRV_DESTROYOBJECT(corpus->srv, objectClass, name, &revision,
                                                     ErrorBuffer()));
}

uint16_t CRP_RENAMEOBJECTA(HCRPCORPUS handle, const char* objectClass, const char* oldName,
                           const char* newName) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(objectClass, "object class") || !Given(oldName, "object name") ||
      !Given(newName, "new name")) {
    return 1;
  }
  if (const uint16_t refused = MayChange(corpus, CRP_RIGHT_RENAME)) return refused;
  uint32_t revision = 0;
  return Changed(corpus, corpus->api->SRV_RENAMEOBJECT(corpus->srv, objectClass, oldName, newName,
                                                    &revision, ErrorBuffer()));
}

uint16_t CRP_GETOBJECTIDA(HCRPCORPUS handle, const char* objectClass, const char* name,
                          tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(objectClass, "object class") || !Given(name, "object name") ||
      !Given(id, "id pointer")) {
    return 1;
  }
  uint32_t revision = 0;
  return corpus->api->SRV_GETOBJECTID(corpus->srv, objectClass, name, id, &revision, ErrorBuffer());
}

uint16_t CRP_GETOBJECTCLASSA(HCRPCORPUS handle, const tagCRPID* id, char* objectClass) {
  return ObjectName(handle, id, objectClass, nullptr);
}

uint16_t CRP_GETOBJECTNAMEA(HCRPCORPUS handle, const tagCRPID* id, char* name) {
  return ObjectName(handle, id, nullptr, name);
}

// Copies a window out of the value, which is read whole each time. For a value of 10 bytes, offset
// 4 and capacity 100 give 6 bytes. An offset at or past the end succeeds with length 0. The length
// is the number of bytes copied, not the size of the value.
uint16_t CRP_READPROPERTYA(HCRPCORPUS handle, const tagCRPID* owner, uint16_t kind,
                           const char* name, void* buffer, uint32_t offset, uint32_t capacity,
                           uint32_t* length) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (length) *length = 0;
  if (!corpus || !PropertyArguments(owner, kind, name) || (capacity && !Given(buffer, "buffer"))) {
    return 1;
  }
  std::string value;
  const uint16_t rc = ReadValue(corpus, owner, kind, name, &value);
  if (rc) return rc;
  uint32_t n = 0;
  if (offset < value.size()) {
    n = std::min<uint32_t>(capacity, static_cast<uint32_t>(value.size()) - offset);
    std::memcpy(buffer, value.data() + offset, n);
  }
  if (length) *length = n;
  return 0;
}

// Offset 0 replaces the whole value, while a higher offset patches the stored one. With 10 bytes
// stored, 4 bytes at offset 0 leave 4, at offset 2 leave 10 and at offset 8 leave 12.
uint16_t CRP_WRITEPROPERTYA(HCRPCORPUS handle, const tagCRPID* owner, uint16_t kind,
                            const char* name, const void* value, uint32_t offset, uint32_t size) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !PropertyArguments(owner, kind, name) || (size && !Given(value, "value"))) {
    return 1;
  }
  if (const uint16_t refused = MayChange(corpus)) return refused;
  std::string bytes;
  if (offset > 0) {
    // Written into the stored value, which grows where it must.
    const uint16_t rc = ReadValue(corpus, owner, kind, name, &bytes);
    // A property that does not exist yet counts as empty, so the bytes before the offset become
    // zeros.
    if (rc && rc != CRP_ERR_NOTFOUND) return rc;
    // This must come before the 32-bit sums below. In 32 bits, offset 0xFFFFFFFF plus 2 would come
    // to 1.
    if (uint64_t{offset} + size > SRV_PROPERTY_MAX_SIZE) {
      return Fail(1, "The property value would be longer than the server keeps.");
    }
    if (bytes.size() < offset + size) bytes.resize(offset + size, '\0');
  } else {
    bytes.resize(size);
  }
  if (size) std::memcpy(bytes.data() + offset, value, size);
  static const tagCRPID none{};
  uint32_t revision = 0;
  return Changed(corpus, corpus->api->SRV_WRITEPROPERTY(corpus->srv, owner ? owner : &none, kind, name,
                                                     bytes.data(),
                                                     static_cast<uint32_t>(bytes.size()),
                                                     &revision, ErrorBuffer()));
}

uint16_t CRP_GETPROPERTYSIZEA(HCRPCORPUS handle, const tagCRPID* owner, uint16_t kind,
                              const char* name, uint32_t* size) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !PropertyArguments(owner, kind, name) || !Given(size, "size pointer")) return 1;
  *size = 0;
  // The size is found by reading the value itself. When that fails, the caller's size stays 0 and
  // the server's code is passed on.
  std::string value;
  const uint16_t rc = ReadValue(corpus, owner, kind, name, &value);
  if (rc == 0) *size = static_cast<uint32_t>(value.size());
  return rc;
}

uint16_t CRP_DESTROYPROPERTYA(HCRPCORPUS handle, const tagCRPID* owner, uint16_t kind,
                              const char* name) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !PropertyArguments(owner, kind, name)) return 1;
  if (const uint16_t refused = MayChange(corpus, CRP_RIGHT_DELETE)) return refused;
  static const tagCRPID none{};
  uint32_t revision = 0;
  return Changed(corpus, corpus->api->SRV_REMOVEPROPERTY(corpus->srv, owner ? owner : &none, kind,
                                                      name, &revision, ErrorBuffer()));
}

// Works on the caller's memory alone, so it takes no entry lock and needs no corpus. A null id is
// written as the zero id, and the caller must provide room for the compact form.
unsigned char* CRP_COMPRESSID(unsigned char* out, const tagCRPID* id) {
  if (!out) return nullptr;
  static const tagCRPID none{};
  return CompactIdWrite(out, id ? id : &none);
}

// A null input yields the zero id and a null result. The id itself is optional: without it the
// form is still read, into a local that is thrown away.
const unsigned char* CRP_DECOMPRESSID(const unsigned char* in, tagCRPID* id) {
  tagCRPID ignored;
  tagCRPID* into = id ? id : &ignored;
  if (!in) {
    *into = tagCRPID{};
    return nullptr;
  }
  // The first byte gives the length: no more is read than it announces, and
  // a zero byte (a text's end) before that ends the form as damaged.
  const unsigned length = CompactIdLength(in[0]);
  unsigned have = 0;
  while (have < length && in[have] != 0) ++have;
  // If the first byte announces 5 bytes and the fourth is zero, the reader is given 3 and must
  // judge the form from those.
  return CompactIdRead(in, in + have, into);
}

}  // extern "C"
