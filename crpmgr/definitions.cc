// Definitions (levels, paragraph, character and link styles, highlighters,
// fields, groups, destinations, bookmarks) and the iterators over them, over
// the objects of a class and over properties.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crpmgr/library.h"
#include "platform/drivemap.h"

using namespace crpmgr;

namespace {

// Exposes a corpus's definitions and its listings as C entry points that turn handles into server
// calls. Most entry points take an EntryGuard, resolve the handle, check their pointers and, for
// changes, ask MayChange before calling the server and passing its result through Changed. A Kind
// picks the row of kKinds, or the switch case, that selects the server call, so one helper serves
// several kinds; its values are array indexes and must keep the order of that table. Formats
// carries style records between the caller's layout and the server's. Iterators are snapshots:
// names and ids are collected at creation, and the moves only change a position in them.
enum Kind { kLevel, kParaStyle, kCharStyle, kLinkStyle, kHighlighter, kField, kGroup,
            kDestination, kBookmark };

// One row of constants for each Kind. Helpers index the table directly with the enum value and do
// no range check, so a new Kind needs its row at the same position.
struct KindInfo {
  const char* what;
  uint16_t itemType;   // of SRV_REMOVEITEM, SRV_RENAMEITEM
  uint16_t iterate;    // of SRV_ITERATE
  // Zero marks kinds that do not go through the SRV_READSTYLE family. AddCharDef, ReadCharDef and
  // WriteCharDef pass this value on unchecked, so they may be called with the character style,
  // link style and highlighter kinds alone.
  uint16_t style;      // the style kind of character-format definitions
};

const KindInfo kKinds[] = {
    {"level", SRV_ITEMTYPE_LEVEL, SRV_ITER_LEVELS, 0},
    {"paragraph style", SRV_ITEMTYPE_PARASTYLE, SRV_ITER_PARASTYLES, 0},
    {"character style", SRV_ITEMTYPE_CHARSTYLE, SRV_ITER_CHARSTYLES, SRV_STYLE_CHARSTYLE},
    {"link style", SRV_ITEMTYPE_OTHERSTYLE, SRV_ITER_OTHERSTYLES, SRV_STYLE_OTHER},
    {"highlighter", SRV_ITEMTYPE_HIGHLIGHTER, SRV_ITER_HIGHLIGHTERS, SRV_STYLE_HIGHLIGHTER},
    {"field", SRV_ITEMTYPE_FIELD, SRV_ITER_FIELDS, 0},
    {"group", SRV_ITEMTYPE_GROUP, SRV_ITER_GROUPS, 0},
    {"destination", SRV_ITEMTYPE_DESTINATION, SRV_ITER_DESTINATIONS, 0},
    {"bookmark", SRV_ITEMTYPE_BOOKMARK, SRV_ITER_BOOKMARKS, 0},
};

// The server's three style records, sized.
struct Formats {
  tagCRPSTYLE style{};
  tagCRPPARA para{};
  tagCRPCHARA chara{};
  // The members start zeroed, and the sizes are set here so that even a record the caller leaves
  // out goes to the server with its size filled in.
  Formats() {
    style.size = SRV_STYLE_SIZE;
    para.size = SRV_PARA_SIZE;
    chara.size = SRV_CHARA_SIZE;
  }
  // Loads the caller's records for a server call. Each pointer may be null, and that record then
  // keeps its zeroed content and its size, which is how the adding functions accept missing
  // formats.
  void From(const void* s, const void* p, const void* c) {
    if (s) std::memcpy(&style, s, sizeof style);
    // The copy above also brought in the caller's size field, so the server's size has to be put
    // back after it.
    style.size = SRV_STYLE_SIZE;
    if (p) PackPara(p, &para);
    if (c) PackChara(c, &chara);
  }
  // The way back to the caller: null targets are skipped, so a caller can ask for one record out
  // of three. Use it after a successful read, since otherwise the caller's records would be
  // overwritten with defaults.
  void To(void* s, void* p, void* c) const {
    if (s) std::memcpy(s, &style, sizeof style);
    if (p) UnpackPara(&para, p);
    if (c) UnpackChara(&chara, c);
  }
};

// The OR of the four parts is zero only if every part is zero: parts 0, 0, 5, 0 give 5, so that id
// is not null. The pointer itself is dereferenced and must be checked first.
bool IsNull(const tagCRPID* id) {
  return (id->part[0] | id->part[1] | id->part[2] | id->part[3]) == 0;
}

// Shared by all server calls here that take a revision pointer; it is passed by address, so it
// must be a variable that outlives the calls.
uint32_t g_revision = 0;
// Supplies the last two arguments of most server calls. Loops that run until a call fails, or that
// tolerate failures, spell the arguments out with a local error array instead, which keeps those
// messages out of ErrorBuffer().
#define CRPMGR_TAIL &g_revision, ErrorBuffer()

// The deepest level, where records are unless they say otherwise.
uint16_t NormalLevel(Corpus* c, char* name, tagCRPID* id) {
  // Takes no guard and checks no handle: callers pass a Corpus they have already resolved under
  // their own guard. Either output pointer may be null.
  ServerApi* s = c->api;
  Formats f;
  char levelName[SRV_LEVELNAME_SIZE] = "";
  tagCRPID levelId{};
  uint16_t depth = 1;
  // Depths count from 1, and the first failing read ends the search. With three levels, depths 1
  // to 3 succeed and 4 fails, so the values saved at depth 3 are the answer.
  for (; depth < 0xFFFF; ++depth) {
    char error[SRV_ERRORBUFFER_SIZE];
    // Each read goes into fresh locals and is copied out only after success, so whatever the last,
    // failing call leaves in them cannot replace the level found before it.
    char n[SRV_LEVELNAME_SIZE];
    tagCRPID i{};
    if (s->SRV_READLEVELDEPTH(c->srv, depth, n, &i, &f.style, &f.para, &f.chara, &g_revision,
                              error) != 0) {
      break;
    }
    std::memcpy(levelName, n, sizeof n);
    levelId = i;
  }
  // The loop stopped at its first read, so nothing was saved. Any other value of depth means that
  // at least one level was read.
  if (depth == 1) return Fail(CRP_ERR_NOTFOUND, "The corpus has no levels.");
  if (name) std::memcpy(name, levelName, SRV_LEVELNAME_SIZE);
  if (id) *id = levelId;
  return 0;
}

uint16_t GetID(HCRPCORPUS handle, Kind kind, const char* name, tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  // The handle is tested first and the chain stops at the first failure, so later checks do not
  // run once one argument has been refused. The result is then 1.
  if (!c || !Given(name, "name") || !Given(id, "id pointer")) return 1;
  ServerApi* s = c->api;
  // The read-by-name calls for levels and styles return formats along with the id; these locals
  // receive them and are dropped.
  Formats f;
  uint16_t depth = 0;
  switch (kind) {
    case kLevel:
      return s->SRV_READLEVELNAME(c->srv, name, id, &depth, &f.style, &f.para, &f.chara,
                                  CRPMGR_TAIL);
    case kParaStyle:
      return s->SRV_READPARASTYLENAME(c->srv, name, id, &f.style, &f.para, &f.chara, CRPMGR_TAIL);
    case kCharStyle:
    case kLinkStyle:
    case kHighlighter:
      return s->SRV_READSTYLENAME(c->srv, kKinds[kind].style, name, id, &f.chara, CRPMGR_TAIL);
    case kField:
      return s->SRV_READFIELDNAME(c->srv, name, id, nullptr, nullptr, nullptr, nullptr,
                                  CRPMGR_TAIL);
    // Groups, destinations and bookmarks have no records to read, so the generic call by item type
    // is enough.
    default:
      return s->SRV_GETITEMID(c->srv, kKinds[kind].itemType, name, id, CRPMGR_TAIL);
  }
}

uint16_t GetName(HCRPCORPUS handle, Kind kind, const tagCRPID* id, char* name) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id") || !Given(name, "name buffer")) return 1;
  ServerApi* s = c->api;
  Formats f;
  // Receivers for values that the level and field reads return besides the name. They are not
  // passed on.
  uint16_t depth = 0, type = 0, flags = 0, attribute = 0;
  switch (kind) {
    case kLevel:
      // An all-zero level id stands for the normal level, the same convention as in
      // CRP_GETLEVELDEPTH and CRP_READLEVELA. Only levels have this default; the other kinds send
      // the id to the server as it is.
      if (IsNull(id)) return NormalLevel(c, name, nullptr);
      return s->SRV_READLEVEL(c->srv, id, name, &depth, &f.style, &f.para, &f.chara, CRPMGR_TAIL);
    case kParaStyle:
      return s->SRV_READPARASTYLE(c->srv, id, name, &f.style, &f.para, &f.chara, CRPMGR_TAIL);
    case kCharStyle:
    case kLinkStyle:
    case kHighlighter:
      return s->SRV_READSTYLE(c->srv, kKinds[kind].style, id, name, &f.chara, CRPMGR_TAIL);
    case kField:
      return s->SRV_READFIELD(c->srv, id, name, &type, &flags, &f.chara, &attribute, CRPMGR_TAIL);
    default:
      return s->SRV_GETITEMNAME(c->srv, kKinds[kind].itemType, id, name, CRPMGR_TAIL);
  }
}

