// Removing and renaming definitions as a host sees them: every item type
// against the definitions of its own kind, the refusals with their codes and
// texts, and levels of a replica or of a corpus opened read only.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"
#include "server4/server/levelformat_testutil.h"

namespace {

using hosttest::IdText;

// Removes, renames and looks up definitions of nine item types through the exported calls and
// checks codes, error texts and ids. Add makes a definition and returns its id; Remove and Rename
// act on the fixture's current corpus and leave their text in error, which ErrorHas searches; Find
// and Exists then ask the corpus what a name stands for. The helpers all use the corpus member, so
// a test that works on another corpus puts its handle there first. Most tests loop over kTypes and
// keep what they expect in vectors with the same indexes.
class HostItems : public hosttest::ServerHost {
 protected:
  HostItems() : ServerHost("arbor-items", "items.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before any symbol is looked up.
    if (HasFatalFailure()) return;
    removeItem = Sym<PFN_SRV_REMOVEITEM>("SRV_REMOVEITEM");
    renameItem = Sym<PFN_SRV_RENAMEITEM>("SRV_RENAMEITEM");
    readStyleName = Sym<PFN_SRV_READSTYLENAME>("SRV_READSTYLENAME");
    readParaStyleName = Sym<PFN_SRV_READPARASTYLENAME>("SRV_READPARASTYLENAME");
    readLevelName = Sym<PFN_SRV_READLEVELNAME>("SRV_READLEVELNAME");
    readFieldName = Sym<PFN_SRV_READFIELDNAME>("SRV_READFIELDNAME");
    getItemId = Sym<PFN_SRV_GETITEMID>("SRV_GETITEMID");
    getOptions = Sym<PFN_SRV_GETOPTIONS>("SRV_GETOPTIONS");
  }

  // Makes a definition of the item type called `name`; its id.
  tagCRPID Add(uint16_t type, const char* name) { return AddItem(corpus, type, name); }
  // The id of the definition of the item type called `name`, or the
  // code of the lookup.
  uint16_t Find(uint16_t type, const char* name, tagCRPID* id) {
    // The name readers also hand back formats and other properties. These go into locals that are
    // dropped, as only the id and the code matter here.
    hosttest::LevelFormat f("Courier New");
    uint16_t depth = 0, fieldType = 0, flags = 0, attribute = 0;
    uint32_t revision = 0;
    // Lookups get an error buffer of their own, so a call to Exists does not overwrite the text
    // that the last Remove or Rename left for ErrorHas.
    char ignored[SRV_ERRORBUFFER_SIZE];
    // Highlighters share a reader with two of the style types and are told apart by the type
    // passed along. Groups, bookmarks and destinations take the default branch, which asks for the
    // id alone.
    switch (type) {
      case SRV_ITEMTYPE_HIGHLIGHTER:
      case SRV_ITEMTYPE_CHARSTYLE:
      case SRV_ITEMTYPE_OTHERSTYLE:
        return readStyleName(corpus, type, name, id, &f.chara, &revision, ignored);
      case SRV_ITEMTYPE_PARASTYLE:
        return readParaStyleName(corpus, name, id, &f.style, &f.para, &f.chara, &revision, ignored);
      case SRV_ITEMTYPE_LEVEL:
        return readLevelName(corpus, name, id, &depth, &f.style, &f.para, &f.chara, &revision,
                             ignored);
      case SRV_ITEMTYPE_FIELD:
        return readFieldName(corpus, name, id, &fieldType, &flags, nullptr, &attribute, &revision,
                             ignored);
      default:
        return getItemId(corpus, type, name, id, &revision, ignored);
    }
  }
  bool Exists(uint16_t type, const char* name, const tagCRPID* expected = nullptr) {
    tagCRPID id{};
    // Any nonzero code counts as absent, whatever the reason for it. With an expected id the name
    // must also stand for that very definition, not merely for one of the same name.
    if (Find(type, name, &id) != 0) return false;
    return !expected || std::memcmp(&id, expected, sizeof id) == 0;
  }
  uint16_t Remove(uint16_t type, const char* name, tagCRPID* id, uint32_t* revision = nullptr) {
    // Emptied first, so that a text left by an earlier call cannot satisfy ErrorHas after this
    // one.
    error[0] = 0;
    return removeItem(corpus, type, name, id, revision, error);
  }
  uint16_t Rename(uint16_t type, const char* from, const char* to) {
    error[0] = 0;
    uint32_t revision = 0;
    return renameItem(corpus, type, from, to, &revision, error);
  }
  bool ErrorHas(const char* text) const { return std::strstr(error, text) != nullptr; }
  // The access the corpus is open with now, which can be higher than the one it was opened with,
  // since a removal may raise it.
  uint16_t Access() {
    tagCRPOPENOPTIONSA o{};
    uint32_t revision = 0;
    EXPECT_EQ(getOptions(corpus, nullptr, &o, &revision, error), 0) << error;
    return o.access;
  }
  // Writes a record as a heading of the given level. Such a record keeps the level from being
  // removed and gives a listing of headings something to call back for.
  void AddHeading(const char* text, tagCRPID* level) { WriteRecord(corpus, text, nullptr, level); }

