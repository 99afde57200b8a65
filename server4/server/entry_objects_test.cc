// Embedded objects and properties as a host sees them: the library is
// loaded with dlopen from a folder of its own and reached only through the
// public header's names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace {

// Fixture for the tests below: SetUp looks the entry points up by name in the loaded library, and
// the helpers then bundle the usual call sequences (create, write, close; open, read, close; read
// a property through a callback). All of them work on the base class's current `corpus` and
// `error`, so a test that points `corpus` at another handle redirects every helper with it.
class HostObjects : public hosttest::ServerHost {
 protected:
  HostObjects() : ServerHost("arbor-objects", "objects.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before symbols are looked up.
    if (HasFatalFailure()) return;
    createObject = Sym<PFN_SRV_CREATEOBJECT>("SRV_CREATEOBJECT");
    destroyObject = Sym<PFN_SRV_DESTROYOBJECT>("SRV_DESTROYOBJECT");
    renameObject = Sym<PFN_SRV_RENAMEOBJECT>("SRV_RENAMEOBJECT");
    openObject = Sym<PFN_SRV_OPENOBJECT>("SRV_OPENOBJECT");
    closeObject = Sym<PFN_SRV_CLOSEOBJECT>("SRV_CLOSEOBJECT");
    readObject = Sym<PFN_SRV_READOBJECT>("SRV_READOBJECT");
    writeObject = Sym<PFN_SRV_WRITEOBJECT>("SRV_WRITEOBJECT");
    objectID = Sym<PFN_SRV_GETOBJECTID>("SRV_GETOBJECTID");
    objectName = Sym<PFN_SRV_GETOBJECTNAME>("SRV_GETOBJECTNAME");
    readProperty = Sym<PFN_SRV_READPROPERTY>("SRV_READPROPERTY");
    writeProperty = Sym<PFN_SRV_WRITEPROPERTY>("SRV_WRITEPROPERTY");
    removeProperty = Sym<PFN_SRV_REMOVEPROPERTY>("SRV_REMOVEPROPERTY");
  }

  // A new object holding `data`, closed again; its id.
  tagCRPID Make(const char* name, const std::string& data, const char* type = "Picture") {
    tagCRPID id{};
    SRVOBJ* object = nullptr;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns an id. The same holds in Contents.
    EXPECT_EQ(createObject(corpus, type, name, nullptr, &id, &object, &revision, error), 0)
        << error;
    // With empty data no write call is made at all, so the object is created and closed untouched.
    if (!data.empty()) {
      EXPECT_EQ(
          writeObject(object, data.data(), static_cast<uint32_t>(data.size()), &revision, error), 0)
          << error;
    }
    // Closing returns no result. A failure while closing is kept by the server and reported by a
    // later call on the corpus, so Make succeeding does not prove that the data are stored; the
    // tests read them back.
    closeObject(object);
    return id;
  }

  // The object's data read whole through a read handle; its size too.
  std::string Contents(const tagCRPID& id, uint32_t* sizeOut = nullptr) {
    SRVOBJ* object = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(openObject(corpus, &id, SRV_OBJECT_READ, &size, &object, &revision, error), 0)
        << error;
    if (sizeOut) *sizeOut = size;
    // Eight bytes more than the reported size are asked for. For a 10-byte object the read
    // requests 18 and must deliver 10; if the data ran on past the stated size, the surplus would
    // show up in the result.
    std::string out(size + 8, '\0');
    uint32_t got = 0;
    EXPECT_EQ(readObject(object, out.data(), static_cast<uint32_t>(out.size()), 0, &got, &revision,
                         error),
              0)
        << error;
    closeObject(object);
    // Cut to the count the read delivered. If the open failed, size and count are both still 0 and
    // the result is an empty string.
    out.resize(got);
    return out;
  }

