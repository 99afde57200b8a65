// Confirming real corpus files: the progress of the fast and full checks,
// the report, the refusals, and files damaged by writing bytes into them
// (each page written back with a good check value, so that the damage is
// the kind only the structure checks can find).
#include "server4/service/corpusconfirm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/formats.h"
#include "server4/service/object.h"
#include "server4/service/record.h"
#include "server4/service/handles.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/bptree.h"
#include "server4/storage/items/vpage.h"
#include "server4/storage/page/pagefile.h"
#include "shared/coding.h"
#include "shared/exception.h"
#include "shared/options.h"
#include "shared/testing/raises.h"

namespace {

constexpr char kOptionKey[] = "SOFTWARE\\Arbor\\4s\\Server";
constexpr unsigned kBigFormat = 10000;  // a field format of three blocks

using corpus_fuzz::ScopedCorpus;

struct Call {
  unsigned percent;
  std::string text;
};

struct Recorder {
  std::vector<Call> calls;
  size_t cancelAt = SIZE_MAX;  // answer 0 at this call
  static int Proc(intptr_t data, unsigned percent, const char* text) {
    auto* self = reinterpret_cast<Recorder*>(data);
    self->calls.push_back(Call{percent, text ? text : ""});
    return self->calls.size() - 1 == self->cancelAt ? 0 : 1;
  }
  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (const Call& c : calls) {
      if (c.percent != 0xFFFF && (labels.empty() || labels.back() != c.text)) labels.push_back(c.text);
    }
    return labels;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const Call& c : calls) {
      if (c.percent == 0xFFFF) lines.push_back(c.text);
    }
    return lines;
  }
};

// The whole file as bytes, and pages written back with their check value.
class RawFile {
 public:
  explicit RawFile(const std::string& path) : m_path(path) {
    std::ifstream in(path, std::ios::binary);
    m_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  uint32_t Pages() const { return static_cast<uint32_t>(m_bytes.size() / kPfPageSize); }
  uint8_t* Page(uint32_t page) { return m_bytes.data() + size_t{page} * kPfPageSize; }
  void Seal(uint32_t page) {
    const uint16_t seed = static_cast<uint16_t>(DecodeFixed32(m_bytes.data() + 260) + page);
    uint8_t* p = Page(page);
    SetCheckValue(p + kPfPageCheck, p + kPfPageBody, kPfPageSize - kPfPageBody, seed);
  }
  // A header section written back with its check value (the seed comes
  // from the family id).
  void SealSection(uint32_t offset, uint32_t length) {
    const uint8_t* id = m_bytes.data() + kPfIdOffset + kPfFamilyInId;
    const uint16_t seed =
        static_cast<uint16_t>((DecodeFixed32(id) & 0xFFFF) ^ (DecodeFixed32(id + 4) & 0xFFFF));
    uint8_t* section = m_bytes.data() + offset;
    SetCheckValue(section + length - 2, section, length - 2, seed);
  }
  void Write() {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
  }
  std::vector<uint8_t>& Bytes() { return m_bytes; }

  // The root page of the key tree kept under `name`, from the header.
  uint32_t TreeRoot(YELLOW_NAME name) const {
    for (unsigned i = 0; i < kPfAddressEntries; ++i) {
      const uint8_t* entry = m_bytes.data() + kPfTransDataOffset + i * kPfAddressEntrySize;
      if (DecodeFixed32(entry + kPfAddressName) == name) {
        return DecodeFixed32(entry + kPfAddressPage);
      }
    }
    return 0;
  }

  // The first in-use slot of a stream page of `partition` with the link
  // bits `bits` set and `without` clear; false when there is none.
  bool FindBlock(VSTREAM_PARTITION partition, uint16_t bits, uint16_t without, uint32_t* page,
                 unsigned* slot) {
    for (uint32_t p = 2; p < Pages(); ++p) {
      CVPage v(Page(p), p);
      if (v.Kind() != unsigned{partition} + kVPageKindFirst) continue;
      for (unsigned s = 0; s < v.SlotCount(); ++s) {
        const uint16_t word = v.Slot(s);
        if ((word & kVSlotInUse) && (word & bits) == bits && !(word & without)) {
          *page = p;
          *slot = s;
          return true;
        }
      }
    }
    return false;
  }

 private:
  std::string m_path;
  std::vector<uint8_t> m_bytes;
};

class Confirming : public corpusfile_test::CorpusTest {
 protected:
  void TearDown() override {
    DeleteOption(3, kOptionKey, "Confirm Report");
    corpusfile_test::CorpusTest::TearDown();
  }