  PFN_SRV_REMOVEITEM removeItem = nullptr;
  PFN_SRV_RENAMEITEM renameItem = nullptr;
  PFN_SRV_READSTYLENAME readStyleName = nullptr;
  PFN_SRV_READPARASTYLENAME readParaStyleName = nullptr;
  PFN_SRV_READLEVELNAME readLevelName = nullptr;
  PFN_SRV_READFIELDNAME readFieldName = nullptr;
  PFN_SRV_GETITEMID getItemId = nullptr;
  PFN_SRV_GETOPTIONS getOptions = nullptr;
};

// The order here is the index into the ids, models and name lists of the tests, which are filled
// by looping over this array.
constexpr uint16_t kTypes[] = {
    SRV_ITEMTYPE_HIGHLIGHTER, SRV_ITEMTYPE_CHARSTYLE, SRV_ITEMTYPE_OTHERSTYLE,
    SRV_ITEMTYPE_PARASTYLE,   SRV_ITEMTYPE_LEVEL,     SRV_ITEMTYPE_FIELD,
    SRV_ITEMTYPE_GROUP,       SRV_ITEMTYPE_BOOKMARK,  SRV_ITEMTYPE_DESTINATION,
};

// What a missing definition of each type is called in the error text.
const char* MissingText(uint16_t type) {
  // The texts contain the name "Gone", so a test using them must look for exactly that name. The
  // three style types have no word of their own and are reported as a resource.
  switch (type) {
    case SRV_ITEMTYPE_HIGHLIGHTER:
      return "There is no name named Gone";
    case SRV_ITEMTYPE_LEVEL:
      return "There is no level named Gone";
    case SRV_ITEMTYPE_FIELD:
      return "There is no field named Gone";
    case SRV_ITEMTYPE_GROUP:
      return "There is no group named Gone";
    case SRV_ITEMTYPE_BOOKMARK:
      return "There is no bookmark named Gone";
    case SRV_ITEMTYPE_DESTINATION:
      return "There is no destination named Gone";
    default:
      return "There is no resource named Gone";
  }
}

TEST_F(HostItems, EachTypeRemovesADefinitionOfItsOwnKind) {
  // One definition of every kind under the same name.
  std::vector<tagCRPID> ids;
  for (uint16_t type : kTypes) ids.push_back(Add(type, "Gone"));
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    const uint16_t type = kTypes[i];
    SCOPED_TRACE(type);
    tagCRPID removed{{1, 1, 1, 1}};
    uint32_t revision = 0xDEAD;
    // Asked for in capitals though it was made as "Gone": the lookup ignores case.
    ASSERT_EQ(Remove(type, "GONE", &removed, &revision), 0) << error;
    EXPECT_EQ(IdText(removed), IdText(ids[i]));
    EXPECT_NE(revision, 0xDEADu);
    // The others of the name stay.
    for (size_t j = 0; j < std::size(kTypes); ++j) {
      // Types go in array order, so after round i those up to i are gone and the later ones
      // remain. After round 3, for example, entries 0 to 3 are missing and 4 to 8 still have the
      // ids they were made with.
      EXPECT_EQ(Exists(kTypes[j], "Gone", &ids[j]), j > i) << kTypes[j];
    }
    // Once removed, it cannot be removed again; the id comes back null.
    EXPECT_EQ(Remove(type, "Gone", &removed), SRV_ERR_NOTFOUND);
    EXPECT_TRUE(ErrorHas(MissingText(type))) << error;
    // The removal before left a real id in this variable. The call clears it before looking up the
    // name and fills it only after its work is committed, so a failure leaves it null.
    EXPECT_EQ(IdText(removed), IdText(tagCRPID{}));
  }
  // The removed level no longer takes a depth.
  auto readLevelDepth = Sym<PFN_SRV_READLEVELDEPTH>("SRV_READLEVELDEPTH");
  hosttest::LevelFormat f("Courier New");
  char levelName[SRV_LEVELNAME_SIZE] = "";
  tagCRPID levelId{};
  uint32_t revision = 0;
  ASSERT_EQ(
      readLevelDepth(corpus, 1, levelName, &levelId, &f.style, &f.para, &f.chara, &revision, error),
      0)
      << error;
  EXPECT_STREQ(levelName, "Root");
  // The removals are kept.
  Reopen();
  for (uint16_t type : kTypes) EXPECT_FALSE(Exists(type, "Gone")) << type;
}

