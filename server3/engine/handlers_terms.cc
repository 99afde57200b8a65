// Term lists of the corpus messages (0x409 terms of a field, 0x40A the
// references of a reference id) and the record set of an item across the
// connection's stores.
#include <limits>

#include "server3/engine/engineerrors.h"
#include "server3/engine/handlers.h"
#include "server3/engine/itemservices.h"
#include "server3/engine/setops.h"
#include "shared/exception.h"

namespace v3 {
namespace {

constexpr double kLargestDecimal = 1.7976931348623e308;

// The walk of the text terms of `id` from the message's start or pattern.
void TextList(const CorpusManager& manager, uint32_t id, AEMSG_TERMLIST* m) {
  const std::string pattern = MessageText(m->pattern);
  const bool forward = m->direction != 0;
  const CaseTables cases = ConnectionCase(manager);
  BTextTermLister lister;
  lister.Construct(ConnectionListLanguage(manager, cases), id, 0, pattern,
                   [m](const std::string& term, int32_t index) -> int32_t {
                     return m->proc ? m->proc(term.c_str(), static_cast<int16_t>(index), m->data) : 0;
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
    if (!forward && text.size() < 127) text.append(127 - text.size(), '\xFF');
  }
  start.field(1).text = text;
  int16_t skip = m->skip;
  commonList(ConnectionStores(manager), start, lister, &skip, forward);
  m->skip = skip;
}

// The walk of the number or decimal terms of a field from the start value.
template <typename Term>
void ValueList(const CorpusManager& manager, BFieldID& field, AEMSG_TERMLIST* m, bool decimal) {
  const bool forward = m->direction != 0;
  const LanguageFieldValues values(Language(manager));
  field.useValues(&values);
  BValueTermLister lister;
  Term start;
  start.field(0).number = field.field(0).number;
  const std::string given = MessageText(m->start, 256);
  if (decimal) {
    double v = forward ? -kLargestDecimal : kLargestDecimal;
    if (!given.empty()) field.GetDouble(given.c_str(), &v);
    start.field(1).real = v;
  } else {
    int32_t v = forward ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    if (!given.empty()) field.GetLong(given.c_str(), &v);
    start.field(1).number = v;
  }
  lister.Construct(static_cast<uint32_t>(field.field(0).number), decimal, 0, 0, 0, TermRenderer(Language(manager), field),
                   [m](const std::string& rendered, int32_t index) -> int32_t {
                     return m->proc ? m->proc(rendered.c_str(), static_cast<int16_t>(index), m->data) : 0;
                   });
  int16_t skip = m->skip;
  commonList(ConnectionStores(manager), start, lister, &skip, forward);
  m->skip = skip;
}

}  // namespace

std::optional<SetStream> termSetGet(const CorpusManager& manager, BSet& item) {
  const Stores stores = ConnectionStores(manager);
  std::optional<SetStream> set;
  for (size_t i = 0; i < stores.size(); ++i) {
    Transaction* t = stores[i];
    if (!t) continue;
    ItemField& sets = item.sets();
    sets.handle = {};
    sets.handle2 = {};
    item.setLayer(static_cast<uint16_t>(i));
    if (!item.find(t)) continue;
    const VHandle gains = sets.handle, losses = sets.handle2;
    if (!gains.page && !losses.page) continue;
    if (!set) {
      if (!gains.page) return std::nullopt;
      set = RecordReader(*t).Read(gains);
      continue;
    }
    StoredSet added(*t, gains), removed(*t, losses);
    SetCursor base(set->data(), set->size());
    SetWriter out;
    SetConstruct(base, gains.page ? &added.Cursor() : nullptr, losses.page ? &removed.Cursor() : nullptr, out);
    set = out.Flush();
  }
  return set;
}

uint16_t CorpusManager::FieldTermList(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_TERMLIST*>(record);
  BFieldID field;
  if (!fieldFind(*this, m->id, field)) CException::Throw(1, false, kPlaceTermList, kMsgNotUsable);
  switch (field.fieldType()) {
    case 1: TextList(*this, m->id, m); break;
    case 3: ValueList<BDoubleTerm>(*this, field, m, true); break;
    case 2:
    case 4:
    case 5: ValueList<BLongTerm>(*this, field, m, false); break;
    default: break;
  }
  return 0;
}

uint16_t CorpusManager::ReferenceList(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_TERMLIST*>(record);
  if (m->id) TextList(*this, m->id, m);
  return 0;
}

}  // namespace v3
