// Every listing of SRV_ITERATE calls the host back as a caller's callback:
// an entry point that may rebuild or close what is being listed is refused
// from inside it (code 3, message 1032), and answers again once the listing
// is over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server4/server/host_testutil.h"
#include "server4/server/levelformat_testutil.h"
#include "server4/server/recordstream_testutil.h"

namespace {

// A listing callback that tries a guarded entry point at every entry.
struct Inside {
  PFN_SRV_CREATEBINDER createBinder = nullptr;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  SRVCRP* corpus = nullptr;
  int entries = 0;
  std::vector<uint16_t> results;
  std::string lastError;

  static uint16_t Proc(intptr_t data, uint16_t, const char*) {
    auto* self = reinterpret_cast<Inside*>(data);
    ++self->entries;
    SRVBINDER* binder = nullptr;
    uint32_t revision = 0;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    self->results.push_back(self->createBinder(self->corpus, "", 0, nullptr, nullptr, 0, nullptr,
                                               &binder, &revision, error));
    self->lastError = error;
    if (binder) self->destroyBinder(binder);
    return 1;  // on to the next entry
  }
};

class HostListingCallbacks : public hosttest::ServerHost {
 protected:
  HostListingCallbacks() : ServerHost("arbor-listcalls", "listings.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    iterate = Sym<PFN_SRV_ITERATE>("SRV_ITERATE");
    inside.createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
    inside.destroyBinder = Sym<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
    inside.corpus = corpus;
    uint32_t revision = 0;
    uint16_t depth = 0;
    tagCRPID id{};
    hosttest::LevelFormat format("Arial");
    ASSERT_EQ(
        Sym<PFN_SRV_ADDLEVEL>("SRV_ADDLEVEL")(corpus, "Part", "Root", &format.style, &format.para,
                                              &format.chara, 0, &part, &depth, &revision, error),
        0)
        << error;
    ASSERT_EQ(
        Sym<PFN_SRV_ADDFIELD>("SRV_ADDFIELD")(corpus, "Note", SRV_FIELD_TEXT, SRV_FIELDFLAG_WORDS,
                                              &format.chara, 0, nullptr, &note, &revision, error),
        0)
        << error;
    auto addItem = Sym<PFN_SRV_ADDITEM>("SRV_ADDITEM");
    ASSERT_EQ(addItem(corpus, SRV_ITEM_GROUP, "Topic", nullptr, &id, &revision, error), 0) << error;
    ASSERT_EQ(addItem(corpus, SRV_ITEM_BOOKMARK, "Mark", nullptr, &id, &revision, error), 0)
        << error;
    ASSERT_EQ(addItem(corpus, SRV_ITEM_DESTINATION, "Target", nullptr, &id, &revision, error), 0)
        << error;
    auto addStyle = Sym<PFN_SRV_ADDSTYLE>("SRV_ADDSTYLE");
    for (uint16_t kind : {SRV_STYLE_HIGHLIGHTER, SRV_STYLE_CHARSTYLE, SRV_STYLE_OTHER}) {
      ASSERT_EQ(addStyle(corpus, kind, "Marker", &format.chara, nullptr, &id, &revision, error), 0)
          << error;
    }
    ASSERT_EQ(Sym<PFN_SRV_ADDPARASTYLE>("SRV_ADDPARASTYLE")(corpus, "Body", &format.style,
                                                            &format.para, &format.chara, nullptr,
                                                            &id, &revision, error),
              0)
        << error;
    SRVOBJ* object = nullptr;
    ASSERT_EQ(Sym<PFN_SRV_CREATEOBJECT>("SRV_CREATEOBJECT")(corpus, "Picture", "logo", nullptr, &id,
                                                            &object, &revision, error),
              0)
        << error;
    Sym<PFN_SRV_CLOSEOBJECT>("SRV_CLOSEOBJECT")(object);
    ASSERT_EQ(Sym<PFN_SRV_WRITEPROPERTY>("SRV_WRITEPROPERTY")(corpus, nullptr, SRV_PROPERTY_CORPUS,
                                                              "Author", "me", 2, &revision, error),
              0)
        << error;
    // A heading with a note, and a record below it; the commit indexes both.
    auto createRecord = Sym<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
    auto writeRecord = Sym<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
    auto closeRecord = Sym<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
    const std::string texts[] = {
        "\x07"
        "Alpha\x07 intro " +
            recordstream::FieldMarker(0, note) + "cedar" + recordstream::FieldMarker(1, note),
        "water below"};
    tagCRPID place{};
    for (int i = 0; i < 2; ++i) {
      SRVRECORD* record = nullptr;
      uint32_t position = 0;
      ASSERT_EQ(createRecord(corpus, nullptr, i ? &place : nullptr, nullptr, &position, &record,
                             &revision, error),
                0)
          << error;
      ASSERT_EQ(writeRecord(record, texts[i].data(), static_cast<uint32_t>(texts[i].size()),
                            &revision, error),
                0)
          << error;
      tagCRPID level = i == 0 ? part : tagCRPID{};
      closeRecord(record, &level, &place);
    }
    ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  }

  PFN_SRV_ITERATE iterate = nullptr;
  Inside inside;
  tagCRPID part{};
  tagCRPID note{};
};

TEST_F(HostListingCallbacks, AGuardedEntryPointIsRefusedInsideEveryListing) {
  struct Case {
    const char* name;
    uint16_t kind;
    const char* what;
    const char* pattern;
  };
  const Case cases[] = {
      {"highlighters", SRV_ITER_HIGHLIGHTERS, nullptr, nullptr},
      {"character styles", SRV_ITER_CHARSTYLES, nullptr, nullptr},
      {"other styles", SRV_ITER_OTHERSTYLES, nullptr, nullptr},
      {"paragraph styles", SRV_ITER_PARASTYLES, nullptr, nullptr},
      {"levels", SRV_ITER_LEVELS, nullptr, nullptr},
      {"fields", SRV_ITER_FIELDS, nullptr, nullptr},
      {"groups", SRV_ITER_GROUPS, nullptr, nullptr},
      {"bookmarks", SRV_ITER_BOOKMARKS, nullptr, nullptr},
      {"destinations", SRV_ITER_DESTINATIONS, nullptr, nullptr},
      {"words of a field", SRV_ITER_FIELDTERMS, "Note", nullptr},
      {"words of the text", SRV_ITER_TEXTTERMS, nullptr, nullptr},
      {"objects of a type", SRV_ITER_OBJECTS, "Picture", nullptr},
      {"corpus properties", SRV_ITER_PROPERTIES, "0", nullptr},
      {"child headings", SRV_ITER_CHILDHEADINGS, "", nullptr},
      {"words of a level's headings", SRV_ITER_LEVELHEADINGS, "Part", nullptr},
      {"headings of a level by path", SRV_ITER_LEVELHEADINGS, "Part", "Alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inside.entries = 0;
    inside.results.clear();
    uint32_t revision = 0;
    EXPECT_EQ(iterate(corpus, c.kind, c.what, c.pattern, "", 10, 1, &Inside::Proc,
                      reinterpret_cast<intptr_t>(&inside), &revision, error),
              0)
        << error;
    ASSERT_GT(inside.entries, 0);
    for (uint16_t result : inside.results) EXPECT_EQ(result, 3) << inside.lastError;
    // The listing over, the entry point answers again.
    SRVBINDER* binder = nullptr;
    ASSERT_EQ(
        inside.createBinder(corpus, "", 0, nullptr, nullptr, 0, nullptr, &binder, &revision, error),
        0)
        << error;
    inside.destroyBinder(binder);
  }
}

}  // namespace