  // A new corpus with a field whose format takes three stream blocks.
  std::string Make(const std::function<void(CCorpus*)>& fill = nullptr) {
    const std::string path = Path("CONFIRM.CRP");
    std::filesystem::remove(path);
    ScopedCorpus corpus;
    corpus->Create(path.c_str(), nullptr, nullptr);
    std::vector<unsigned char> format(kBigFormat);
    for (unsigned i = 0; i < kBigFormat; ++i) format[i] = static_cast<unsigned char>(i * 7);
    tagCRPID id;
    corpus->Fields()._FieldCreate("Big", CCorpus::kFieldClassField, 1, 0, 0, nullptr, &id,
                                  format.data(), kBigFormat);
    {
      // A record, so that a page of record text is claimed before the fields
      // are checked.
      auto* r = new CRecord(corpus.get(), nullptr, nullptr);
      corpus->Records()._RecordNew(r->m_Item, nullptr, nullptr);
      r->m_Created = 1;
      const char text[] = "\x07One\x07 text";
      r->Write(text, sizeof text - 1);
      SCrpID record;
      corpus->Records()._RecordClose(r->m_Item, nullptr, &record);
      delete r;
    }
    if (fill) fill(corpus.get());
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    return path;
  }

  // Opens the corpus read only and confirms it; the exception it raised,
  // or one of code 0.
  CException Confirm(const std::string& path, uint16_t fast, Recorder* recorder,
                     uint16_t access = 0) {
    ScopedCorpus corpus;
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    options.access = access;
    const CException opened = arbortest::Raised([&] {
      corpus->Open(path.c_str(), &options, nullptr, 0);
      CException::Throw(0, false, 0, "");
    });
    if (opened.GetType() != 0) {
      ADD_FAILURE() << "open: " << opened.GetMessage();
      return opened;
    }
    CException raised = arbortest::Raised([&] {
      corpus->Confirmation().Confirm(fast, recorder ? Recorder::Proc : nullptr,
                                     reinterpret_cast<intptr_t>(recorder));
      CException::Throw(0, false, 0, "");
    });
    // The access mode is given back, whatever the outcome.
    EXPECT_EQ(corpus->GetMainTransaction()->GetAccess(), access ? kAccessShared : kAccessReadOnly);
    return raised;
  }

  // The detail number of a failed check (0 for another failure).
  static unsigned Detail(const CException& e) {
    const char* text = std::strstr(e.GetMessage(), "detail ");
    return text ? static_cast<unsigned>(std::atoi(text + 7)) : 0;
  }
};

TEST_F(Confirming, AFastCheckReadsPagesOnly) {
  const std::string path = Make();
  Recorder r;
  const CException e = Confirm(path, 1, &r);
  ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
  EXPECT_EQ(r.Labels(), std::vector<std::string>{"Reading pages"});
  ASSERT_GE(r.calls.size(), 3u);
  EXPECT_EQ(r.calls.front().percent, 0u);
  EXPECT_EQ(r.calls.back().percent, 100u);
  for (size_t i = 1; i < r.calls.size(); ++i) EXPECT_GE(r.calls[i].percent, r.calls[i - 1].percent);
}

TEST_F(Confirming, AFullCheckRunsEveryStageInItsBand) {
  const std::string path = Make();
  Recorder r;
  const CException e = Confirm(path, 0, &r);
  ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
  const std::vector<std::string> expected = {
      "Reading pages", "Record",    "Level",     "Heading",        "Field",
      "Resource",      "Text term", "Long term", "Double term",    "User term",
      "Container",     "Free page list",         "Registry",       "Pages",
      "Cleaning",      "Confirm complete"};
  EXPECT_EQ(r.Labels(), expected);
  struct Band {
    const char* label;
    unsigned from, to;
  };
  const Band bands[] = {{"Reading pages", 0, 19}, {"Record", 19, 43}, {"Field", 46, 60},
                        {"Text term", 61, 81},    {"Registry", 86, 90}, {"Pages", 90, 100},
                        {"Cleaning", 99, 99},     {"Confirm complete", 100, 100}};
  for (const Band& band : bands) {
    unsigned low = 1000, high = 0;
    for (const Call& c : r.calls) {
      if (c.text != band.label) continue;
      low = std::min(low, c.percent);
      high = std::max(high, c.percent);
    }
    EXPECT_EQ(low, band.from) << band.label;
    EXPECT_EQ(high, band.to) << band.label;
  }
  EXPECT_TRUE(r.Lines().empty());
  // A null callback: nothing to report to, the same checks.
  EXPECT_EQ(Confirm(path, 0, nullptr).GetType(), 0);
}

TEST_F(Confirming, TheReportFollowsTheRegistryOption) {
  const std::string path = Make();
  struct Case {
    const char* value;
    bool compression;
  };
  for (const Case& c : {Case{"yes", false}, Case{"cOMPRESS", true}, Case{"Compressed", false}}) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(WriteOption(3, kOptionKey, "Confirm Report", c.value));
    Recorder r;
    const CException e = Confirm(path, 0, &r);
    ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
    const std::vector<std::string> lines = r.Lines();
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Page Information");
    EXPECT_EQ(lines[1], std::string(52, '='));
    EXPECT_EQ(lines[2].rfind("Total Number of pages: ", 0), 0u) << lines[2];
    auto has = [&](const std::string& start) {
      for (const std::string& l : lines) {
        if (l.rfind(start, 0) == 0) return true;
      }
      return false;
    };
    EXPECT_TRUE(has("Item Info     | Number | Pages |"));
    EXPECT_TRUE(has("Field         |"));
    EXPECT_TRUE(has("Level         |"));
    EXPECT_TRUE(has("Style         |"));
    EXPECT_TRUE(has("Btree Field         : "));
    EXPECT_TRUE(has("Record        |       1|"));
    EXPECT_FALSE(has("Heading       |"));  // no headings: no line
    EXPECT_EQ(has("Text Compression: "), c.compression);
    // The report comes before the end of the run.
    EXPECT_EQ(r.calls.back().text, "Confirm complete");
  }
}