uint16_t AddItem(HCRPCORPUS handle, Kind kind, const char* name, tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(name, "name")) return 1;
  // Asked before anything is sent. A nonzero answer is returned unchanged, so the caller sees the
  // reason code and the server is not called.
  if (const uint16_t refused = MayChange(c)) return refused;
  // The server writes the new id into a local, so the caller's id stays untouched when the add
  // fails, and the caller may pass null if the id is not wanted.
  tagCRPID made{};
  const uint16_t rc =
      c->api->SRV_ADDITEM(c->srv, kKinds[kind].itemType, name, nullptr, &made, CRPMGR_TAIL);
  if (rc == 0 && id) *id = made;
  // Failures pass through Changed as well as successes, and its return value is what the caller
  // gets.
  return Changed(c, rc);
}

uint16_t AddCharDef(HCRPCORPUS handle, Kind kind, const char* name, const void* chara,
                    tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  // Here the character format is required, because it is the whole definition; levels, paragraph
  // styles and fields can be added without one.
  if (!c || !Given(name, "name") || !Given(chara, "character format")) return 1;
  if (const uint16_t refused = MayChange(c)) return refused;
  Formats f;
  f.From(nullptr, nullptr, chara);
  tagCRPID made{};
  const uint16_t rc = c->api->SRV_ADDSTYLE(c->srv, kKinds[kind].style, name, &f.chara, nullptr,
                                             &made, CRPMGR_TAIL);
  if (rc == 0 && id) *id = made;
  return Changed(c, rc);
}