TEST_F(HostItems, RemovalsThatCannotBeDoneLeaveTheCorpusAsItWas) {
  tagCRPID chapter = Add(SRV_ITEMTYPE_LEVEL, "Chapter");
  const tagCRPID marker = Add(SRV_ITEMTYPE_HIGHLIGHTER, "Marker");
  const tagCRPID topic = Add(SRV_ITEMTYPE_FIELD, "Topic");
  // Opens the level with a heading record, which is what makes the removal of "Chapter" fail in
  // the cases below.
  AddHeading("\x07One\x07", &chapter);
  struct Case {
    const char* what;
    uint16_t type;
    const char* name;
    // False passes a null id. A type that names a kind refuses that before looking at the name,
    // while type 10 names none and never asks for the id.
    bool withId;
    uint16_t code;
    const char* text;
  } const cases[] = {
      // The lookup is by name and kind: a highlighter is no field.
      {"a highlighter's name as a field", SRV_ITEMTYPE_FIELD, "Marker", true, 5,
       "There is no field named Marker"},
      {"a field's name as a group", SRV_ITEMTYPE_GROUP, "Topic", true, 5,
       "There is no group named Topic"},
      {"a level a heading opens", SRV_ITEMTYPE_LEVEL, "Chapter", true, 1,
       "cannot be removed while a heading record opens it"},
      {"a paragraph style that is not there", SRV_ITEMTYPE_PARASTYLE, "Chapter", true, 5,
       "There is no resource named Chapter"},
      {"no name", SRV_ITEMTYPE_FIELD, nullptr, true, 1, "handle is not valid"},
      {"no id to receive the removed one", SRV_ITEMTYPE_FIELD, "Topic", false, 1,
       "handle is not valid"},
      // Types that name no kind change nothing, and succeed.
      {"type 0", 0, "Topic", true, 0, ""},
      {"type 10", 10, "Marker", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tagCRPID id{};
    uint32_t revision = 0xDEAD;
    EXPECT_EQ(Remove(c.type, c.name, c.withId ? &id : nullptr, &revision), c.code) << error;
    EXPECT_TRUE(ErrorHas(c.text)) << error;
    // The revision is written only after the removal has been done, so the marker value survives
    // every refusal.
    EXPECT_EQ(revision != 0xDEAD, c.code == 0);
    // The cases share one corpus, and all three definitions are checked after each, so a partial
    // change shows up in the case that made it.
    EXPECT_TRUE(Exists(SRV_ITEMTYPE_LEVEL, "Chapter", &chapter));
    EXPECT_TRUE(Exists(SRV_ITEMTYPE_HIGHLIGHTER, "Marker", &marker));
    EXPECT_TRUE(Exists(SRV_ITEMTYPE_FIELD, "Topic", &topic));
  }
}

TEST_F(HostItems, RenamingKeepsTheIdUnderTheNewName) {
  std::vector<tagCRPID> ids;
  for (uint16_t type : kTypes) ids.push_back(Add(type, "Old"));
  for (uint16_t type : kTypes) Add(type, "Taken");
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    const uint16_t type = kTypes[i];
    SCOPED_TRACE(type);
    // "Taken" exists for every type, so the new name collides within the same kind.
    EXPECT_EQ(Rename(type, "Old", "Taken"), SRV_ERR_EXISTS);
    EXPECT_TRUE(ErrorHas("cannot be renamed to Taken")) << error;
    EXPECT_EQ(Rename(type, "Missing", "Other"), SRV_ERR_NOTFOUND);
    EXPECT_TRUE(ErrorHas("named Missing")) << error;
    // A null name, old or new, is refused with code 1, not as a name that was not found.
    EXPECT_EQ(Rename(type, nullptr, "Other"), 1);
    EXPECT_EQ(Rename(type, "Old", nullptr), 1);
    // Four refused renames must have left the definition under its old name with its id.
    EXPECT_TRUE(Exists(type, "Old", &ids[i]));

    ASSERT_EQ(Rename(type, "Old", "New"), 0) << error;
    EXPECT_TRUE(Exists(type, "New", &ids[i]));
    EXPECT_FALSE(Exists(type, "Old"));
  }
  // Type 0 names no kind, so the call succeeds and changes nothing; the check after reopening
  // still finds "New".
  EXPECT_EQ(Rename(0, "New", "Newer"), 0) << error;
  Reopen();
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    EXPECT_TRUE(Exists(kTypes[i], "New", &ids[i])) << kTypes[i];
  }
}