TEST_F(Confirming, RefusalsAndCancelling) {
  const std::string path = Make();
  {
    SCOPED_TRACE("open for writing: the edits are kept apart");
    const CException e = Confirm(path, 0, nullptr, SRV_OPEN_WRITE);
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceConfirmRefused) << e.GetMessage();
    // The text says why a check is refused, naming the corpus.
    EXPECT_NE(std::strstr(e.GetMessage(), "open for changes"), nullptr) << e.GetMessage();
    EXPECT_NE(std::strstr(e.GetMessage(), "checked"), nullptr) << e.GetMessage();
    EXPECT_NE(std::strstr(e.GetMessage(), "CONFIRM.CRP"), nullptr) << e.GetMessage();
  }
  for (size_t at : {size_t{0}, size_t{5}, size_t{40}}) {
    SCOPED_TRACE(at);
    Recorder r;
    r.cancelAt = at;
    const CException e = Confirm(path, 0, &r);
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceConfirmCancelled) << e.GetMessage();
    EXPECT_EQ(r.calls.size(), at + 1);
  }
}

// Another user writing the file: the pages may change under the check, so
// it is not made.
TEST_F(Confirming, AnotherWriterMeansNoExclusiveAccess) {
  const std::string path = Make();
  CPageFileView* writer = Open(path, kCrpOpenShared);
  const uint16_t user = writer->registerUser("other");
  const CException e = Confirm(path, 0, nullptr);
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceConfirmExclusive) << e.GetMessage();
  writer->unRegisterUser(user);
  writer->Disconnect(kCrpOpenShared);
  EXPECT_EQ(Confirm(path, 0, nullptr).GetType(), 0);
}

