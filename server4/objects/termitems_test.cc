// Term items: construction and keys, the record set a chain of
// transactions sees (MergeSet), and the commit of a term into its parent.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/objects/itemkinds.h"
#include "server4/objects/itemlang_testutil.h"
#include "server4/sets/sets_testutil.h"
#include "server4/sets/smartset.h"

namespace {

using ItemPtr = std::unique_ptr<CCorpusItem, void (*)(CCorpusItem*)>;

const SCrpID kField(33, 0, 0, 1);

// A record set with a frequency and one offset (the member's first value
// times 10) for each member.
struct SmartHandles {
  VHANDLE set, frequencies, offsets;
};
SmartHandles StoredSmartSet(CTransaction* t, const Members& members) {
  CSmartSet s;
  s.InitNew(t, 1, 1, nullptr);
  for (const Member& m : members) {
    s.Append(m.data(), static_cast<int16_t>(m.size() - 1));
    s.FrequencyStream()->Write(static_cast<uint16_t>(m[0]));
    s.OffsetStream()->Write(m[0] * 10, true);
  }
  s.WriteFlush();
  return {s.getHandle(), s.FrequencyStream()->getHandle(), s.OffsetStream()->getHandle()};
}

// The members of a set with their frequencies.
std::vector<std::pair<uint32_t, uint16_t>> WithFrequencies(CSmartSet* s) {
  std::vector<std::pair<uint32_t, uint16_t>> out;
  if (!s->Reset()) return out;
  do {
    s->SyncSets();
    uint16_t f = 0;
    s->GetFreq(&f);
    out.emplace_back(Current(s)[0], f);
  } while (s->Advance());
  return out;
}

class TermItemsTest : public itemlang_test::Fixture {
 protected:
  // A term of `kind` with a fixed key, bound to `t`, with the record set.
  ItemPtr Term(uint16_t kind, CTransaction* t, const Members& members, bool add = true) {
    ItemPtr item(CCorpusItem::CreateItem(items.get(), kind, t), &CCorpusItem::DestroyItem);
    switch (kind) {
      case 5:
        static_cast<CBDoubleTerm*>(item.get())->Construct(t, kField, 2.5);
        break;
      case 6:
        static_cast<CBLongTerm*>(item.get())->Construct(t, kField, -42);
        break;
      case 7:
        static_cast<CBUserTerm*>(item.get())
            ->Construct(t, kField, reinterpret_cast<const unsigned char*>("abc"), 3);
        break;
      case 8:
        static_cast<CBTextTerm*>(item.get())->Construct(t, kField);
        static_cast<CBTextTerm*>(item.get())->SetTerm("Word");
        break;
    }
    if (!members.empty()) SetOf(item.get()) = StoredSet(t, members);
    Count(item.get()) = static_cast<uint32_t>(members.size());
    if (add) item->Add(0);
    return item;
  }
  static VHANDLE& SetOf(CCorpusItem* item) {
    switch (item->GetItemID()) {
      case 5:
        return static_cast<CBDoubleTerm*>(item)->m_hSet;
      case 6:
        return static_cast<CBLongTerm*>(item)->m_hSet;
      case 7:
        return static_cast<CBUserTerm*>(item)->m_hSet;
      default:
        return static_cast<CBTextTerm*>(item)->m_hSet;
    }
  }
  static uint32_t& Count(CCorpusItem* item) {
    switch (item->GetItemID()) {
      case 5:
        return static_cast<CBDoubleTerm*>(item)->m_count;
      case 6:
        return static_cast<CBLongTerm*>(item)->m_count;
      case 7:
        return static_cast<CBUserTerm*>(item)->m_count;
      default:
        return static_cast<CBTextTerm*>(item)->m_count;
    }
  }
  static CSmartSet* MergeSet(CCorpusItem* item, CTransaction* target) {
    switch (item->GetItemID()) {
      case 5:
        return static_cast<CBDoubleTerm*>(item)->MergeSet(target);
      case 6:
        return static_cast<CBLongTerm*>(item)->MergeSet(target);
      case 7:
        return static_cast<CBUserTerm*>(item)->MergeSet(target);
      default:
        return static_cast<CBTextTerm*>(item)->MergeSet(target);
    }
  }
  // The term with the fixed key as `t` sees it.
  ItemPtr Found(uint16_t kind, CTransaction* t) {
    ItemPtr item = Term(kind, t, {}, false);
    EXPECT_EQ(item->Retrieve(0), 1);
    return item;
  }
};

TEST_F(TermItemsTest, TermsAreConstructedWithTheirFieldAndValue) {
  CBTextTerm text(nullptr);
  text.Construct(changes.get(), kField);
  EXPECT_EQ(text.GetOwner(), changes.get());
  EXPECT_EQ(text.m_fieldID, kField);
  text.SetTerm("Hello");
  char word[128];
  text.GetTerm(word);
  EXPECT_STREQ(word, "hello");
  text.SetNormalized("abcdef", 3);
  EXPECT_STREQ(text.m_szTerm, "abc");
  const std::string longKey(300, 'k');
  text.SetNormalized(longKey.c_str(), 300);
  EXPECT_EQ(std::strlen(text.m_szTerm), 255u);
  text.GetTerm(word);
  EXPECT_LE(std::strlen(word), 127u);

  CBLongTerm number(nullptr);
  number.Construct(changes.get(), kField, -7);
  EXPECT_EQ(number.m_value, -7);
  CBDoubleTerm real(nullptr);
  real.Construct(changes.get(), kField, 0.25);
  EXPECT_EQ(real.m_value, 0.25);
  CBUserTerm user(nullptr);
  const std::vector<unsigned char> bytes(600, 0x5a);
  user.Construct(changes.get(), kField, bytes.data(), 3);
  EXPECT_EQ(user.m_value.m_length, 3);
  user.SetValue(bytes.data(), static_cast<unsigned>(bytes.size()));
  EXPECT_EQ(user.m_value.m_length, 512);  // cut to the value's room
}

// Every kind: the outer set less the records the inner transaction
// rewrote, plus the inner set; a term of one transaction only is its set.
TEST_F(TermItemsTest, MergeSetShowsTheSetTheChainSees) {
  for (uint16_t kind : {5, 6, 7, 8}) {
    SCOPED_TRACE(kind);
    itemlang_test::LangTransaction outer(english.get());
    CMemTransaction inner(nullptr);
    inner.SetParent(&outer);
    inner.StartSubTransaction();
    inner.SetStream(kStreamUniverse, StoredSet(&inner, {{2}, {4}}));
    // Readers ask for the set in a scratch transaction of their own: a set
    // asked for in the transaction the term lives in is the caller's, its
    // streams going with it.
    CMemTransaction scratch(nullptr);
    scratch.StartSubTransaction();
    Term(kind, &outer, {{1}, {2}, {3}});
    {
      ItemPtr alone = Found(kind, &outer);
      std::unique_ptr<CSmartSet> set(MergeSet(alone.get(), &scratch));
      ASSERT_TRUE(set);
      EXPECT_EQ(ReadForward(set.get()), (Members{{1}, {2}, {3}}));
    }
    Term(kind, &inner, {{4}});
    ItemPtr seen = Found(kind, &inner);
    EXPECT_EQ(seen->GetFoundIn(), &inner);
    std::unique_ptr<CSmartSet> merged(MergeSet(seen.get(), &scratch));
    ASSERT_TRUE(merged);
    EXPECT_EQ(ReadForward(merged.get()), (Members{{1}, {3}, {4}}));
    EXPECT_EQ(seen->GetFoundIn(), &inner);
    EXPECT_EQ(Count(seen.get()), 1u);
    merged.reset();
    // A term of the inner transaction only.
    CMemTransaction fresh(nullptr);
    fresh.SetParent(&outer);
    fresh.StartSubTransaction();
    ItemPtr other = Term(kind, &fresh, {{9}}, false);
    Count(other.get()) = 1;
    if (kind == 5) static_cast<CBDoubleTerm*>(other.get())->m_value = 9.5;
    if (kind == 6) static_cast<CBLongTerm*>(other.get())->m_value = 9;
    if (kind == 7) static_cast<CBUserTerm*>(other.get())->SetValue(
        reinterpret_cast<const unsigned char*>("xyz"), 3);
    if (kind == 8) static_cast<CBTextTerm*>(other.get())->SetTerm("other");
    other->Add(0);
    other->SetFoundIn(&fresh);
    std::unique_ptr<CSmartSet> own(MergeSet(other.get(), &scratch));
    EXPECT_EQ(ReadForward(own.get()), (Members{{9}}));
  }
}

// Asked for in a transaction of the chain below the one the term was found
// in, the set of the older copy is read on the way and must stay stored:
// only the result is the caller's.
TEST_F(TermItemsTest, MergeSetInAnOlderTransactionLeavesItsCopyStored) {
  for (uint16_t kind : {5, 6, 7, 8}) {
    SCOPED_TRACE(kind);
    itemlang_test::LangTransaction outer(english.get());
    CMemTransaction inner(nullptr);
    inner.SetParent(&outer);
    inner.StartSubTransaction();
    Term(kind, &outer, {{1}, {2}, {3}});
    Term(kind, &inner, {{4}});
    {
      ItemPtr seen = Found(kind, &inner);
      std::unique_ptr<CSmartSet> merged(MergeSet(seen.get(), &outer));
      ASSERT_TRUE(merged);
      EXPECT_EQ(ReadForward(merged.get()), (Members{{1}, {2}, {3}, {4}}));
    }
    CMemTransaction scratch(nullptr);
    scratch.StartSubTransaction();
    ItemPtr older = Found(kind, &outer);
    std::unique_ptr<CSmartSet> set(MergeSet(older.get(), &scratch));
    ASSERT_TRUE(set);
    EXPECT_EQ(ReadForward(set.get()), (Members{{1}, {2}, {3}}));
  }
}

TEST_F(TermItemsTest, ATextTermGivesOnlyTheSubSetsItsReaderWants) {
  CBTextTerm outer(root.get());
  outer.Construct(root.get(), kField);
  outer.SetTerm("Word");
  const SmartHandles stored = StoredSmartSet(root.get(), {{1}, {2}});
  outer.m_hSet = stored.set;
  outer.m_hFrequencies = stored.frequencies;
  outer.m_hOffsets = stored.offsets;
  outer.m_count = 2;
  outer.Add(0);
  const struct {
    uint8_t wanted;
    bool frequencies, offsets;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    CBTextTerm term(changes.get());
    term.Construct(changes.get(), kField);
    term.SetTerm("word");
    ASSERT_EQ(term.Retrieve(0), 1);
    term.m_wanted = c.wanted;
    std::unique_ptr<CSmartSet> set(term.MergeSet(changes.get()));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->FrequencyStream() != nullptr, c.frequencies);
    EXPECT_EQ(set->OffsetStream() != nullptr, c.offsets);
    EXPECT_EQ(ReadForward(set.get()), (Members{{1}, {2}}));
  }
  // Through the chain, the frequencies of both copies are carried.
  CBTextTerm inner(changes.get());
  inner.Construct(changes.get(), kField);
  inner.SetTerm("word");
  const SmartHandles mine = StoredSmartSet(changes.get(), {{3}});
  inner.m_hSet = mine.set;
  inner.m_hFrequencies = mine.frequencies;
  inner.m_hOffsets = mine.offsets;
  inner.m_count = 1;
  inner.Add(0);
  CBTextTerm seen(changes.get());
  seen.Construct(changes.get(), kField);
  seen.SetTerm("word");
  ASSERT_EQ(seen.Retrieve(0), 1);
  seen.m_wanted = kTermWantFrequencies | kTermWantOffsets;
  std::unique_ptr<CSmartSet> merged(seen.MergeSet(changes.get()));
  ASSERT_TRUE(merged);
  ASSERT_TRUE(merged->FrequencyStream());
  EXPECT_EQ(WithFrequencies(merged.get()),
            (std::vector<std::pair<uint32_t, uint16_t>>{{1, 1}, {2, 2}, {3, 3}}));
}