uint16_t ReadCharDef(HCRPCORPUS handle, Kind kind, const tagCRPID* id, void* chara) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id") || !Given(chara, "character format")) return 1;
  Formats f;
  // The server returns the name with the format, so it needs a buffer although this function does
  // not hand the name out.
  char name[SRV_NAME_SIZE];
  const uint16_t rc =
      c->api->SRV_READSTYLE(c->srv, kKinds[kind].style, id, name, &f.chara, CRPMGR_TAIL);
  // The caller's format is written only on success; after a failure it still holds what it held
  // before.
  if (rc == 0) f.To(nullptr, nullptr, chara);
  return rc;
}

uint16_t WriteCharDef(HCRPCORPUS handle, Kind kind, const tagCRPID* id, const void* chara) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id") || !Given(chara, "character format")) return 1;
  if (const uint16_t refused = MayChange(c)) return refused;
  Formats f;
  f.From(nullptr, nullptr, chara);
  return Changed(c, c->api->SRV_WRITESTYLE(c->srv, kKinds[kind].style, id, &f.chara,
                                             CRPMGR_TAIL));
}

uint16_t Remove(HCRPCORPUS handle, Kind kind, const char* name) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(name, "name")) return 1;
  // Removing asks for the delete right and renaming for the rename right, where adding and
  // rewriting use MayChange's default.
  if (const uint16_t refused = MayChange(c, CRP_RIGHT_DELETE)) return refused;
  tagCRPID id{};
  // Removal goes by name; the id argument is a local, and nothing of it is returned to the caller.
  return Changed(c, c->api->SRV_REMOVEITEM(c->srv, kKinds[kind].itemType, name, &id,
                                             CRPMGR_TAIL));
}

uint16_t Rename(HCRPCORPUS handle, Kind kind, const char* oldName, const char* newName) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(oldName, "name") || !Given(newName, "new name")) return 1;
  if (const uint16_t refused = MayChange(c, CRP_RIGHT_RENAME)) return refused;
  return Changed(c, c->api->SRV_RENAMEITEM(c->srv, kKinds[kind].itemType, oldName, newName,
                                             CRPMGR_TAIL));
}

// Rewrites a level's or a paragraph style's three records.
uint16_t WriteStyleDef(HCRPCORPUS handle, PFN_SRV_WRITELEVEL ServerApi::*write, const tagCRPID* id,
                       const void* style, const void* para, const void* chara) {
  // The member pointer chooses the server function: SRV_WRITELEVEL and SRV_WRITEPARASTYLE share
  // one signature, so this body serves both. A null record is sent as an empty one with its size
  // set, so a caller who wants to keep a record must read it and pass it back.
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id")) return 1;
  if (const uint16_t refused = MayChange(c)) return refused;
  Formats f;
  f.From(style, para, chara);
  return Changed(c, (c->api->*write)(c->srv, id, &f.style, &f.para, &f.chara, CRPMGR_TAIL));
}

// Iterators.

uint16_t Listed(intptr_t data, uint16_t, const char* text) {
  // The server's callback has room for one integer of context, and it carries the address of the
  // vector to fill. List must therefore pass exactly a pointer to a vector of strings. A null text
  // becomes an empty name.
  reinterpret_cast<std::vector<std::string>*>(data)->emplace_back(text ? text : "");
  return 1;
}

// The names a server listing gives, in its order.
uint16_t List(Corpus* c, uint16_t kind, const char* name, const char* pattern,
              std::vector<std::string>* out) {
  // A null or empty pattern is replaced with "*", so leaving it out lists everything.
  const uint16_t rc = c->api->SRV_ITERATE(c->srv, kind, name, pattern && *pattern ? pattern : "*",
                                            "", 0x7FFF, 1, &Listed,
                                            reinterpret_cast<intptr_t>(out), CRPMGR_TAIL);
  return rc == 2 ? 0 : rc;  // 2: nothing listed
}