// Another corpus over the same file opened read only while the check runs
// (from the callback, as another task would between two reports), kept
// open past the end or closed before it, and the check passing, failing
// or cancelled: the checked corpus gets its access back, and the other one
// can take exclusive access once the check is over.
TEST_F(Confirming, AReaderOpeningTheFileDuringTheCheck) {
  const std::string path = Make();
  struct Case {
    const char* what;
    bool closeInside;
    const char* report;  // the "Confirm Report" value, or null
    bool cancel;
  };
  const Case cases[] = {{"kept open, passing", false, nullptr, false},
                        {"closed inside, passing", true, nullptr, false},
                        {"kept open, with the report", false, "yes", false},
                        {"kept open, cancelled", false, nullptr, true},
                        {"closed inside, cancelled", true, nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.report) {
      ASSERT_TRUE(WriteOption(3, kOptionKey, "Confirm Report", c.report));
    } else {
      DeleteOption(3, kOptionKey, "Confirm Report");
    }
    std::unique_ptr<ScopedCorpus> other;
    struct Hook {
      std::function<int(const char*)> on;
      static int Proc(intptr_t data, unsigned, const char* text) {
        return reinterpret_cast<Hook*>(data)->on(text);
      }
    } hook;
    bool opened = false;
    hook.on = [&](const char* text) {
      if (opened || std::strcmp(text, "Field") != 0) return 1;
      opened = true;
      void* current = g_hCurrentContext;
      other = std::make_unique<ScopedCorpus>();
      tagCRPOPENOPTIONSA options{};
      options.size = sizeof options;
      (*other)->Open(path.c_str(), &options, nullptr, 0);
      EXPECT_EQ((*other)->GetMainTransaction()->GetAccess(), kAccessReadOnly);
      if (c.closeInside) other.reset();
      g_hCurrentContext = current;
      return c.cancel ? 0 : 1;
    };
    {
      ScopedCorpus corpus;
      tagCRPOPENOPTIONSA options{};
      options.size = sizeof options;
      corpus->Open(path.c_str(), &options, nullptr, 0);
      const CException e = arbortest::Raised([&] {
        corpus->Confirmation().Confirm(0, Hook::Proc, reinterpret_cast<intptr_t>(&hook));
        CException::Throw(0, false, 0, "");
      });
      EXPECT_TRUE(opened);
      EXPECT_EQ(e.GetType(), c.cancel ? 1 : 0) << e.GetMessage();
      if (c.cancel) {
        EXPECT_EQ(e.GetPosition(), kPlaceConfirmCancelled) << e.GetMessage();
      }
      EXPECT_EQ(corpus->GetMainTransaction()->GetAccess(), kAccessReadOnly);
      if (other) {
        EXPECT_EQ((*other)->GetMainTransaction()->GetAccess(), kAccessReadOnly);
        // The checked corpus is still open, read only: the other one may
        // check the file in its turn.
        void* current = g_hCurrentContext;
        other->MakeCurrent();
        const CException again = arbortest::Raised([&] {
          (*other)->Confirmation().Confirm(0, nullptr, 0);
          CException::Throw(0, false, 0, "");
        });
        EXPECT_EQ(again.GetType(), 0) << again.GetMessage();
        EXPECT_EQ((*other)->GetMainTransaction()->GetAccess(), kAccessReadOnly);
        g_hCurrentContext = current;
      }
    }
    other.reset();
    // Nobody holds the file: a new reader checks it.
    EXPECT_EQ(Confirm(path, 0, nullptr).GetType(), 0);
  }
}

// Bytes written into a good file, and the detail the check then reports.
struct Damage {
  const char* what;
  std::function<bool(RawFile&)> apply;  // false: the fixture is not there
  unsigned detail;
};

// Changes the slot's back link (after its slot word says it has one).
bool EditBlock(RawFile& f, uint16_t bits, uint16_t without,
               const std::function<void(CVPage&, unsigned)>& edit) {
  uint32_t page;
  unsigned slot;
  if (!f.FindBlock(kPartStyle, bits, without, &page, &slot)) return false;
  CVPage v(f.Page(page), page);
  edit(v, slot);
  f.Seal(page);
  return true;
}