  // The values a property read hands to its callback.
  struct Seen {
    // One entry per callback, so a test can check how often the callback ran as well as what it
    // was given.
    std::vector<std::string> values;
    // This pointer and `name` are kept exactly as the callback received them, so that tests can
    // compare addresses with what they passed in.
    const tagCRPID* object = nullptr;
    uint16_t scope = 0xFFFF;
    const char* name = nullptr;
  };
  uint16_t ReadProperty(const tagCRPID* object, uint16_t scope, const char* name, Seen& seen) {
    // Cleared first, so that a message printed by a failing check belongs to this call and not to
    // an earlier one.
    error[0] = 0;
    return readProperty(
        corpus, object, scope, name,
        [](intptr_t data, const tagCRPID* o, uint16_t s, const char* n, const void* value,
           uint32_t size) {
          // The callback is a plain function pointer and can capture nothing; the Seen to fill
          // travels through the integer argument.
          auto* into = reinterpret_cast<Seen*>(data);
          // The bytes are copied with their stated size, so a value need not end in a zero byte.
          into->values.emplace_back(static_cast<const char*>(value), size);
          into->object = o;
          into->scope = s;
          into->name = n;
        },
        reinterpret_cast<intptr_t>(&seen), &revision, error);
  }
  uint16_t WriteProperty(const tagCRPID* object, uint16_t scope, const char* name,
                         const std::string& value) {
    error[0] = 0;
    return writeProperty(corpus, object, scope, name, value.data(),
                         static_cast<uint32_t>(value.size()), &revision, error);
  }
  // Folds the three outcomes into one string for easy comparison: a failed read gives its code in
  // parentheses, as "(5)"; a read that succeeds without a callback gives "(none)"; otherwise the
  // value itself is returned.
  std::string Property(const tagCRPID* object, uint16_t scope, const char* name) {
    Seen seen;
    const uint16_t rc = ReadProperty(object, scope, name, seen);
    if (rc != 0) return "(" + std::to_string(rc) + ")";
    return seen.values.empty() ? "(none)" : seen.values.front();
  }

  // Receives the revision from the calls made through the fixture. The tests pass it along but
  // check nothing about its value.
  uint32_t revision = 0;
  PFN_SRV_CREATEOBJECT createObject = nullptr;
  PFN_SRV_DESTROYOBJECT destroyObject = nullptr;
  PFN_SRV_RENAMEOBJECT renameObject = nullptr;
  PFN_SRV_OPENOBJECT openObject = nullptr;
  PFN_SRV_CLOSEOBJECT closeObject = nullptr;
  PFN_SRV_READOBJECT readObject = nullptr;
  PFN_SRV_WRITEOBJECT writeObject = nullptr;
  PFN_SRV_GETOBJECTID objectID = nullptr;
  PFN_SRV_GETOBJECTNAME objectName = nullptr;
  PFN_SRV_READPROPERTY readProperty = nullptr;
  PFN_SRV_WRITEPROPERTY writeProperty = nullptr;
  PFN_SRV_REMOVEPROPERTY removeProperty = nullptr;
};

// Builds exactly n characters by repeating a 33-character phrase and cutting the end. The same n
// gives the same text, so expected contents can be rebuilt instead of stored, and a read at a
// slightly wrong offset yields visibly different text.
std::string Text(size_t n) {
  std::string s;
  while (s.size() < n) s += "an embedded object of some size, ";
  s.resize(n);
  return s;
}