// Ownership moves into the Iterators() registry and the caller receives only a handle. The object
// stays registered until it is removed, as CRP_DESTROYITERATOR does.
uint16_t HandOut(std::unique_ptr<Iterator> it, HCRPITERATOR* out) {
  *out = Iterators().HandleOf<HCRPITERATOR>(Iterators().Add(std::move(it)));
  return 0;
}

uint16_t CreateIterator(HCRPCORPUS handle, Kind kind, const char* pattern, HCRPITERATOR* out) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(out, "iterator pointer")) return 1;
  *out = nullptr;
  auto it = std::make_unique<Iterator>();
  // Move reads ids at the same position as names when this is set, so both vectors must grow
  // together in every branch below.
  it->hasIds = true;
  const char* p = pattern && *pattern ? pattern : "*";
  if (kind == kLevel) {
    // Levels by depth: the top first, the normal level last.
    Formats f;
    // A local error array receives the failure that ends this loop, since running past the deepest
    // level is the normal way out and not an error to report.
    for (uint16_t depth = 1; depth < 0xFFFF; ++depth) {
      char name[SRV_LEVELNAME_SIZE];
      char error[SRV_ERRORBUFFER_SIZE];
      tagCRPID id{};
      if (c->api->SRV_READLEVELDEPTH(c->srv, depth, name, &id, &f.style, &f.para, &f.chara,
                                       &g_revision, error) != 0) {
        break;
      }
      // Levels are read one by one and not through SRV_ITERATE, so the pattern has to be applied
      // here. A level that does not match is skipped without ending the walk. If none match, the
      // iterator is empty but still valid.
      if (!plat::WildcardMatch(p, name)) continue;
      it->names.emplace_back(name);
      it->ids.push_back(id);
    }
    // Levels are finished at this point; falling through to the listing below would append them a
    // second time.
    return HandOut(std::move(it), out);
  }
  if (const uint16_t rc = List(c, kKinds[kind].iterate, nullptr, p, &it->names)) return rc;
  // One id is pushed for each name whatever the lookup returns, which keeps the two vectors the
  // same length. GetID takes the guard again while this function holds it, so EntryGuard has to
  // allow nesting.
  for (const std::string& name : it->names) {
    tagCRPID id{};
    GetID(handle, kind, name.c_str(), &id);
    it->ids.push_back(id);
  }
  return HandOut(std::move(it), out);
}

// All the moves end here. It checks the position, stores it and copies out the item, and a refused
// move leaves the current position as it was: a failed step past the end still leaves the iterator
// on its last item.
uint16_t Move(HCRPITERATOR handle, char* name, tagCRPID* id, long to) {
  plat::EntryGuard guard;
  Iterator* it = LiveIterator(handle);
  if (!it) return 1;
  // Positions run from 0 to size - 1, so an empty iterator refuses every move. With three names, 0
  // to 2 are accepted while -1 and 3 are refused.
  if (to < 0 || to >= static_cast<long>(it->names.size())) {
    return Fail(CRP_ERR_NOTFOUND, "There is no item there.");
  }
  it->current = to;
  // The caller's buffer must hold CRP_NAME_SIZE bytes; a longer name is cut and still terminated.
  if (name) std::snprintf(name, CRP_NAME_SIZE, "%s", it->names[to].c_str());
  // Property iterators have no ids, and an all-zero id is returned for their items.
  if (id) *id = it->hasIds ? it->ids[to] : tagCRPID{};
  return 0;
}

}  // namespace

extern "C" {

// Adding.

uint16_t CRP_ADDLEVELA(HCRPCORPUS handle, const char* name, const char* before,
                       const tagCRPSTYLE* style, const tagCRPPARA* para, const tagCRPCHARA* chara,
                       uint32_t, uint32_t, tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(name, "name")) return 1;
  if (const uint16_t refused = MayChange(c)) return refused;
  // Declared outside the if because before may point into it until the server call below.
  char normal[SRV_LEVELNAME_SIZE] = "";
  // With no level named, the new one is placed before the normal level, so the normal level
  // remains the deepest. This needs an existing level: in a corpus without any, the call fails
  // with NormalLevel's not-found result.
  if (!before || !*before) {
    if (const uint16_t rc = NormalLevel(c, normal, nullptr)) return rc;
    before = normal;
  }
  Formats f;
  f.From(style, para, chara);
  tagCRPID made{};
  uint16_t depth = 0;
  const uint16_t rc = c->api->SRV_ADDLEVEL(c->srv, name, before, &f.style, &f.para, &f.chara, 0,
                                             &made, &depth, CRPMGR_TAIL);
  if (rc == 0 && id) *id = made;
  return Changed(c, rc);
}