const Damage kDamages[] = {
    {"a following block without its continuation bit",
     [](RawFile& f) {
       return EditBlock(f, kVSlotPrevLink, 0, [](CVPage& v, unsigned s) {
         v.SetSlot(s, static_cast<uint16_t>(v.Slot(s) & ~kVSlotPrevLink));
         // The link stays in the bytes: the block now starts with it.
       });
     },
     kDetailNotContinuation},
    {"a back link to another page",
     [](RawFile& f) {
       return EditBlock(f, kVSlotPrevLink, 0, [](CVPage& v, unsigned s) {
         const unsigned at = v.Slot(s) & kVSlotOffsetMask;
         v.Set32(at + kVLinkPage, v.Get32(at + kVLinkPage) + 1);
       });
     },
     kDetailBackPage},
    {"a back link to another slot",
     [](RawFile& f) {
       return EditBlock(f, kVSlotPrevLink, 0, [](CVPage& v, unsigned s) {
         const unsigned at = v.Slot(s) & kVSlotOffsetMask;
         v.Set16(at + kVLinkSlot, static_cast<uint16_t>(v.Get16(at + kVLinkSlot) + 1));
       });
     },
     kDetailBackSlot},
    {"a next link to a page the level tree holds",
     [](RawFile& f) {
       const uint32_t levels = f.TreeRoot(kTreeLevel);  // one leaf: the root level
       if (!levels) return false;
       return EditBlock(f, kVSlotNextLink, kVSlotPrevLink, [&](CVPage& v, unsigned s) {
         const unsigned at = v.Slot(s) & kVSlotOffsetMask;  // no back link: next comes first
         v.Set32(at + kVLinkPage, levels);
         v.Set16(at + kVLinkSlot, 0);
       });
     },
     kDetailStreamClaimed},
    {"a next link to a block of record text",
     [](RawFile& f) {
       uint32_t text;
       unsigned textSlot;
       if (!f.FindBlock(kPartRecordText, 0, 0, &text, &textSlot)) return false;
       return EditBlock(f, kVSlotNextLink, kVSlotPrevLink, [&](CVPage& v, unsigned s) {
         const unsigned at = v.Slot(s) & kVSlotOffsetMask;
         v.Set32(at + kVLinkPage, text);
         v.Set16(at + kVLinkSlot, static_cast<uint16_t>(textSlot));
       });
     },
     kDetailStreamClaimed},
    {"a next link past the end of the file",
     [](RawFile& f) {
       return EditBlock(f, kVSlotNextLink, kVSlotPrevLink, [](CVPage& v, unsigned s) {
         v.Set32((v.Slot(s) & kVSlotOffsetMask) + kVLinkPage, 0x00FFFFF0u);
       });
     },
     kDetailNextUnusable},
    {"a chain that leads back to its first block",
     [](RawFile& f) {
       uint32_t first;
       unsigned firstSlot;
       if (!f.FindBlock(kPartStyle, kVSlotNextLink, kVSlotPrevLink, &first, &firstSlot)) {
         return false;
       }
       // The second block's next link (the last block has none: give the
       // middle one's) points back at the first.
       return EditBlock(f, kVSlotPrevLink | kVSlotNextLink, 0, [&](CVPage& v, unsigned s) {
         const unsigned at = (v.Slot(s) & kVSlotOffsetMask) + kVLinkSize;
         v.Set32(at + kVLinkPage, first);
         v.Set16(at + kVLinkSlot, static_cast<uint16_t>(firstSlot));
       });
     },
     kDetailChainLoop},
    {"a tree node whose child lies past the end of the file",
     [](RawFile& f) {
       // The field tree by id is one leaf, which opening does not read.
       const uint32_t p = f.TreeRoot(kTreeFieldByID);
       if (p) {
         CBPPage page(f.Page(p), p);
         if (page.Kind() != kBPLeafKind) return false;
         // The leaf made a node of one child outside the file.
         page.Set16(kBPKind, kBPNodeKind);
         page.SetCount(1);
         page.Set32(kBPNodeHeader, 0x7FFFFFF0u);
         f.Seal(p);
         return true;
       }
       return false;
     },
     kDetailTreeDamaged},
    {"leaves whose neighbour links name a page outside the tree",
     [](RawFile& f) {
       const uint32_t p = f.TreeRoot(kTreeFieldByID);  // one leaf
       if (!p) return false;
       CBPLeaf leaf(f.Page(p), p);
       if (leaf.Kind() != kBPLeafKind) return false;
       leaf.SetNext(2);
       f.Seal(p);
       return true;
     },
     kDetailLeafChain},
    {"a free page list that starts outside the file",
     [](RawFile& f) {
       EncodeFixed32(f.Bytes().data() + kPfFileDataOffset + 4, 0x7FFFFFF0u);
       f.SealSection(kPfFileDataOffset, kPfFileDataSize);
       return true;
     },
     kDetailFreeList},
    {"a named stream of the header outside the file",
     [](RawFile& f) {
       uint8_t* table = f.Bytes().data() + kPfTransDataOffset + kPfStreamTableInTransData;
       for (unsigned i = 0; i < kPfStreamEntries; ++i) {
         uint8_t* entry = table + i * kPfStreamEntrySize;
         if (DecodeFixed16(entry + kPfStreamName) != 0) continue;
         EncodeFixed16(entry + kPfStreamName, 4);  // an optional stream of record sets
         EncodeFixed32(entry + kPfStreamPage, 0x7FFFFFF0u);
         EncodeFixed16(entry + kPfStreamSlot, 0);
         f.SealSection(kPfTransDataOffset, kPfTransDataSize);
         return true;
       }
       return false;
     },
     kDetailStreamOutside},
    {"a file cut short of the pages its header counts",
     [](RawFile& f) {
       f.Bytes().resize(f.Bytes().size() - kPfPageSize);
       return true;
     },
     kDetailPageCount},
};