TEST_F(HostObjects, AnObjectIsWrittenFoundAndReadBack) {
  const tagCRPID id = Make("Logo", "0123456789");
  tagCRPID found{};
  // Type and name are both looked up in another case than they were created with, and must still
  // lead to the same id.
  ASSERT_EQ(objectID(corpus, "picture", "LOGO", &found, &revision, error), 0) << error;
  EXPECT_EQ(std::memcmp(&found, &id, sizeof id), 0);
  uint32_t size = 0;
  EXPECT_EQ(Contents(id, &size), "0123456789");
  EXPECT_EQ(size, 10u);
  char type[SRV_NAME_SIZE], name[SRV_NAME_SIZE];
  ASSERT_EQ(objectName(corpus, &id, type, name, &revision, error), 0) << error;
  // The type was created as "Picture" but is expected in lower case here, while the name keeps the
  // spelling it was created with although it was looked up as "LOGO".
  EXPECT_STREQ(type, "picture");
  EXPECT_STREQ(name, "Logo");
  // The caller may leave out the type and ask for the name alone.
  EXPECT_EQ(objectName(corpus, &id, nullptr, name, &revision, error), 0) << error;

  // Reads at offsets, behind the current position too.
  const std::string data = Text(50000);
  const tagCRPID big = Make("Big", data);
  SRVOBJ* object = nullptr;
  ASSERT_EQ(openObject(corpus, &big, SRV_OBJECT_READ, &size, &object, &revision, error), 0);
  EXPECT_EQ(size, data.size());
  struct Case {
    uint32_t offset;
    // The order matters, since all reads share one handle: forward to 40000, back to 3, across the
    // end (49990 + 100 leaves 10 bytes of 50000), wholly past the end (0 bytes), then back to the
    // start to show that the handle still works.
    uint32_t count;
  } const cases[] = {{40000, 20}, {3, 7}, {49990, 100}, {60000, 5}, {0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string out(c.count, '\0');
    // Starts at a value no case expects, so a count the call failed to set would give a string of
    // the wrong length.
    uint32_t got = 12345;
    ASSERT_EQ(readObject(object, out.data(), c.count, c.offset, &got, &revision, error), 0)
        << error;
    out.resize(got);
    // The offset is tested first because substr throws when it lies beyond the end, as 60000 does
    // here. Within the data substr clips the count just as the read should.
    EXPECT_EQ(out, c.offset < data.size() ? data.substr(c.offset, c.count) : "");
  }
  // A null buffer is refused only when the count is not 0, and the count out may be null as well.
  EXPECT_EQ(readObject(object, nullptr, 0, 0, nullptr, &revision, error), 0) << error;
  closeObject(object);

  Reopen();
  EXPECT_EQ(Contents(id), "0123456789");
  EXPECT_EQ(Contents(big), data);
}

TEST_F(HostObjects, ARequestedIdIsTakenWhenNoObjectHoldsIt) {
  const tagCRPID first = Make("First", "1");
  struct Case {
    const char* name;
    tagCRPID requested;
    // Whether create is expected to hand back the requested id.
    bool taken;
  } const cases[] = {
      {"Free", {{first.part[0] + 1000, 0, first.part[2], first.part[3]}}, true},
      {"Foreign", {{77, 5, 6, 7}}, true},
      {"Held", first, false},
      {"Zero", {{0, 0, 0, 0}}, false},
  };
  std::vector<tagCRPID> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tagCRPID id{};
    SRVOBJ* object = nullptr;
    // A request that cannot be met is no error: create still returns 0 and gives the object a
    // different id, as the "Held" and "Zero" cases show.
    ASSERT_EQ(createObject(corpus, "Picture", c.name, &c.requested, &id, &object, &revision, error),
              0)
        << error;
    // Each object holds its own name as data, so that the loop after reopening can tell which
    // object an id leads to.
    ASSERT_EQ(
        writeObject(object, c.name, static_cast<uint32_t>(std::strlen(c.name)), &revision, error),
        0)
        << error;
    closeObject(object);
    EXPECT_EQ(std::memcmp(&id, &c.requested, sizeof id) == 0, c.taken);
    // Most telling for "Held", which asks for the id of the first object: the new object must not
    // share it.
    EXPECT_NE(std::memcmp(&id, &first, sizeof id), 0);
    ids.push_back(id);
  }
  // Ids drawn later lie beyond a taken one of this corpus's own.
  const tagCRPID later = Make("Later", "later");
  // If the first object drew 5 as its first part, "Free" asks for 1005 and the next id drawn must
  // lie above 1005, or a later object could run into the taken one.
  EXPECT_GT(later.part[0], cases[0].requested.part[0]);
  Reopen();
  // `ids` was filled in the order of `cases`, so the same index serves both.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Contents(ids[i]), cases[i].name);
  EXPECT_EQ(Contents(first), "1");
  // The counter moved with the taken id is kept: an id drawn after reopening
  // collides with none.
  const tagCRPID reopened = Make("Reopened", "again");
  EXPECT_GT(reopened.part[0], later.part[0]);
  for (const tagCRPID& id : ids) EXPECT_NE(std::memcmp(&reopened, &id, sizeof id), 0);
}