uint16_t CRP_ADDPARASTYLEA(HCRPCORPUS handle, const char* name, const tagCRPSTYLE* style,
                           const tagCRPPARA* para, const tagCRPCHARA* chara, uint32_t,
                           tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(name, "name")) return 1;
  if (const uint16_t refused = MayChange(c)) return refused;
  Formats f;
  // All three records are optional; those left out go to the server zeroed, with their sizes set.
  f.From(style, para, chara);
  tagCRPID made{};
  const uint16_t rc = c->api->SRV_ADDPARASTYLE(c->srv, name, &f.style, &f.para, &f.chara,
                                                 nullptr, &made, CRPMGR_TAIL);
  if (rc == 0 && id) *id = made;
  return Changed(c, rc);
}

// The three adds that follow differ only in their Kind. The unnamed uint32_t is accepted and
// ignored, as it is in the other adding functions.
uint16_t CRP_ADDCHARSTYLEA(HCRPCORPUS c, const char* name, const tagCRPCHARA* chara, uint32_t,
                           tagCRPID* id) {
  return AddCharDef(c, kCharStyle, name, chara, id);
}
uint16_t CRP_ADDLINKSTYLEA(HCRPCORPUS c, const char* name, const tagCRPCHARA* chara, uint32_t,
                           tagCRPID* id) {
  return AddCharDef(c, kLinkStyle, name, chara, id);
}
uint16_t CRP_ADDHIGHLIGHTERA(HCRPCORPUS c, const char* name, const tagCRPCHARA* chara, uint32_t,
                             tagCRPID* id) {
  return AddCharDef(c, kHighlighter, name, chara, id);
}

uint16_t CRP_ADDFIELDA(HCRPCORPUS handle, const char* name, uint16_t type, uint16_t indexOptions,
                       const tagCRPCHARA* chara, uint16_t pictureIndex, uint32_t, tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(name, "name")) return 1;
  if (const uint16_t refused = MayChange(c)) return refused;
  Formats f;
  // The character format may be null here, unlike in CRP_WRITEFIELDA, and an empty record is then
  // sent.
  f.From(nullptr, nullptr, chara);
  tagCRPID made{};
  const uint16_t rc = c->api->SRV_ADDFIELD(c->srv, name, type, indexOptions, &f.chara,
                                             pictureIndex, nullptr, &made, CRPMGR_TAIL);
  if (rc == 0 && id) *id = made;
  return Changed(c, rc);
}

uint16_t CRP_ADDGROUPA(HCRPCORPUS c, const char* name, uint32_t, tagCRPID* id) {
  return AddItem(c, kGroup, name, id);
}
uint16_t CRP_ADDDESTINATIONA(HCRPCORPUS c, const char* name, uint32_t, tagCRPID* id) {
  return AddItem(c, kDestination, name, id);
}
uint16_t CRP_ADDBOOKMARKA(HCRPCORPUS c, const char* name, uint32_t, tagCRPID* id) {
  return AddItem(c, kBookmark, name, id);
}

// Ids and names.

#define CRPMGR_LOOKUPS(Name, kind)                                             \
  uint16_t CRP_GET##Name##IDA(HCRPCORPUS c, const char* name, tagCRPID* id) {  \
    return GetID(c, kind, name, id);                                           \
  }                                                                            \
  uint16_t CRP_GET##Name##NAMEA(HCRPCORPUS c, const tagCRPID* id, char* name) { \
    return GetName(c, kind, id, name);                                         \
  }                                                                            \
  uint16_t CRP_REMOVE##Name##A(HCRPCORPUS c, const char* name) {               \
    return Remove(c, kind, name);                                              \
  }                                                                            \
  uint16_t CRP_RENAME##Name##A(HCRPCORPUS c, const char* oldName, const char* newName) { \
    return Rename(c, kind, oldName, newName);                                  \
  }                                                                            \
  uint16_t CRP_CREATE##Name##ITERATORA(HCRPCORPUS c, const char* pattern, HCRPITERATOR* it) { \
    return CreateIterator(c, kind, pattern, it);                               \
  }
// Each use generates five exported functions by pasting the name: LEVEL gives CRP_GETLEVELIDA,
// CRP_GETLEVELNAMEA, CRP_REMOVELEVELA, CRP_RENAMELEVELA and CRP_CREATELEVELITERATORA. A text
// search for those names does not lead here. The first argument becomes part of the exported name,
// so changing it breaks callers.
CRPMGR_LOOKUPS(LEVEL, kLevel)
CRPMGR_LOOKUPS(PARASTYLE, kParaStyle)
CRPMGR_LOOKUPS(CHARSTYLE, kCharStyle)
CRPMGR_LOOKUPS(LINKSTYLE, kLinkStyle)
CRPMGR_LOOKUPS(HIGHLIGHTER, kHighlighter)
CRPMGR_LOOKUPS(FIELD, kField)
CRPMGR_LOOKUPS(GROUP, kGroup)
CRPMGR_LOOKUPS(DESTINATION, kDestination)
CRPMGR_LOOKUPS(BOOKMARK, kBookmark)
#undef CRPMGR_LOOKUPS

// Field data, levels by depth, the default partition.