TEST_F(Confirming, DamagedFilesReportTheirDetail) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    const std::string path = Make();
    {
      RawFile f(path);
      ASSERT_TRUE(d.apply(f));
      f.Write();
    }
    // The fast check finds a file cut short before it reads a page.
    if (d.detail == kDetailPageCount) {
      const CException fast = Confirm(path, 1, nullptr);
      EXPECT_EQ(Detail(fast), d.detail) << fast.GetMessage();
    }
    // Without the report the first failure ends the run.
    DeleteOption(3, kOptionKey, "Confirm Report");
    Recorder quick;
    CException e = Confirm(path, 0, &quick);
    EXPECT_EQ(e.GetType(), 1) << e.GetMessage();
    EXPECT_EQ(Detail(e), d.detail) << e.GetMessage();
    EXPECT_NE(quick.calls.back().text, "Confirm complete");
    // With it every check runs, the report is sent, and the run fails
    // after "Confirm complete" with the first detail.
    ASSERT_TRUE(WriteOption(3, kOptionKey, "Confirm Report", "yes"));
    Recorder full;
    e = Confirm(path, 0, &full);
    EXPECT_EQ(e.GetType(), 1) << e.GetMessage();
    EXPECT_EQ(Detail(e), d.detail) << e.GetMessage();
    ASSERT_FALSE(full.calls.empty());
    EXPECT_EQ(full.calls.back().text, "Confirm complete");
    EXPECT_FALSE(full.Lines().empty());
  }
}

TEST_F(Confirming, AResourceWithoutItsDataContainerIsMissed) {
  const std::string path = Make([](CCorpus* corpus) {
    CBResource resource(corpus->GetChangesTransaction());
    resource.m_id = corpus->Levels().GetNextUniqueID(2, 1);
    resource.SetName("Unwritten", corpus->GetLanguageInfo());
    resource.Add(2);
  });
  const CException e = Confirm(path, 0, nullptr);
  EXPECT_EQ(Detail(e), kDetailContainerMissing) << e.GetMessage();
}

// A corpus holding what every part of the engine writes (levels, fields,
// records with headings and long texts, rewritten and removed records,
// objects, corpus and object properties, paragraph styles, highlighters
// and styles), committed, confirms clean, with the report on.
class ConfirmingAll : public Confirming {
 protected:
  SCrpID AddRecord(CCorpus* corpus, const tagCRPID* place, const std::string& text,
                   const tagCRPID* level = nullptr) {
    auto* r = new CRecord(corpus, nullptr, nullptr);
    corpus->Records()._RecordNew(r->m_Item, place, nullptr);
    r->m_Created = 1;
    SCrpID id;
    r->Write(text.data(), static_cast<uint32_t>(text.size()));
    tagCRPID levelId = level ? *level : tagCRPID{};
    corpus->Records()._RecordClose(r->m_Item, level ? &levelId : nullptr, &id);
    delete r;
    return id;
  }
};

