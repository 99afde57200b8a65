// Term lists of the corpus messages (0x409 terms of a field, 0x40A the
// references of a reference id) and the record set of an item across the
// connection's stores.
#include <cstring>
#include <limits>

#include "server3/engine/engineerrors.h"
#include "server3/engine/handlers.h"
#include "server3/engine/itemservices.h"
#include "server3/engine/setops.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Walks the ordered terms of a field or reference id across the connection's stores, either to
// hand them to a message's callback or to join the record sets of those that meet a comparison.
// The type of the field picks the text, whole number or decimal path. An exact comparison looks up
// a single key; the others build a start key and a lister and leave the joining to Walk. Both ways
// end in the termSetGet that takes a BSet, which combines what the separate stores hold for one
// term.
constexpr double kLargestDecimal = 1.7976931348623e308;

// The walk of the text terms of `id` from the message's start or pattern.
void TextList(const CorpusManager& manager, uint32_t id, AEMSG_TERMLIST* m) {
  const std::string pattern = MessageText(m->pattern);
  const bool forward = m->direction != 0;
  const CaseTables cases = ConnectionCase(manager);
  BTextTermLister lister;
  lister.Construct(ConnectionListLanguage(manager, cases), id, 0, pattern,
                   [m](const std::string& term, int32_t index) -> int32_t {
                     // Without a callback the answer is 0, the same as from a callback that lets
                     // the walk go on.
                     return m->proc ? m->proc(term.c_str(), static_cast<int16_t>(index), m->data)
                                    : 0;
                   });
  BTextTerm start;
  start.field(0).number = static_cast<int32_t>(id);
  const std::string given = MessageText(m->start, 256);
  std::string text;
  if (!given.empty()) {
    text = IndexForm(manager, given);
  } else {
    // From the pattern's fixed prefix; backward from after the last term
    // that begins with it.
    text = IndexForm(manager, pattern.substr(0, pattern.find_first_of("?*")));
    // For the pattern "ca*" this gives "ca" and 125 bytes of 0xFF, 127 in all, which is placed
    // behind "cat" and the other terms that begin with "ca".
    if (!forward && text.size() < 127) text.append(127 - text.size(), '\xFF');
  }
  start.field(1).text = text;
  // commonList changes the skip count through the pointer, and what it leaves there goes back to
  // the caller in the message.
  int16_t skip = m->skip;
  commonList(ConnectionStores(manager), start, lister, &skip, forward);
  m->skip = skip;
}

// The walk of the number or decimal terms of a field from the start value.
template <typename Term>
void ValueList(const CorpusManager& manager, BFieldID& field, AEMSG_TERMLIST* m, bool decimal) {
  const bool forward = m->direction != 0;
  // The field is handed the address of this local object, so it must live until the start value is
  // parsed and commonList has rendered its last term.
  const LanguageFieldValues values(Language(manager));
  field.useValues(&values);
  BValueTermLister lister;
  Term start;
  start.field(0).number = field.field(0).number;
  const std::string given = MessageText(m->start, 256);
  if (decimal) {
    // Without a start value the walk begins at the end it moves away from: the lowest value going
    // forward, the highest going backward.
    double v = forward ? -kLargestDecimal : kLargestDecimal;
    if (!given.empty()) field.GetDouble(given.c_str(), &v);
    start.field(1).real = v;
  } else {
    int32_t v = forward ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    if (!given.empty()) field.GetLong(given.c_str(), &v);
    start.field(1).number = v;
  }
  lister.Construct(
      static_cast<uint32_t>(field.field(0).number), decimal, 0, 0, 0,
      TermRenderer(Language(manager), field),
      [m](const std::string& rendered, int32_t index) -> int32_t {
        return m->proc ? m->proc(rendered.c_str(), static_cast<int16_t>(index), m->data) : 0;
      });
  int16_t skip = m->skip;
  commonList(ConnectionStores(manager), start, lister, &skip, forward);
  m->skip = skip;
}

}  // namespace