// Definitions committed in one session and given new names, or removed and
// made again under their names, in later ones: each type's two key trees
// (by id and by name) must stay in step, so the corpus confirms clean and
// every name finds the definition it names now, and the id of a field,
// highlighter or group item gives its name back. Each case runs on a
// corpus of its own, with "Old" and "Other" of every type committed first.
TEST_F(HostItems, NewNamesAndRedefinitionsInALaterSessionKeepTheTreesInStep) {
  // The first three steps are done for every item type in turn, while kReopen is done once for the
  // whole corpus.
  enum Op { kRename, kRemove, kAdd, kReopen };
  struct Step {
    Op op;
    const char* name;
    const char* to;
  };
  const struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"renamed", {{kRename, "Old", "New"}}},
      {"removed and made again", {{kRemove, "Old", nullptr}, {kAdd, "Old", nullptr}}},
      {"removed, and made again in the next session",
       {{kRemove, "Old", nullptr}, {kReopen, nullptr, nullptr}, {kAdd, "Old", nullptr}}},
      {"renamed, and its old name given to a new one",
       {{kRename, "Old", "New"}, {kAdd, "Old", nullptr}}},
      {"renamed to the name of one just removed",
       {{kRemove, "Other", nullptr}, {kRename, "Old", "Other"}}},
      {"two swapping their names",
       {{kRename, "Old", "Swap"}, {kRename, "Other", "Old"}, {kRename, "Swap", "Other"}}},
      {"renamed, and back in the next session",
       {{kRename, "Old", "New"}, {kReopen, nullptr, nullptr}, {kRename, "New", "Old"}}},
      {"made, and renamed in the same session as it",
       {{kAdd, "Fresh", nullptr}, {kRename, "Fresh", "New"}}},
  };
  auto confirm = Sym<PFN_SRV_CONFIRM>("SRV_CONFIRM");
  auto getItemName = Sym<PFN_SRV_GETITEMNAME>("SRV_GETITEMNAME");
  // The fixture's own corpus is not used here; each case puts the handle of its own corpus into
  // the member the helpers work on.
  close(corpus);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = m_dir + "/later" + std::to_string(n++) + ".crp";
    uint32_t rights = 0, revision = 0;
    corpus = nullptr;
    ASSERT_EQ(
        create(session, path.c_str(), nullptr, nullptr, 0, &rights, &corpus, &revision, error), 0)
        << error;
    // What each type's names should find: name -> id.
    std::vector<std::map<std::string, std::string>> model(std::size(kTypes));
    // Names that a step took away, and the ids of removed definitions in the next vector. A name
    // may be given out again later, so being listed here does not yet mean it must be missing at
    // the end.
    std::vector<std::vector<std::string>> gone(std::size(kTypes));
    std::vector<std::vector<tagCRPID>> removed(std::size(kTypes));
    for (size_t i = 0; i < std::size(kTypes); ++i) {
      for (const char* name : {"Old", "Other"}) model[i][name] = IdText(Add(kTypes[i], name));
    }
    // Commits before closing, so the next session starts from definitions read back from the file.
    auto reopen = [&] {
      Commit();
      close(corpus);
      corpus = OpenCorpus(path, SRV_OPEN_WRITE);
    };
    reopen();
    ASSERT_NE(corpus, nullptr);
    for (const Step& s : c.steps) {
      if (s.op == kReopen) {
        reopen();
        ASSERT_NE(corpus, nullptr);
        continue;
      }
      for (size_t i = 0; i < std::size(kTypes); ++i) {
        SCOPED_TRACE(kTypes[i]);
        auto& names = model[i];
        tagCRPID id{};
        switch (s.op) {
          case kRename:
            ASSERT_EQ(Rename(kTypes[i], s.name, s.to), 0) << error;
            // A rename moves the id to the new name. In the swapping case "Old" goes to "Swap",
            // "Other" to "Old" and "Swap" to "Other", so in the end "Old" has the id first made
            // for "Other" and the reverse.
            names[s.to] = names[s.name];
            names.erase(s.name);
            gone[i].push_back(s.name);
            break;
          case kRemove:
            ASSERT_EQ(Remove(kTypes[i], s.name, &id), 0) << error;
            names.erase(s.name);
            gone[i].push_back(s.name);
            removed[i].push_back(id);
            break;
          case kAdd:
            // A definition made again is a new one: its id replaces whatever the model held for
            // the name.
            names[s.name] = IdText(Add(kTypes[i], s.name));
            break;
          // Handled before this loop; it stands here so that the switch covers every Op.
          case kReopen:
            break;
        }
      }
    }
    Commit();
    close(corpus);
    // Opened afresh without asking for write access, so the checks below see what was committed.
    corpus = OpenCorpus(path, 0);
    ASSERT_NE(corpus, nullptr);
    EXPECT_EQ(confirm(corpus, 0, nullptr, 0, &revision, error), 0) << error;
    for (size_t i = 0; i < std::size(kTypes); ++i) {
      SCOPED_TRACE(kTypes[i]);
      // True for the types whose id is turned back into a name below. It relies on styles and
      // levels being numbered below SRV_ITEMTYPE_FIELD; a new type numbered above it would be
      // checked this way too.
      const bool fieldKind =
          kTypes[i] == SRV_ITEMTYPE_HIGHLIGHTER || kTypes[i] >= SRV_ITEMTYPE_FIELD;
      for (const auto& [name, id] : model[i]) {
        tagCRPID found{};
        ASSERT_EQ(Find(kTypes[i], name.c_str(), &found), 0) << name;
        EXPECT_EQ(IdText(found), id) << name;
        if (!fieldKind) continue;
        char back[SRV_NAME_SIZE] = "";
        ASSERT_EQ(getItemName(corpus, kTypes[i], &found, back, &revision, error), 0) << error;
        // The way back from id to name: a name left stale after a rename would show here even when
        // the lookup by name is right.
        EXPECT_EQ(std::string(back), name);
      }
      for (const std::string& name : gone[i]) {
        // Only names that no definition has at the end must be missing. After the swap all three
        // names are in the list, but just "Swap" is checked, as "Old" and "Other" are in use
        // again.
        if (!model[i].count(name)) {
          EXPECT_FALSE(Exists(kTypes[i], name.c_str())) << name;
        }
      }
      for (const tagCRPID& id : removed[i]) {
        char back[SRV_NAME_SIZE] = "";
        if (fieldKind) {
          // A removed id must stay unknown even when its name was made again, since the new
          // definition has an id of its own.
          EXPECT_NE(getItemName(corpus, kTypes[i], &id, back, &revision, error), 0);
        }
      }
    }
    close(corpus);
  }
  corpus = nullptr;
}