uint16_t CRP_GETFIELDTYPE(HCRPCORPUS handle, const tagCRPID* id, uint16_t* type) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id") || !Given(type, "type pointer")) return 1;
  char name[SRV_NAME_SIZE];
  // Null is passed for the parts of the field that are not wanted; only the type is requested,
  // straight into the caller's variable.
  return c->api->SRV_READFIELD(c->srv, id, name, type, nullptr, nullptr, nullptr, CRPMGR_TAIL);
}

uint16_t CRP_GETFIELDINDEXOPTIONS(HCRPCORPUS handle, const tagCRPID* id, uint16_t* options) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id") || !Given(options, "options pointer")) return 1;
  char name[SRV_NAME_SIZE];
  return c->api->SRV_READFIELD(c->srv, id, name, nullptr, options, nullptr, nullptr,
                                 CRPMGR_TAIL);
}

uint16_t CRP_GETFIELDPICTUREA(HCRPCORPUS handle, uint16_t type, uint16_t index, char* buffer,
                              uint32_t, uint32_t) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(buffer, "buffer")) return 1;
  // 0x8000 is 32768, which still fits the 16-bit size argument of the call below; a buffer of
  // 65536 would be passed as 0.
  std::vector<char> pictures(0x8000);
  uint16_t used = 0;
  const uint16_t rc = c->api->SRV_GETFIELDPICTURES(c->srv, type, pictures.data(), static_cast<uint16_t>(pictures.size()), &used, 0,
      ErrorBuffer());
  if (rc) return rc;
  // Pairs of texts: a picture, then a sample value shown with it.
  size_t at = 0;
  // Here i counts pairs while at is a byte offset. For the texts A, a, B, b with their
  // terminators, used is 8: pair 0 starts at 0, pair 1 at 4, so index 1 returns B.
  for (uint16_t i = 0; at < used; ++i) {
    const char* picture = pictures.data() + at;
    // The length is bounded by the bytes the server filled, so a last text without a terminator
    // ends at used. The copy below uses that length for the same reason.
    const size_t n = strnlen(picture, used - at);
    if (i == index) {
      std::snprintf(buffer, CRP_NAME_SIZE, "%.*s", static_cast<int>(n), picture);
      return 0;
    }
    at += n + 1;
    // Skips the sample value. After the step over the picture, at can already lie past used, and
    // the min keeps both the pointer and the unsigned difference in range; the length is then 0
    // and the loop ends.
    at += strnlen(pictures.data() + std::min<size_t>(at, used), used - std::min<size_t>(at, used)) + 1;
  }
  // The caller gets an empty string along with the error. If the server call itself fails, the
  // buffer is not touched.
  buffer[0] = 0;
  return Fail(CRP_ERR_NOTFOUND, "The field type has no picture " + std::to_string(index) + ".");
}

uint16_t CRP_GETLEVELDEPTH(HCRPCORPUS handle, const tagCRPID* id, uint16_t* depth) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id") || !Given(depth, "depth pointer")) return 1;
  // A copy, because the caller's id is const and an all-zero one is replaced by the normal level's
  // id.
  tagCRPID level = *id;
  if (IsNull(id)) {
    if (const uint16_t rc = NormalLevel(c, nullptr, &level)) return rc;
  }
  Formats f;
  char name[SRV_LEVELNAME_SIZE];
  return c->api->SRV_READLEVEL(c->srv, &level, name, depth, &f.style, &f.para, &f.chara,
                                 CRPMGR_TAIL);
}

// Counts as the server does, with the top level at depth 1; a depth without a level returns the
// server's own error.
uint16_t CRP_GETLEVELBYDEPTH(HCRPCORPUS handle, uint16_t depth, tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id pointer")) return 1;
  Formats f;
  char name[SRV_LEVELNAME_SIZE];
  return c->api->SRV_READLEVELDEPTH(c->srv, depth, name, id, &f.style, &f.para, &f.chara,
                                      CRPMGR_TAIL);
}

uint16_t CRP_GETDEFPARTITIONID(HCRPCORPUS handle, tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id pointer")) return 1;
  tagSRVINFO info;
  if (const uint16_t rc = Info(c, &info)) return rc;
  *id = info.defaultPartition;
  // The id has been written by now, so on this failure the caller's variable holds zeros and not
  // its old value.
  if (IsNull(id)) return Fail(CRP_ERR_NOTFOUND, "The corpus has no default partition.");
  return 0;
}

uint16_t CRP_SETDEFPARTITIONID(HCRPCORPUS handle, const tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c) return 1;
  if (const uint16_t refused = MayChange(c)) return refused;
  // The id may be null here, so there is no Given check. A null pointer and an all-zero id both
  // reach the server as null, and the pointer test must come first because IsNull dereferences it.
  return Changed(c, c->api->SRV_SETINFO(c->srv, id && !IsNull(id) ? id : nullptr, CRPMGR_TAIL));
}

// Reading and writing by id.