TEST_F(HostObjects, RewritingReplacesTheDataAndAnEmptyCloseEmptiesThem) {
  const tagCRPID id = Make("Logo", Text(20000));
  Reopen();
  struct Case {
    // The object starts with 20000 bytes, so the cases first shrink it to 3 and then grow it to
    // 9000, and each rewrite must leave nothing of the longer or shorter data before it.
    std::string data;
  } const cases[] = {{"abc"}, {Text(9000)}, {""}};
  for (const Case& c : cases) {
    SRVOBJ* object = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(openObject(corpus, &id, SRV_OBJECT_WRITE, &size, &object, &revision, error), 0)
        << error;
    // Empty data skip the write, so that opening for writing and closing again is by itself what
    // empties the object.
    if (!c.data.empty()) {
      ASSERT_EQ(writeObject(object, c.data.data(), static_cast<uint32_t>(c.data.size()), &revision,
                            error),
                0)
          << error;
    }
    closeObject(object);
    uint32_t now = 0;
    EXPECT_EQ(Contents(id, &now), c.data);
    EXPECT_EQ(now, c.data.size());
  }
}

TEST_F(HostObjects, OpenObjectsCannotBeDestroyedOrRenamed) {
  const tagCRPID id = Make("Logo", "data");
  SRVOBJ* object = nullptr;
  uint32_t size = 0;
  // Opening for reading is already enough to block both destroying and renaming.
  ASSERT_EQ(openObject(corpus, &id, SRV_OBJECT_READ, &size, &object, &revision, error), 0);
  EXPECT_EQ(destroyObject(corpus, "Picture", "Logo", &revision, error), 1);
  EXPECT_NE(std::string(error).find("Logo"), std::string::npos) << error;
  EXPECT_EQ(renameObject(corpus, "Picture", "Logo", "Emblem", &revision, error), 1);
  // Only the refusal to destroy is given the object's name; the one to rename carries none, so the
  // check looks for a word of the message instead.
  EXPECT_NE(std::string(error).find("open"), std::string::npos) << error;
  // This opens and closes a second handle on the same object while the first stays open, and shows
  // that the refused calls left the data alone.
  EXPECT_EQ(Contents(id), "data");
  closeObject(object);

  ASSERT_EQ(renameObject(corpus, "Picture", "Logo", "Emblem", &revision, error), 0) << error;
  tagCRPID found{};
  ASSERT_EQ(objectID(corpus, "Picture", "Emblem", &found, &revision, error), 0) << error;
  // Renaming changes the name only; the id stays valid for whoever kept it.
  EXPECT_EQ(std::memcmp(&found, &id, sizeof id), 0);
  ASSERT_EQ(destroyObject(corpus, "Picture", "Emblem", &revision, error), 0) << error;
  EXPECT_EQ(objectID(corpus, "Picture", "Emblem", &found, &revision, error), 5);
}