// A term committed into a parent: merged into the parent's own copy, or
// copied when the parent has none; an empty result keeps an entry only in
// memory transactions and replicas.
TEST_F(TermItemsTest, CommitMergesIntoTheParentAndDropsEmptyTermsOfOrdinaryCorpora) {
  const struct {
    const char* what;
    bool memory, replica;
    Members parent;  // empty: the parent has no copy of its own
    Members child;
    Members removed;
    bool entry;
    Members result;
  } cases[] = {
      {"merged into the parent's copy", false, false, {{1}, {2}, {3}}, {{4}}, {{2}}, true,
       {{1}, {3}, {4}}},
      {"emptied in an ordinary corpus", false, false, {{2}}, {}, {{2}}, false, {}},
      {"emptied in a replica", false, true, {{2}}, {}, {{2}}, true, {}},
      {"emptied in memory", true, false, {{2}}, {}, {{2}}, true, {}},
      {"copied when the parent has none", false, false, {}, {{5}}, {}, true, {{5}}},
      {"an empty term is not copied", false, false, {}, {}, {}, false, {}},
      {"an empty term is copied into memory", true, false, {}, {}, {}, true, {}},
      {"an empty term is copied into a replica", false, true, {}, {}, {}, true, {}},
  };
  for (uint16_t kind : {6, 8}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(kind));
      itemlang_test::LangTransaction parent(english.get(), c.memory, c.replica);
      CMemTransaction child(nullptr);
      child.SetParent(&parent);
      child.StartSubTransaction();
      if (!c.parent.empty()) Term(kind, &parent, c.parent);
      ItemPtr mine = Term(kind, &child, c.child);
      mine->SetFoundIn(&child);
      Set removed;
      const VHANDLE removedHandle = StoredSet(&child, c.removed);
      removed.Construct(&child, &removedHandle);
      ItemPtr scratch(CCorpusItem::CreateItem(items.get(), kind, &parent),
                      &CCorpusItem::DestroyItem);
      mine->Commit(0, &parent, parent.GetVersion() + 1, scratch.get(), &removed);
      EXPECT_EQ(mine->GetFoundIn(), &child);
      ItemPtr after = Term(kind, &parent, {}, false);
      ASSERT_EQ(after->PhysicalRetrieve(0) == 1, c.entry);
      if (!c.entry) continue;
      EXPECT_EQ(Count(after.get()), c.result.size());
      Set stored;
      stored.Construct(&parent, &SetOf(after.get()));
      EXPECT_EQ(ReadForward(&stored), c.result);
    }
  }
}

TEST_F(TermItemsTest, RemovedTermsRemoveTheParentsOwnCopy) {
  const struct {
    uint16_t status;
    int left;  // status of the parent's entry afterwards, -1 none
  } cases[] = {{kStatusParentRemoved, -1}, {kStatusRemoved, kStatusRemoved}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    itemlang_test::LangTransaction parent(english.get());
    CMemTransaction child(nullptr);
    child.SetParent(&parent);
    child.StartSubTransaction();
    Term(6, &parent, {{1}});
    ItemPtr mine = Term(6, &child, {}, false);
    mine->SetObjectStatus(c.status);
    mine->SetFoundIn(&child);
    ItemPtr scratch(CCorpusItem::CreateItem(items.get(), 6, &parent), &CCorpusItem::DestroyItem);
    mine->Commit(0, &parent, 1, scratch.get(), nullptr);
    ItemPtr after = Term(6, &parent, {}, false);
    const bool there = after->PhysicalRetrieve(0) == 1;
    EXPECT_EQ(there ? static_cast<int>(after->GetObjectStatusWord()) : -1, c.left);
  }
}

}  // namespace