// Goes through the stores in order. The first one with a set for the item gives the base, and each
// later one applies its gains and losses to the result so far. No value means that no base was
// found; once there is one, the answer stays a set even if later losses empty it.
std::optional<SetStream> termSetGet(const CorpusManager& manager, BSet& item) {
  const Stores stores = ConnectionStores(manager);
  std::optional<SetStream> set;
  for (size_t i = 0; i < stores.size(); ++i) {
    Transaction* t = stores[i];
    // A store that is absent still uses up its number, since the layer set below is the index in
    // the list.
    if (!t) continue;
    ItemField& sets = item.sets();
    // The same item is searched for in each store, so handles left from the store before must not
    // pass for this one's.
    sets.handle = {};
    sets.handle2 = {};
    item.setLayer(static_cast<uint16_t>(i));
    if (!item.find(t)) continue;
    const VHandle gains = sets.handle, losses = sets.handle2;
    if (!gains.page && !losses.page) continue;
    if (!set) {
      // Losses with no set beneath them have nothing to be taken from, and the answer is given
      // without looking at later stores.
      if (!gains.page) return std::nullopt;
      set = RecordReader(*t).Read(gains);
      continue;
    }
    StoredSet added(*t, gains), removed(*t, losses);
    // The cursor reads the bytes of the current set in place, so the result is built in a separate
    // writer and assigned only after the merge has finished.
    SetCursor base(set->data(), set->size());
    SetWriter out;
    SetConstruct(base, gains.page ? &added.Cursor() : nullptr,
                 losses.page ? &removed.Cursor() : nullptr, out);
    set = out.Flush();
  }
  return set;
}

namespace {

bool IsExact(uint16_t code) { return code == 128 || code == 129; }
// Comparisons that can accept terms ordered before the given value. Their walk has to begin at the
// smallest term: "at most 2000" must meet 1995, which a start at 2000 would pass by.
bool FromFirst(uint16_t code) {
  return code == kCompLess || code == kCompAtMost || code == kCompNotEqual;
}

// Walks the terms of a tree from `start` and joins the record sets of
// those the lister takes: a negative answer other than a pass ends the
// walk, a pass or a positive answer goes on.
template <typename Term>
OptionalSet Walk(const CorpusManager& manager, Term& start, BTreeLister& lister,
                 AsyncQueryInfo* progress) {
  CommonIterator ci(start);
  ci.Build(ConnectionStores(manager), kSeqKey);
  BPTreeIterator* it = ci.getIterator();
  OptionalSet all;
  for (bool on = it != nullptr; on; on = it->inc() != 0) {
    TreeItem* item = it->getItem();
    if (!item) break;
    // A stop ends the walk but keeps the sets joined so far; if it comes at the first term, the
    // answer is no set.
    if (ProgressStopped(progress)) break;
    if (item->IsLogicallyDeleted()) continue;
    const int32_t t = lister.ItemTest(*item);
    if (t < 0 && t != BTreeLister::kListSkip) break;
    if (t != 0) continue;
    // termSetGet writes a layer and handles into the item it is given, so it gets a fresh term
    // with the key copied and the iterator's own item stays unchanged.
    Term term;
    term.copyKey(*item);
    if (OptionalSet set = termSetGet(manager, term))
      all = all ? SetUnion(*all, *set) : std::move(set);
  }
  return all;
}

}  // namespace

// Types 2, 4 and 5 share the whole number path. An unknown field and a type not listed both answer
// no set, not an error.
OptionalSet termSetGet(const CorpusManager& manager, uint32_t field, const std::string& text,
                       uint16_t code, AsyncQueryInfo* progress) {
  BFieldID item;
  if (!fieldFind(manager, field, item)) return std::nullopt;
  switch (item.fieldType()) {
    case 1:
      return textSetGet(manager, field, text, code, progress);
    case 3:
      return doubleSetGet(manager, item, text, code, progress);
    case 2:
    case 4:
    case 5:
      return longSetGet(manager, item, text, code, progress);
    default:
      return std::nullopt;
  }
}

OptionalSet textSetGet(const CorpusManager& manager, uint32_t field, const std::string& text,
                       uint16_t code, AsyncQueryInfo* progress) {
  const bool wildcard = text.find_first_of("?*") != std::string::npos;
  BTextTerm start;
  start.field(0).number = static_cast<int32_t>(field);
  // A wildcard cannot be looked up as one key, so "b*" goes on to the walk even with an exact
  // code.
  if (IsExact(code) && !wildcard) {
    start.field(1).text = IndexForm(manager, text);
    return termSetGet(manager, start);
  }
  // "b*" starts at "b", "greater than cat" at "cat", and "less than cat" at the empty text, which
  // sorts before other terms. The lister still gets the full text to compare with.
  start.field(1).text = FromFirst(code)
                            ? std::string()
                            : IndexForm(manager, text.substr(0, text.find_first_of("?*")));
  const CaseTables cases = ConnectionCase(manager);
  BTextTermLister lister;
  lister.Construct(ConnectionListLanguage(manager, cases), field, code, text,
                   [](const std::string&, int32_t) { return 0; });
  return Walk(manager, start, lister, progress);
}

