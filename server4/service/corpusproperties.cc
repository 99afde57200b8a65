// Properties of embedded objects: resources of kind 7 typed by the object's
// property type name, which is made from the object's id.
#include <cstring>

#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/object.h"

namespace {

constexpr size_t kTypeNameSize = 128;
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// `value` in base 36 at `out`; returns the end.
char* Base36(uint32_t value, char* out) {
  char reversed[8];
  int n = 0;
  do {
    reversed[n++] = kDigits[value % 36];
    value /= 36;
  } while (value != 0);
  while (n > 0) *out++ = reversed[--n];
  return out;
}

}  // namespace

char* SrvMgr_ConstructPropertyTypeName(const tagCRPID* id, char* buffer) {
  std::memset(buffer, 0, kTypeNameSize);
  char* at = buffer;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) *at++ = ':';
    at = Base36(id->part[i], at);
  }
  return buffer;
}

void SrvMgr_DestroyObjectProperties(CCorpus* corpus, const tagCRPID* id) {
  char type[kTypeNameSize];
  SrvMgr_ConstructPropertyTypeName(id, type);
  CACurrentCorpusItems current(corpus->GetItems());
  CBResource key(corpus->GetChangesTransaction());
  key.m_kind = CCorpusResources::kResourceObjectProperty;
  key.SetType(type);
  SCrpID last;
  bool deleted = false;
  for (;;) {
    // The walk is made anew after every deletion, which changes the tree.
    CInfoItemMergeIterator* walk =
        corpus->GetItems()->CreateIterator(CBResource::ObjectID(), 1, 1, 0, kSeqFirst);
    if (walk == nullptr) return;
    SCrpID found;
    bool any = false;
    walk->SkipTo(&key, 0);
    if (auto* item = static_cast<CBResource*>(walk->Current())) {
      any = item->m_kind == key.m_kind &&
            std::strncmp(item->m_szType, key.m_szType, sizeof key.m_szType) == 0;
      if (any) found = item->m_id;
    }
    CCorpusItems::DestroyIterator(walk);
    // A property still shown after its deletion would be met forever.
    if (!any || (deleted && found == last)) return;
    corpus->Resources()._ResourceDelete(&found);
    last = found;
    deleted = true;
  }
}