uint16_t CRP_READLEVELA(HCRPCORPUS handle, const tagCRPID* id, tagCRPSTYLE* style,
                        tagCRPPARA* para, tagCRPCHARA* chara) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id")) return 1;
  tagCRPID level = *id;
  // An all-zero id reads the normal level, whose id is looked up first; a failure of that lookup
  // is returned before any record is written.
  if (IsNull(id)) {
    if (const uint16_t rc = NormalLevel(c, nullptr, &level)) return rc;
  }
  Formats f;
  char name[SRV_LEVELNAME_SIZE];
  uint16_t depth = 0;
  const uint16_t rc = c->api->SRV_READLEVEL(c->srv, &level, name, &depth, &f.style, &f.para,
                                              &f.chara, CRPMGR_TAIL);
  // Each of the three targets may be null, and none is written when the read fails.
  if (rc == 0) f.To(style, para, chara);
  return rc;
}

uint16_t CRP_READPARASTYLEA(HCRPCORPUS handle, const tagCRPID* id, tagCRPSTYLE* style,
                            tagCRPPARA* para, tagCRPCHARA* chara) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id")) return 1;
  Formats f;
  char name[SRV_NAME_SIZE];
  const uint16_t rc =
      c->api->SRV_READPARASTYLE(c->srv, id, name, &f.style, &f.para, &f.chara, CRPMGR_TAIL);
  if (rc == 0) f.To(style, para, chara);
  return rc;
}

uint16_t CRP_READCHARSTYLEA(HCRPCORPUS c, const tagCRPID* id, tagCRPCHARA* chara) {
  return ReadCharDef(c, kCharStyle, id, chara);
}
uint16_t CRP_READLINKSTYLEA(HCRPCORPUS c, const tagCRPID* id, tagCRPCHARA* chara) {
  return ReadCharDef(c, kLinkStyle, id, chara);
}
uint16_t CRP_READHIGHLIGHTERA(HCRPCORPUS c, const tagCRPID* id, tagCRPCHARA* chara) {
  return ReadCharDef(c, kHighlighter, id, chara);
}

uint16_t CRP_READFIELDA(HCRPCORPUS handle, const tagCRPID* id, tagCRPCHARA* chara,
                        uint16_t* pictureIndex) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(id, "id")) return 1;
  Formats f;
  char name[SRV_NAME_SIZE];
  uint16_t attribute = 0;
  const uint16_t rc = c->api->SRV_READFIELD(c->srv, id, name, nullptr, nullptr, &f.chara,
                                              &attribute, CRPMGR_TAIL);
  if (rc) return rc;
  // Both outputs are optional and are written only after a successful read.
  f.To(nullptr, nullptr, chara);
  if (pictureIndex) *pictureIndex = attribute;
  return 0;
}

uint16_t CRP_WRITELEVELA(HCRPCORPUS handle, const tagCRPID* id, const tagCRPSTYLE* style,
                         const tagCRPPARA* para, const tagCRPCHARA* chara) {
  // Selects the server function by member pointer; the guard, the checks and the conversion of the
  // records happen in WriteStyleDef.
  return WriteStyleDef(handle, &ServerApi::SRV_WRITELEVEL, id, style, para, chara);
}

uint16_t CRP_WRITEPARASTYLEA(HCRPCORPUS handle, const tagCRPID* id, const tagCRPSTYLE* style,
                             const tagCRPPARA* para, const tagCRPCHARA* chara) {
  return WriteStyleDef(handle, &ServerApi::SRV_WRITEPARASTYLE, id, style, para, chara);
}

uint16_t CRP_WRITECHARSTYLEA(HCRPCORPUS c, const tagCRPID* id, const tagCRPCHARA* chara) {
  return WriteCharDef(c, kCharStyle, id, chara);
}
uint16_t CRP_WRITELINKSTYLEA(HCRPCORPUS c, const tagCRPID* id, const tagCRPCHARA* chara) {
  return WriteCharDef(c, kLinkStyle, id, chara);
}
uint16_t CRP_WRITEHIGHLIGHTERA(HCRPCORPUS c, const tagCRPID* id, const tagCRPCHARA* chara) {
  return WriteCharDef(c, kHighlighter, id, chara);
}

uint16_t CRP_WRITEFIELDA(HCRPCORPUS handle, const tagCRPID* id, const tagCRPCHARA* chara,
                         uint16_t pictureIndex) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  // The format is required because the write replaces it together with the picture index; to
  // change the index alone, read the field first and pass its format back.
  if (!c || !Given(id, "id") || !Given(chara, "character format")) return 1;
  if (const uint16_t refused = MayChange(c)) return refused;
  Formats f;
  f.From(nullptr, nullptr, chara);
  return Changed(c, c->api->SRV_WRITEFIELD(c->srv, id, &f.chara, pictureIndex, CRPMGR_TAIL));
}

// Iterators over objects and properties, and the moves.