TEST_F(HostObjects, RefusalsOfTheObjectEntryPoints) {
  const tagCRPID id = Make("Logo", "data");
  Make("Other", "x");
  const tagCRPID missing{{999, 0, 0, 0}};
  SRVOBJ* object = nullptr;
  uint32_t size = 0;
  tagCRPID out{};
  char name[SRV_NAME_SIZE];
  struct Case {
    const char* what;
    uint16_t code;
    const char* text;
    // The lambdas capture the locals above by reference and share them. Wrapping them in
    // std::function gives the differing lambda types one common type for the table.
    std::function<uint16_t()> call;
  } const cases[] = {
      {"no object to destroy", 5, "Nope",
       [&] { return destroyObject(corpus, "Picture", "Nope", &revision, error); }},
      {"no object to rename", 5, "Nope",
       [&] { return renameObject(corpus, "Picture", "Nope", "New", &revision, error); }},
      {"no object of that name", 5, "Nope",
       [&] { return objectID(corpus, "Picture", "Nope", &out, &revision, error); }},
      {"another type", 5, "Logo",
       [&] { return objectID(corpus, "Sound", "Logo", &out, &revision, error); }},
      {"no object with the id", 5, "999.0.0.0",
       [&] { return objectName(corpus, &missing, nullptr, name, &revision, error); }},
      {"open a missing id", 5, "999.0.0.0",
       [&] {
         // The server makes its object before it finds the id missing; the failure deletes that
         // object before any handle is listed or handed out.
         return openObject(corpus, &missing, SRV_OBJECT_READ, &size, &object, &revision, error);
       }},
      {"name in use", 4, "logo",
       [&] {
         // Differs from the existing "Logo" in case only and still counts as the same name.
         return createObject(corpus, "Picture", "logo", nullptr, &out, &object, &revision, error);
       }},
      {"new name in use", 4, "Other",
       [&] { return renameObject(corpus, "Picture", "Logo", "Other", &revision, error); }},
      {"no handle out", 1, "",
       [&] { return openObject(corpus, &id, SRV_OBJECT_READ, &size, nullptr, &revision, error); }},
      {"a made-up object handle", 1, "",
       [&] {
         // The address of a local variable stands in as a handle. It is looked up among the live
         // handles before anything is read through it, so the call returns an error instead of
         // treating `out` as an object.
         return readObject(reinterpret_cast<SRVOBJ*>(&out), name, 1, 0, nullptr, &revision, error);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    error[0] = 0;
    EXPECT_EQ(c.call(), c.code) << error;
    EXPECT_NE(std::string(error).find(c.text), std::string::npos) << error;
  }
  // A failed create or open leaves no object behind: the corpus commits.
  EXPECT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
}

TEST_F(HostObjects, StreamsServeOnlyTheirModeAndHandlesDieAtClose) {
  const tagCRPID id = Make("Logo", "data");
  struct Case {
    uint16_t mode;
    uint16_t read;
    // Expected result codes of a read and a write on a handle opened in `mode`. Modes 0 and 7 open
    // without complaint, but the handle then refuses both with 1.
    uint16_t write;
  } const cases[] = {{SRV_OBJECT_READ, 0, 1}, {SRV_OBJECT_WRITE, 1, 0}, {0, 1, 1}, {7, 1, 1}};
  // The size the next open must report: 4 for "data", and 2 once the writing case has stored "xy".
  // The four opens therefore see 4, 4, 2 and 2.
  uint32_t stored = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SRVOBJ* object = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(openObject(corpus, &id, c.mode, &size, &object, &revision, error), 0) << error;
    EXPECT_EQ(size, stored);  // the stored size, whatever the mode
    char buffer[8];
    EXPECT_EQ(readObject(object, buffer, sizeof buffer, 0, nullptr, &revision, error), c.read)
        << error;
    EXPECT_EQ(writeObject(object, "xy", 2, &revision, error), c.write) << error;
    closeObject(object);
    if (c.write == 0) stored = 2;
    // Closing took the handle off the live list, so the read is refused before the deleted object
    // is touched.
    EXPECT_EQ(readObject(object, buffer, sizeof buffer, 0, nullptr, &revision, error), 1);
    closeObject(object);  // a stale handle is passed over
  }
  // The two modes that allowed neither reading nor writing were also closed, and that must not
  // have emptied the object.
  EXPECT_EQ(Contents(id), "xy");
}

TEST_F(HostObjects, ObjectsStillOpenAreClosedWithTheirCorpus) {
  Reopen();
  tagCRPID id{};
  SRVOBJ* object = nullptr;
  ASSERT_EQ(createObject(corpus, "Picture", "Logo", nullptr, &id, &object, &revision, error), 0);
  ASSERT_EQ(writeObject(object, "kept", 4, &revision, error), 0) << error;
  // Commit refuses while the object is open; closing the corpus closes it.
  EXPECT_NE(commit(corpus, nullptr, 0, &revision, error), 0);
  close(corpus);
  // The old handle ended with the close; the open below fills in a new one.
  corpus = nullptr;
  uint32_t rights = 0;
  ASSERT_EQ(
      open(session, Path().c_str(), nullptr, 0, nullptr, 0, &rights, &corpus, &revision, error), 0)
      << error;
  tagCRPID found{};
  EXPECT_EQ(objectID(corpus, "Picture", "Logo", &found, &revision, error), 5);  // never committed
}

TEST_F(HostObjects, AShadowSeesItsMastersObjectsAndKeepsItsChangesToItself) {
  const tagCRPID logo = Make("Logo", "master logo");
  const tagCRPID other = Make("Other", Text(6000));
  const tagCRPID gone = Make("Gone", "master gone");
  Reopen();
  tagCRPCREATEOPTIONSA options;
  std::memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.flags = SRV_CREATE_SHADOW;
  // Kept aside because `corpus` is about to point at the shadow, so that the helpers work on the
  // shadow until it is set back.
  SRVCRP* master = corpus;
  SRVCRP* shadow = nullptr;
  uint32_t rights = 0;
  ASSERT_EQ(create(session, (m_dir + "/shadow.crp").c_str(), master, &options, 0, &rights, &shadow,
                   &revision, error),
            0)
      << error;
  corpus = shadow;
  tagCRPID found{};
  ASSERT_EQ(objectID(corpus, "Picture", "Logo", &found, &revision, error), 0) << error;
  EXPECT_EQ(std::memcmp(&found, &logo, sizeof logo), 0);
  EXPECT_EQ(Contents(logo), "master logo");

  // A rewrite, a rename of data the master holds, a delete and a new
  // object of the deleted name.
  SRVOBJ* object = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(openObject(corpus, &logo, SRV_OBJECT_WRITE, &size, &object, &revision, error), 0)
      << error;
  ASSERT_EQ(writeObject(object, "shadow logo", 11, &revision, error), 0) << error;
  closeObject(object);
  // Only the name changes in the shadow. The data were never rewritten there, so reading them by
  // id below must still give the master's 6000 bytes.
  ASSERT_EQ(renameObject(corpus, "Picture", "Other", "Renamed", &revision, error), 0) << error;
  ASSERT_EQ(destroyObject(corpus, "Picture", "Gone", &revision, error), 0) << error;
  const tagCRPID again = Make("Gone", "shadow gone");
  EXPECT_EQ(std::memcmp(&again, &gone, sizeof gone), 0);  // the master's id comes back
  ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;

  EXPECT_EQ(Contents(logo), "shadow logo");
  EXPECT_EQ(Contents(other), Text(6000));
  EXPECT_EQ(Contents(gone), "shadow gone");
  ASSERT_EQ(objectID(corpus, "Picture", "Renamed", &found, &revision, error), 0) << error;
  EXPECT_EQ(std::memcmp(&found, &other, sizeof other), 0);
  close(shadow);

  // From here the helpers read the master again, which must show its old data and its old names,
  // including "Other", which the shadow renamed.
  corpus = master;
  EXPECT_EQ(Contents(logo), "master logo");
  EXPECT_EQ(Contents(gone), "master gone");
  EXPECT_EQ(objectID(corpus, "Picture", "Other", &found, &revision, error), 0) << error;
}

TEST_F(HostObjects, PropertiesFollowTheirRules) {
  const tagCRPID object = Make("Logo", "data");
  const tagCRPID other = Make("Other", "x");
  struct Case {
    const char* what;
    // Compared by address after the read, so it has to point at the ids above and not at copies.
    const tagCRPID* object;
    uint16_t scope;
    const char* name;
    std::string value;
  } const cases[] = {
      {"corpus", nullptr, SRV_PROPERTY_CORPUS, "Title", "A corpus"},
      {"corpus, id not read", &other, SRV_PROPERTY_CORPUS, "Editor", "Ed"},
      {"object", &object, SRV_PROPERTY_OBJECT, "Caption", "A logo"},
      {"other object", &other, SRV_PROPERTY_OBJECT, "Caption", "Another"},
      {"large", &object, SRV_PROPERTY_OBJECT, "Large", Text(70000)},  // over 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(WriteProperty(c.object, c.scope, c.name, c.value), 0) << error;
    Seen seen;
    ASSERT_EQ(ReadProperty(c.object, c.scope, c.name, seen), 0) << error;
    // One callback even for the 70000-byte value: it arrives whole, not in pieces.
    ASSERT_EQ(seen.values.size(), 1u);
    EXPECT_EQ(seen.values[0], c.value);
    // The object and name checks compare pointers, not contents: the callback must be given the
    // very pointers passed to the read.
    EXPECT_EQ(seen.object, c.object);
    EXPECT_EQ(seen.scope, c.scope);
    EXPECT_EQ(seen.name, c.name);
  }
  // Names compare by sort key; a second write replaces the value.
  ASSERT_EQ(WriteProperty(&object, SRV_PROPERTY_OBJECT, "CAPTION", "New"), 0) << error;
  EXPECT_EQ(Property(&object, SRV_PROPERTY_OBJECT, "caption"), "New");
  EXPECT_EQ(Property(&other, SRV_PROPERTY_OBJECT, "Caption"), "Another");
  // Written with the id of `other` but read back with none, which shows that the corpus scope pays
  // no attention to the id.
  EXPECT_EQ(Property(nullptr, SRV_PROPERTY_CORPUS, "Editor"), "Ed");
  // An empty value is read without a callback.
  ASSERT_EQ(WriteProperty(&object, SRV_PROPERTY_OBJECT, "Empty", ""), 0) << error;
  // "(none)" means the property exists and is empty; a missing one would give "(5)".
  EXPECT_EQ(Property(&object, SRV_PROPERTY_OBJECT, "Empty"), "(none)");

  Reopen();
  EXPECT_EQ(Property(nullptr, SRV_PROPERTY_CORPUS, "Title"), "A corpus");
  EXPECT_EQ(Property(&object, SRV_PROPERTY_OBJECT, "Large"), Text(70000));

  // Removing, and destroying the object, take its properties away.
  ASSERT_EQ(removeProperty(corpus, nullptr, SRV_PROPERTY_CORPUS, "Title", &revision, error), 0)
      << error;
  EXPECT_EQ(Property(nullptr, SRV_PROPERTY_CORPUS, "Title"), "(5)");
  ASSERT_EQ(destroyObject(corpus, "Picture", "Logo", &revision, error), 0) << error;
  // The id variable outlives the object it named. The server removes an object's properties before
  // deleting the object, so both reads now find nothing.
  EXPECT_EQ(Property(&object, SRV_PROPERTY_OBJECT, "Caption"), "(5)");
  EXPECT_EQ(Property(&object, SRV_PROPERTY_OBJECT, "Large"), "(5)");
  EXPECT_EQ(Property(&other, SRV_PROPERTY_OBJECT, "Caption"), "Another");
  EXPECT_EQ(Property(nullptr, SRV_PROPERTY_CORPUS, "Editor"), "Ed");
}

TEST_F(HostObjects, RefusalsOfThePropertyEntryPoints) {
  const tagCRPID object = Make("Logo", "data");
  // Four bytes in all. The oversized case claims 16777217 bytes for this buffer, so the size has
  // to be refused before any byte is copied.
  const char small[4] = "abc";
  Seen seen;
  struct Case {
    const char* what;
    uint16_t code;
    const char* text;
    std::function<uint16_t()> call;
  } const cases[] = {
      {"read, scope 2", 1, "", [&] { return ReadProperty(&object, 2, "Caption", seen); }},
      {"write, scope 2", 1, "", [&] { return WriteProperty(&object, 2, "Caption", "v"); }},
      {"remove, scope 2", 1, "",
       [&] { return removeProperty(corpus, &object, 2, "Caption", &revision, error); }},
      {"object scope without an id", 1, "",
       [&] { return WriteProperty(nullptr, SRV_PROPERTY_OBJECT, "Caption", "v"); }},
      {"read a missing property", 5, "Caption",
       [&] { return ReadProperty(&object, SRV_PROPERTY_OBJECT, "Caption", seen); }},
      {"remove a missing property", 5, "Caption",
       [&] {
         return removeProperty(corpus, &object, SRV_PROPERTY_OBJECT, "Caption", &revision, error);
       }},
      // Refused before the value is touched: the buffer is far shorter.
      {"a value over the limit", 1, "16777217",
       [&] {
         return writeProperty(corpus, &object, SRV_PROPERTY_OBJECT, "Big", small,
                              SRV_PROPERTY_MAX_SIZE + 1, &revision, error);
       }},
      {"no value", 1, "",
       [&] {
         // A null value is refused when its stated size is not 0.
         return writeProperty(corpus, &object, SRV_PROPERTY_OBJECT, "Big", nullptr, 3, &revision,
                              error);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    error[0] = 0;
    EXPECT_EQ(c.call(), c.code) << error;
    EXPECT_NE(std::string(error).find(c.text), std::string::npos) << error;
  }
  // None of the refused reads may have reached the callback.
  EXPECT_TRUE(seen.values.empty());
  EXPECT_EQ(Property(&object, SRV_PROPERTY_OBJECT, "Big"), "(5)");  // nothing was stored
}

// The host's callback runs inside the read: entry points that change the
// corpus are refused from within it, and the property keeps its value.
TEST_F(HostObjects, ChangesAreRefusedFromInsideThePropertyCallback) {
  ASSERT_EQ(WriteProperty(nullptr, SRV_PROPERTY_CORPUS, "Title", "Before"), 0) << error;
  using Host = std::remove_pointer_t<decltype(this)>;
  struct Inside {
    // Typed as the test's own class, because the fixture's members are protected and C++ lets a
    // derived class reach them only through its own type.
    Host* host;
    // Preset to a code that is not expected, so a callback that never ran cannot pass for two
    // refusals.
    uint16_t writeRc = 0xffff, removeRc = 0xffff;
    // The inner calls get an error buffer and a revision of their own, since the outer read is
    // still running with the fixture's.
    char error[512] = {};
  } inside{this};
  ASSERT_EQ(readProperty(
                corpus, nullptr, SRV_PROPERTY_CORPUS, "Title",
                [](intptr_t data, const tagCRPID*, uint16_t, const char*, const void*, uint32_t) {
                  auto* in = reinterpret_cast<Inside*>(data);
                  uint32_t rev = 0;
                  in->writeRc =
                      in->host->writeProperty(in->host->corpus, nullptr, SRV_PROPERTY_CORPUS,
                                              "Title", "After", 5, &rev, in->error);
                  in->removeRc = in->host->removeProperty(
                      in->host->corpus, nullptr, SRV_PROPERTY_CORPUS, "Title", &rev, in->error);
                },
                reinterpret_cast<intptr_t>(&inside), &revision, error),
            0)
      << error;
  // Both changes are refused with 3, yet the outer read itself returns 0: a refusal inside the
  // callback does not fail the read around it.
  EXPECT_EQ(inside.writeRc, 3);
  EXPECT_EQ(inside.removeRc, 3);
  EXPECT_EQ(Property(nullptr, SRV_PROPERTY_CORPUS, "Title"), "Before");
  // The mark is put back once the read returns.
  EXPECT_EQ(WriteProperty(nullptr, SRV_PROPERTY_CORPUS, "Title", "After"), 0) << error;
  EXPECT_EQ(Property(nullptr, SRV_PROPERTY_CORPUS, "Title"), "After");
}

}  // namespace