TEST_F(ConfirmingAll, ACorpusOfEveryKindOfItemConfirmsClean) {
  ScopedCorpus scoped;
  CCorpus* corpus = scoped.get();
  const std::string path = Path("ALL.CRP");
  corpus->Create(path.c_str(), nullptr, nullptr);
  const CException made = arbortest::Raised([&] {
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
  RootLevelFormats(style, para, chara);
  tagCRPID chapter, section;
  corpus->Levels().AddLevel("Chapter", "Root", &style, &para, &chara, &chapter, nullptr, nullptr);
  corpus->Levels().AddLevel("Section", "Root", &style, &para, &chara, &section, nullptr, nullptr);
  tagCRPID field;
  corpus->Fields()._FieldCreate("Author", CCorpus::kFieldClassField, 1, 0, 0, nullptr, &field,
                                nullptr, 0);

  // Records go in after the creation is committed, as a writer adds them.
  corpus->Commit(nullptr, 0, kAccessReadOnly);
  ASSERT_TRUE(corpus->ChangeAccess(kAccessShared));
  std::string longText = "\x07Long\x07";
  for (int i = 0; i < 2000; ++i) longText += "word" + std::to_string(i) + " ";
  SCrpID last = AddRecord(corpus, nullptr, "\x07One\x07\x04" "first body");
  std::vector<SCrpID> ids{last};
  for (int i = 0; i < 40; ++i) {
    const tagCRPID* level = i % 10 == 0 ? &chapter : i % 3 == 0 ? &section : nullptr;
    last = AddRecord(corpus, &last,
                     i % 10 == 1 ? longText : "\x07Heading " + std::to_string(i) + "\x07 text",
                     level);
    ids.push_back(last);
  }

  std::vector<char> picture(9000);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 3);
  tagCRPID object;
  corpus->Resources().AddResource("Picture", "Logo", 5, picture.data(),
                                  static_cast<uint32_t>(picture.size()), nullptr, &object);
  corpus->Resources().WriteResource("", "Title", CCorpusResources::kResourceCorpusProperty,
                                    "A corpus", 8);
  char type[256];  // the property type name takes 128 bytes
  SrvMgr_ConstructPropertyTypeName(&object, type);
  corpus->Resources().WriteResource(type, "Caption", CCorpusResources::kResourceObjectProperty,
                                    "logo", 4);
  corpus->Styles().AddParaStyle("Body", &style, &para, &chara, nullptr, nullptr);
  corpus->Styles().AddStyle(SRV_STYLE_HIGHLIGHTER, "Marker", &chara, nullptr, nullptr);
  corpus->Styles().AddStyle(2, "Emphasis", &chara, nullptr, nullptr);
  corpus->Styles().AddStyle(5, "Other", &chara, nullptr, nullptr);
  corpus->Commit(nullptr, 0, kAccessReadOnly);
  CException::Throw(0, false, 0, "");
  });
  ASSERT_EQ(made.GetType(), 0) << made.GetMessage() << " at " << made.GetPosition();

  ASSERT_TRUE(WriteOption(3, kOptionKey, "Confirm Report", "Compress"));
  Recorder r;
  const CException e = arbortest::Raised([&] {
    corpus->Confirmation().Confirm(0, Recorder::Proc, reinterpret_cast<intptr_t>(&r));
    CException::Throw(0, false, 0, "");
  });
  ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
  auto row = [&](const std::string& start) {
    for (const std::string& l : r.Lines()) {
      if (l.rfind(start, 0) == 0) return l;
    }
    return std::string();
  };
  EXPECT_NE(row("Record        |      41|"), "") << row("Record");
  EXPECT_NE(row("Heading       |"), "");
  EXPECT_NE(row("Resource      |"), "");
  EXPECT_NE(row("Record Text   |      41|"), "") << row("Record Text");
  EXPECT_NE(row("Text Compression: "), "");
  EXPECT_EQ(corpus->GetMainTransaction()->GetAccess(), kAccessReadOnly);
}

// Items written behind the engine's back, as a fault in its record or
// heading code would leave them, and the detail the check reports: the
// check passes over the removal entries ordinary removals leave, but the
// live items of the two trees must still pair off, a heading's stored
// links must not cross and a record must keep its text.
class ConfirmingDamagedItems : public ConfirmingAll {
 protected:
  struct Made {
    SCrpID plain, chapter, section;
  };
  using Plant = std::function<void(CCorpus*, const Made&)>;

  // A corpus with a chapter, a section under it and a plain record beside
  // the one Make writes; its heading links are made current before `plant`
  // runs, so that the commit leaves what it wrote as it stands.
  std::string MakeDamaged(const Plant& plant) {
    return Make([&](CCorpus* corpus) {
      tagCRPSTYLE style;
      tagCRPPARA para;
      tagCRPCHARA chara;
      RootLevelFormats(style, para, chara);
      tagCRPID chapterLevel, sectionLevel;
      corpus->Levels().AddLevel("Chapter", "Root", &style, &para, &chara, &chapterLevel, nullptr,
                                nullptr);
      corpus->Levels().AddLevel("Section", "Root", &style, &para, &chara, &sectionLevel, nullptr,
                                nullptr);
      Made made;
      made.chapter = AddRecord(corpus, nullptr, "\aChapter\a one", &chapterLevel);
      made.section = AddRecord(corpus, &made.chapter, "\x07Section\x07 one", &sectionLevel);
      made.plain = AddRecord(corpus, &made.section, "plain words");
      corpus->Headings()._GenerateFastSet();
      CACurrentCorpusItems current(corpus->GetItems());
      plant(corpus, made);
    });
  }

  static CBRecord RecordOf(CCorpus* corpus, const SCrpID& id) {
    CBRecord record(corpus->GetChangesTransaction());
    record.m_id = id;
    EXPECT_TRUE(record.Retrieve(0));
    return record;
  }
  static CBHeading HeadingOf(CCorpus* corpus, const SCrpID& id) {
    CBHeading heading(corpus->GetChangesTransaction());
    heading.m_tumbler = RecordOf(corpus, id).m_tumbler;
    EXPECT_TRUE(heading.Retrieve(0));
    return heading;
  }
  // A second live record by id, at the position of the record `id`, in
  // the by-id tree alone.
  static void TwinById(CCorpus* corpus, const SCrpID& id) {
    CBRecord twin = RecordOf(corpus, id);
    twin.m_id = corpus->Levels().GetNextUniqueID(1, 1);
    twin.Add(0);
  }