uint16_t CRP_CREATEOBJECTITERATORA(HCRPCORPUS handle, const char* objectClass, const char* pattern,
                                   HCRPITERATOR* out) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(objectClass, "object class") || !Given(out, "iterator pointer")) return 1;
  *out = nullptr;
  auto it = std::make_unique<Iterator>();
  it->hasIds = true;
  if (const uint16_t rc = List(c, SRV_ITER_OBJECTS, objectClass, pattern, &it->names)) return rc;
  // The listing gives names only, so each object's id is fetched separately. The push does not
  // depend on the lookup's result, which keeps ids in step with names, and the local error array
  // keeps a failed lookup from replacing the message in ErrorBuffer().
  for (const std::string& name : it->names) {
    tagCRPID id{};
    char error[SRV_ERRORBUFFER_SIZE];
    c->api->SRV_GETOBJECTID(c->srv, objectClass, name.c_str(), &id, &g_revision, error);
    it->ids.push_back(id);
  }
  return HandOut(std::move(it), out);
}

uint16_t CRP_CREATEPROPERTYITERATORA(HCRPCORPUS handle, const tagCRPID* owner, uint16_t kind,
                                     const char* pattern, HCRPITERATOR* out) {
  plat::EntryGuard guard;
  Corpus* c = LiveCorpus(handle);
  if (!c || !Given(out, "iterator pointer")) return 1;
  *out = nullptr;
  // The listing takes the property owner as text: "0" for the corpus itself, or "1" followed by
  // the four id parts for an object. Parts 1, 2, 3, 4 give "1 1:2:3:4". Four 32-bit parts need at
  // most 46 bytes with the terminator, so 64 is enough.
  char name[64] = "0";
  if (kind == CRP_OWNER_OBJECT) {
    // An owner id is required for objects alone; for the corpus it is ignored and may be null.
    if (!Given(owner, "owner id")) return 1;
    std::snprintf(name, sizeof name, "1 %u:%u:%u:%u", owner->part[0], owner->part[1],
                  owner->part[2], owner->part[3]);
  } else if (kind != CRP_OWNER_CORPUS) {
    return Fail(1, "The property owner kind " + std::to_string(kind) + " is neither 0 nor 1.");
  }
  // hasIds is not set, because ids stays empty and Move would otherwise index into it.
  auto it = std::make_unique<Iterator>();
  if (const uint16_t rc = List(c, SRV_ITER_PROPERTIES, name, pattern, &it->names)) return rc;
  return HandOut(std::move(it), out);
}

uint16_t CRP_FIRSTA(HCRPITERATOR h, char* name, tagCRPID* id) { return Move(h, name, id, 0); }

uint16_t CRP_LASTA(HCRPITERATOR h, char* name, tagCRPID* id) {
  plat::EntryGuard guard;
  Iterator* it = LiveIterator(h);
  // For an empty iterator this asks for position -1, which Move refuses as not found.
  return it ? Move(h, name, id, static_cast<long>(it->names.size()) - 1) : 1;
}

uint16_t CRP_NEXTA(HCRPITERATOR h, char* name, tagCRPID* id) {
  plat::EntryGuard guard;
  Iterator* it = LiveIterator(h);
  return it ? Move(h, name, id, it->current + 1) : 1;
}

uint16_t CRP_PREVIOUSA(HCRPITERATOR h, char* name, tagCRPID* id) {
  plat::EntryGuard guard;
  Iterator* it = LiveIterator(h);
  if (!it) return 1;
  // Any negative position is passed as -1, and so is the step back from 0; Move refuses both and
  // leaves the position alone.
  return Move(h, name, id, it->current < 0 ? -1 : it->current - 1);
}

// Moves to the first item, in the iterator's own order, whose name is equal to or greater than the
// given one, ignoring case. Among alpha, Delta, echo, a search for c stops at Delta. The name is
// both input and output: Move overwrites it with the name found, so the buffer must hold
// CRP_NAME_SIZE bytes.
uint16_t CRP_FINDA(HCRPITERATOR h, char* name, tagCRPID* id) {
  plat::EntryGuard guard;
  Iterator* it = LiveIterator(h);
  if (!it || !Given(name, "name")) return 1;
  for (size_t i = 0; i < it->names.size(); ++i) {
    if (strncasecmp(it->names[i].c_str(), name, CRP_NAME_SIZE) >= 0) {
      return Move(h, name, id, static_cast<long>(i));
    }
  }
  // Nothing has been written at this point, so name still holds the text searched for and can go
  // into the message.
  return Fail(CRP_ERR_NOTFOUND, std::string("No item follows ") + name + ".");
}

uint16_t CRP_DESTROYITERATOR(HCRPITERATOR h) {
  plat::EntryGuard guard;
  Iterator* it = LiveIterator(h);
  if (!it) return 1;
  // The handle must not be used after this, and neither must the pointer it resolved to.
  Iterators().Remove(it);
  return 0;
}

}  // extern "C"