TEST_F(HostItems, NothingIsRemovedOrRenamedWhileAListingCallsBack) {
  tagCRPID chapter = Add(SRV_ITEMTYPE_LEVEL, "Chapter");
  const tagCRPID topic = Add(SRV_ITEMTYPE_FIELD, "Topic");
  AddHeading("\x07One\x07", &chapter);
  using Self = std::remove_pointer_t<decltype(this)>;
  // The callback gets only an integer, so this carries the fixture in and the codes and texts out,
  // to be checked once the listing has ended.
  struct Heard {
    Self* self;
    std::vector<std::pair<uint16_t, std::string>> results;
  } heard{this, {}};
  auto during = [](intptr_t data, uint16_t, const char*) -> uint16_t {
    auto* h = reinterpret_cast<Heard*>(data);
    tagCRPID id{};
    // The string is built inside emplace_back, after Remove has returned, so it holds the text of
    // this call.
    h->results.emplace_back(h->self->Remove(SRV_ITEMTYPE_FIELD, "Topic", &id), h->self->error);
    h->results.emplace_back(h->self->Rename(SRV_ITEMTYPE_FIELD, "Topic", "Subject"),
                            h->self->error);
    return 1;
  };
  auto iterate = Sym<PFN_SRV_ITERATE>("SRV_ITERATE");
  uint32_t revision = 0;
  ASSERT_EQ(iterate(corpus, SRV_ITER_CHILDHEADINGS, "", nullptr, nullptr, 0, 1, during,
                    reinterpret_cast<intptr_t>(&heard), &revision, error),
            0)
      << error;
  // Two results mean the listing called back exactly once, for the one heading. Without this check
  // a listing that never called back would pass the loop below.
  ASSERT_EQ(heard.results.size(), 2u);
  for (const auto& [code, text] : heard.results) {
    EXPECT_EQ(code, 3) << text;
    // The refusal names the place callers know.
    EXPECT_NE(text.find("(215,3)"), std::string::npos) << text;
  }
  EXPECT_TRUE(Exists(SRV_ITEMTYPE_FIELD, "Topic", &topic));
  EXPECT_FALSE(Exists(SRV_ITEMTYPE_FIELD, "Subject"));
}