  struct Case {
    const char* what;
    Plant plant;
    unsigned detail;  // 0: the check passes
  };
  static void ExpectOutcome(const CException& e, unsigned detail) {
    if (detail == 0) {
      EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
    } else {
      EXPECT_EQ(e.GetType(), 1) << e.GetMessage();
      EXPECT_EQ(Detail(e), detail) << e.GetMessage();
    }
  }
};

TEST_F(ConfirmingDamagedItems, LiveItemsTheTreesDisagreeOnAreReported) {
  const Case cases[] = {
      {"nothing planted", [](CCorpus*, const Made&) {}, 0},
      {"a record's entry by position marked removed",
       [](CCorpus* corpus, const Made& m) { RecordOf(corpus, m.plain).Remove(1); },
       kDetailRecordCounts},
      {"a record's entry by position gone",
       [](CCorpus* corpus, const Made& m) { RecordOf(corpus, m.plain).PhysicalRemove(1); },
       kDetailRecordCounts},
      {"a record's entry by id marked removed",
       [](CCorpus* corpus, const Made& m) { RecordOf(corpus, m.plain).Remove(0); },
       kDetailRecordCounts},
      {"a second live record by id at a record's position, absent by position",
       [](CCorpus* corpus, const Made& m) { TwinById(corpus, m.plain); }, kDetailRecordCounts},
      {"a record that lost its text",
       [](CCorpus* corpus, const Made& m) {
         CBRecord record = RecordOf(corpus, m.plain);
         record.m_hText = g_vhNull;
         record.Update(2);
       },
       kDetailStreamNull},
      {"a heading's entry by level marked removed",
       [](CCorpus* corpus, const Made& m) { HeadingOf(corpus, m.section).Remove(1); },
       kDetailHeadingCounts},
      {"a heading's entry by position gone",
       [](CCorpus* corpus, const Made& m) { HeadingOf(corpus, m.chapter).PhysicalRemove(0); },
       kDetailHeadingCounts},
      {"a section whose range ends at its chapter",
       [](CCorpus* corpus, const Made& m) {
         CBHeading section = HeadingOf(corpus, m.section);
         ASSERT_LT(section.m_parent.Compare(section.m_rangeEnd), 0);
         section.m_rangeEnd = section.m_parent;
         section.Update(0);
       },
       kDetailHeadingParent},
      {"a chapter whose range end was never made",
       [](CCorpus* corpus, const Made& m) {
         CBHeading chapter = HeadingOf(corpus, m.chapter);
         chapter.m_rangeEnd = CTumbler();
         chapter.Update(0);
       },
       kDetailHeadingParent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeDamaged(c.plant);
    ExpectOutcome(Confirm(path, 0, nullptr), c.detail);
  }
}

// In a shadow the two trees are compared by what it shows, its master's
// items included: an item the shadow's changes leave in one tree alone is
// still found.
TEST_F(ConfirmingDamagedItems, AShadowsTreesThatDisagreeAreReported) {
  const Case cases[] = {
      {"nothing planted", [](CCorpus*, const Made&) {}, 0},
      {"a master's record hidden by position only",
       [](CCorpus* shadow, const Made& m) { RecordOf(shadow, m.plain).Remove(1); },
       kDetailRecordCounts},
      {"a record of the shadow's own by id only",
       [](CCorpus* shadow, const Made& m) { TwinById(shadow, m.plain); }, kDetailRecordCounts},
      {"a master's heading hidden by level only",
       [](CCorpus* shadow, const Made& m) { HeadingOf(shadow, m.section).Remove(1); },
       kDetailHeadingCounts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Made made;
    const std::string master = MakeDamaged([&](CCorpus*, const Made& m) { made = m; });
    const std::string path = Path("SHADOW.CRP");
    std::filesystem::remove(path);
    {
      ScopedCorpus parent;
      tagCRPOPENOPTIONSA open{};
      open.size = sizeof open;
      parent->Open(master.c_str(), &open, nullptr, 0);
      ScopedCorpus shadow;
      tagCRPCREATEOPTIONSA options{};
      options.size = sizeof options;
      options.flags = SRV_CREATE_SHADOW;
      shadow->Create(path.c_str(), parent.get(), &options);
      {
        CACurrentCorpusItems current(shadow->GetItems());
        c.plant(shadow.get(), made);
      }
      shadow->Commit(nullptr, 0, kAccessReadOnly);
    }
    ExpectOutcome(Confirm(path, 0, nullptr), c.detail);
  }
}

}  // namespace
