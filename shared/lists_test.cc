#include "shared/lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Item : CBNode {
  Item(int k = 0, char t = ' ') : key(k), tag(t) {}
  int key;
  char tag;
};

// The list's nodes walked both ways; checks that the links agree.
std::string Walk(const TDList<Item>& list) {
  std::string forward;
  const CBNode* sentinel = list.Sentinel();
  for (const CBNode* n = sentinel->m_pNext; n != sentinel; n = n->m_pNext) {
    forward += static_cast<const Item*>(n)->tag;
  }
  std::string backward;
  for (const CBNode* n = sentinel->m_pPrev; n != sentinel; n = n->m_pPrev) {
    backward.insert(backward.begin(), static_cast<const Item*>(n)->tag);
  }
  EXPECT_EQ(forward, backward) << "links disagree";
  EXPECT_EQ(forward.size(), list.NumberOfItems()) << "count disagrees";
  return forward;
}

TEST(ListTest, LinkingAndUnlinking) {
  Item a(0, 'a'), b(0, 'b'), c(0, 'c'), d(0, 'd');
  TDList<Item> list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(list.PeekHead(), nullptr);
  list.Add(&b);
  list.AddAtTail(&d);
  list.AddAtHead(&a);
  list.AddBefore(&d, &c);
  EXPECT_EQ(Walk(list), "abcd");
  EXPECT_EQ(list.PeekHead(), &a);
  EXPECT_EQ(list.PeekTail(), &d);
  EXPECT_TRUE(list.IsMember(&c));
  EXPECT_TRUE(list.IsMember(list.Sentinel()));

  list.Remove(&c);
  EXPECT_EQ(c.m_pNext, nullptr);
  EXPECT_EQ(c.m_pPrev, nullptr);
  EXPECT_FALSE(list.IsMember(&c));
  list.Remove(&c);  // not linked: ignored
  EXPECT_EQ(Walk(list), "abd");
  EXPECT_EQ(list.GetHead(), &a);
  EXPECT_EQ(a.m_pNext, nullptr);
  EXPECT_EQ(Walk(list), "bd");
  EXPECT_EQ(list.GetHead(), &b);
  EXPECT_EQ(list.GetHead(), &d);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(Walk(list), "");
}

TEST(ListTest, FindReturnsTheFirstMatch) {
  Item a(1, 'a'), b(2, 'b'), c(2, 'c');
  TDList<Item> list;
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  auto byKey = [](Item* item, void* user) { return item->key == *static_cast<int*>(user) ? 0 : 1; };
  int key = 2;
  EXPECT_EQ(list.Find(byKey, &key), &b);
  key = 3;
  EXPECT_EQ(list.Find(byKey, &key), nullptr);
}

int ByKey(Item* a, Item* b, void* user) {
  ++*static_cast<int*>(user);
  return a->key - b->key;
}

TEST(ListTest, SortIsStable) {
  struct Case {
    std::vector<int> keys;  // tags are 'a', 'b', ... in this order
    std::string sorted;
  } cases[] = {
      {{}, ""},
      {{5}, "a"},
      {{3, 1, 2}, "bca"},
      {{2, 1, 2, 1, 2}, "bdace"},  // equal keys keep their order
      {{1, 1, 1, 1}, "abcd"},
      {{4, 3, 2, 1}, "dcba"},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    items.reserve(c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) items.emplace_back(c.keys[i], static_cast<char>('a' + i));
    TDList<Item> list;
    for (Item& item : items) list.Add(&item);
    int calls = 0;
    list.Sort(ByKey, &calls);
    EXPECT_EQ(Walk(list), c.sorted);
    EXPECT_EQ(calls > 0, c.keys.size() > 1) << "the user argument reaches the callback";
  }
}

TEST(ListTest, SortedListInsertsAfterEqualNodes) {
  Item a(1, 'a'), b(3, 'b'), c(1, 'c'), d(2, 'd');
  int calls = 0;
  CSDList sorted([](CBNode* x, CBNode* y, void* user) { return ByKey(static_cast<Item*>(x), static_cast<Item*>(y), user); },
                 &calls);
  for (Item* item : {&a, &b, &c, &d}) sorted.Add(item);
  TDList<Item> list;
  Item stale(9, 'z');
  list.Add(&stale);
  sorted.FixupHeadPtr(list);  // the sorted nodes replace the list's own
  EXPECT_TRUE(sorted.IsEmpty());
  EXPECT_EQ(Walk(list), "acdb");
}

TEST(ListTest, IteratorMayUnlinkWhatItLeaves) {
  Item items[5] = {{1, 'a'}, {2, 'b'}, {3, 'c'}, {4, 'd'}, {5, 'e'}};
  TDList<Item> list;
  for (Item& item : items) list.Add(&item);
  TDListIterator<Item> it(list);
  std::string seen;
  while (Item* item = it++) {
    seen += item->tag;
    if (item->key % 2 == 0) list.Remove(item);
  }
  EXPECT_EQ(seen, "abcde");
  EXPECT_EQ(Walk(list), "ace");
  EXPECT_EQ(it.Current(), nullptr);
  ++it;  // at the end: stays there
  EXPECT_EQ(it.Current(), nullptr);

  TDList<Item> empty;
  TDListIterator<Item> none(empty);
  EXPECT_EQ(none.Current(), nullptr);
}

}  // namespace