TEST_F(HostItems, ALevelOfAReplicaIsNeitherRemovedNorRenamed) {
  Add(SRV_ITEMTYPE_LEVEL, "Chapter");
  Add(SRV_ITEMTYPE_FIELD, "Topic");
  uint32_t revision = 0, rights = 0;
  // Commits the two definitions before the replica is made from this corpus.
  ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  tagCRPCREATEOPTIONSA o{};
  o.size = sizeof o;
  o.flags = SRV_CREATE_SHADOW;
  SRVCRP* shadow = nullptr;
  ASSERT_EQ(create(session, (m_dir + "/shadow.crp").c_str(), corpus, &o, 0, &rights, &shadow,
                   &revision, error),
            0)
      << error;
  ASSERT_EQ(commit(shadow, nullptr, 0, &revision, error), 0) << error;
  // The helpers work on corpus, so the replica takes its place until the second swap. Only EXPECT
  // checks stand between the two: an ASSERT would leave the test with the handles exchanged.
  std::swap(corpus, shadow);

  tagCRPID id{};
  // Being a replica is checked before the name is looked up or exclusive access is asked for.
  EXPECT_EQ(Remove(SRV_ITEMTYPE_LEVEL, "Chapter", &id), 1);
  EXPECT_TRUE(ErrorHas("Changing levels cannot be done in a replica corpus")) << error;
  EXPECT_EQ(Rename(SRV_ITEMTYPE_LEVEL, "Chapter", "Part"), 1);
  EXPECT_TRUE(ErrorHas("Changing levels cannot be done in a replica corpus")) << error;
  EXPECT_TRUE(Exists(SRV_ITEMTYPE_LEVEL, "Chapter"));
  // The other definitions of a replica are its own to change.
  EXPECT_EQ(Rename(SRV_ITEMTYPE_FIELD, "Topic", "Subject"), 0) << error;
  EXPECT_TRUE(Exists(SRV_ITEMTYPE_FIELD, "Subject"));

  std::swap(corpus, shadow);
  close(shadow);
}

TEST_F(HostItems, RemovingALevelOfACorpusOpenedReadOnlyTakesExclusiveAccess) {
  const tagCRPID chapter = Add(SRV_ITEMTYPE_LEVEL, "Chapter");
  const tagCRPID topic = Add(SRV_ITEMTYPE_FIELD, "Topic");
  Reopen();
  ASSERT_EQ(Access(), 1);  // read only

  // A field needs writing only.
  tagCRPID id{};
  ASSERT_EQ(Remove(SRV_ITEMTYPE_FIELD, "Topic", &id), 0) << error;
  EXPECT_EQ(IdText(id), IdText(topic));
  // The removal itself raised the access from read only to writing, as far as a field needs.
  EXPECT_EQ(Access(), SRV_OPEN_WRITE);
  ASSERT_EQ(Remove(SRV_ITEMTYPE_LEVEL, "Chapter", &id), 0) << error;
  EXPECT_EQ(IdText(id), IdText(chapter));
  // Removing a level asks for exclusive access when the corpus has less, and the corpus keeps it
  // after the call.
  EXPECT_EQ(Access(), SRV_OPEN_EXCLUSIVE);
  Reopen();
  EXPECT_FALSE(Exists(SRV_ITEMTYPE_LEVEL, "Chapter"));
  EXPECT_FALSE(Exists(SRV_ITEMTYPE_FIELD, "Topic"));
}

}  // namespace