OptionalSet longSetGet(const CorpusManager& manager, BFieldID& field, const std::string& text,
                       uint16_t code, AsyncQueryInfo* progress) {
  const LanguageFieldValues values(Language(manager));
  field.useValues(&values);
  int32_t value = 0;
  // An empty text stands for the value 0.
  if (!text.empty()) field.GetLong(text.c_str(), &value);
  BLongTerm start;
  start.field(0).number = field.field(0).number;
  start.field(1).number = value;
  if (IsExact(code)) return termSetGet(manager, start);
  // Only the start moves. The lister below still receives the value itself as its bound, so "at
  // most 2000" runs from -2147483648 and is judged against 2000.
  if (FromFirst(code)) start.field(1).number = std::numeric_limits<int32_t>::min();
  BValueTermLister lister;
  // The callback ignores the rendered text and takes each term that fits, so the renderer can
  // return an empty string.
  lister.Construct(
      static_cast<uint32_t>(field.field(0).number), false, code, value, 0,
      [](const TreeItem&) { return std::string(); }, [](const std::string&, int32_t) { return 0; });
  return Walk(manager, start, lister, progress);
}

OptionalSet doubleSetGet(const CorpusManager& manager, BFieldID& field, const std::string& text,
                         uint16_t code, AsyncQueryInfo* progress) {
  const LanguageFieldValues values(Language(manager));
  field.useValues(&values);
  double value = 0;
  if (!text.empty()) field.GetDouble(text.c_str(), &value);
  BDoubleTerm start;
  start.field(0).number = field.field(0).number;
  start.field(1).real = value;
  if (IsExact(code)) return termSetGet(manager, start);
  if (FromFirst(code)) start.field(1).real = -kLargestDecimal;
  BValueTermLister lister;
  // The bound goes in the last value argument here and the whole number slot stays 0, the reverse
  // of longSetGet.
  lister.Construct(
      static_cast<uint32_t>(field.field(0).number), true, code, 0, value,
      [](const TreeItem&) { return std::string(); }, [](const std::string&, int32_t) { return 0; });
  return Walk(manager, start, lister, progress);
}

OptionalSet termDictSetGet(const CorpusManager& manager, uint32_t field, const char* words,
                           AsyncQueryInfo* progress) {
  if (!words) return std::nullopt;
  // After a match words[1] is the terminator, so words[2] tells whether another word follows. A
  // lone "*" takes the field's own set, while a "*" with more words behind it goes through the
  // loop as a pattern. The list must therefore end in two zero bytes.
  if (std::strcmp(words, "*") == 0 && words[2] == 0) return fieldSetGet(manager, field, progress);
  OptionalSet all;
  // The list ends at an empty word; it is read no further than 64 KB.
  for (size_t at = 0; words[at] && at < 0x10000;) {
    const std::string word(words + at, strnlen(words + at, 256));
    // Steps over the word and its terminator: for "cat", "bold" the position goes 0, 4, 9, and the
    // empty word at 9 ends the loop.
    at += word.size() + 1;
    if (OptionalSet set = termSetGet(manager, field, word, 129, progress))
      all = all ? SetUnion(*all, *set) : std::move(set);
  }
  return all;
}

OptionalSet headingSetGet(CorpusManager& manager, uint32_t level, const std::string& text,
                          uint16_t code, AsyncQueryInfo* progress) {
  // Heading terms are kept under the level's id as if it were a field, so the id goes straight to
  // textSetGet without a field lookup. This step does not receive the progress object.
  const OptionalSet headings = textSetGet(manager, level, text, code);
  if (!headings) return std::nullopt;
  const OptionalSet ranges = levelRangeSet(manager, level, *headings);
  if (!ranges) return std::nullopt;
  const OptionalSet universe = univSetGet(manager, progress);
  if (!universe) return std::nullopt;
  SetCursor u(universe->data(), universe->size()), r(ranges->data(), ranges->size());
  SetWriter out;
  // Keeps the members of the universe that lie in the headings' ranges. A heading at [1] whose
  // range ends at [2] gives [1], [1, 1] and [1, 2], without [2] itself.
  LevelConstruct(u, r, out, progress);
  return out.Flush();
}

// An unknown id throws, but a field of a type without a term list answers 0 and the callback is
// not called.
uint16_t CorpusManager::FieldTermList(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_TERMLIST*>(record);
  BFieldID field;
  if (!fieldFind(*this, m->id, field)) CException::Throw(1, false, kPlaceTermList, kMsgNotUsable);
  switch (field.fieldType()) {
    case 1:
      TextList(*this, m->id, m);
      break;
    case 3:
      ValueList<BDoubleTerm>(*this, field, m, true);
      break;
    case 2:
    case 4:
    case 5:
      ValueList<BLongTerm>(*this, field, m, false);
      break;
    default:
      break;
  }
  return 0;
}

uint16_t CorpusManager::ReferenceList(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_TERMLIST*>(record);
  // The id is used as it stands, without a field lookup, and an id of 0 succeeds with nothing
  // listed.
  if (m->id) TextList(*this, m->id, m);
  return 0;
}

}  // namespace v3
