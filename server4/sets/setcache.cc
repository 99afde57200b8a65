/*
 * Lends prepared record sets out by key and takes them back, keeping them in order of last use.
 * The typed overloads pick a kind and pass the key to the general Find and Add, which both search
 * with a probe element that borrows the caller's key. Find moves the match to the tail of the list
 * and empties its element, so a null set there means the set is lent out. Add refills that
 * element, or builds a new one around a copied key and evicts from the head.
 */
#include "server4/sets/setcache.h"

#include <cstring>
#include <new>

#include "server4/sets/rangeset.h"
#include "server4/sets/set.h"
#include "server4/sets/seterrors.h"
#include "server4/sets/smartset.h"
#include "server4/storage/values/tumbler.h"
#include "shared/cstring.h"
#include "shared/exception.h"

namespace {

[[noreturn]] void ThrowNoMemory() { CException::Throw(1, false, kPlaceSetCacheMemory, kMsgOutOfMemory); }

void* Block(size_t size) {
  void* block = HpAlloc(nullptr, size, kHeapReturnNull);
  if (!block) ThrowNoMemory();
  return block;
}

// A null text becomes an allocated empty string, which fits TextsEqualIgnoringCase, where null and
// empty are equal.
char* CopyText(const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  char* copy = static_cast<char*>(Block(length + 1));
  if (length) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

bool TextsEqualIgnoringCase(const char* a, const char* b) {
  CString first;
  first.Assign(a ? a : "");
  return first.Compare(b ? b : "", CString::kAll, false) == 0;
}

CSetCacheNode* CopyNode(const CSetCacheNode* node) {
  CSetCacheNode* copy = node ? node->CopyKey() : nullptr;
  if (!copy) ThrowNoMemory();
  return copy;
}

}  // namespace

// --- CSetCacheElement ---

CSetCacheElement::~CSetCacheElement() {
  delete m_pSet;
  if (!m_fOwnsKey || !m_pKey) return;
  switch (m_kind) {
    case kSetCacheNode:
      delete static_cast<const CSetCacheNode*>(m_pKey);
      break;
    case kSetCacheNodeText: {
      const auto* pair = static_cast<const SETCACHENODETEXT*>(m_pKey);
      delete pair->node;
      HpFree(const_cast<char*>(pair->text));
      HpFree(const_cast<void*>(m_pKey));
      break;
    }
    default:
      HpFree(const_cast<void*>(m_pKey));
      break;
  }
}

void CSetCacheElement::Construct(unsigned kind, const void* key, CBasicSet* set) {
  if (kind < kSetCacheNode || kind > kSetCacheTumbler) {
    delete set;
    m_kind = 0;
    return;
  }
  m_kind = static_cast<uint16_t>(kind);
  if (!set) {
    m_pKey = key;
    m_fOwnsKey = 0;
    return;
  }
  try {
    CopyKey(key);
  } catch (...) {
    // m_pSet is still null here, so the destructor would not delete the set; kind 0 then makes the
    // element match nothing.
    delete set;
    m_kind = 0;
    throw;
  }
  m_pSet = set;
}

void CSetCacheElement::CopyKey(const void* key) {
  switch (m_kind) {
    case kSetCacheNode:
      m_pKey = CopyNode(static_cast<const CSetCacheNode*>(key));
      break;
    case kSetCacheNodeText: {
      const auto* from = static_cast<const SETCACHENODETEXT*>(key);
      auto* pair = static_cast<SETCACHENODETEXT*>(Block(sizeof(SETCACHENODETEXT)));
      // Both pointers start null so that the handler fits either failure: a failed node leaves
      // null to delete, a failed text leaves the finished node copy.
      pair->node = nullptr;
      pair->text = nullptr;
      try {
        pair->node = CopyNode(from->node);
        pair->text = CopyText(from->text);
      } catch (...) {
        delete pair->node;
        HpFree(pair);
        throw;
      }
      m_pKey = pair;
      break;
    }
    case kSetCacheTumbler: {
      void* block = Block(sizeof(CTumbler));
      m_pKey = new (block) CTumbler(*static_cast<const CTumbler*>(key));
      break;
    }
    default: {
      void* block = Block(sizeof(tagCRPID));
      std::memcpy(block, key, sizeof(tagCRPID));
      m_pKey = block;
      break;
    }
  }
  m_fOwnsKey = 1;
}

bool CSetCacheElement::operator==(const CSetCacheElement& other) const {
  // Kind 0 equals nothing, not even another kind 0. Comparing kinds first also makes the casts
  // below valid and keeps a range set and a plain set of one level apart.
  if (m_kind != other.m_kind || m_kind == 0) return false;
  switch (m_kind) {
    case kSetCacheNode:
      return static_cast<const CSetCacheNode*>(m_pKey)->IsEqualKey(
          *static_cast<const CSetCacheNode*>(other.m_pKey));
    case kSetCacheNodeText: {
      const auto* a = static_cast<const SETCACHENODETEXT*>(m_pKey);
      const auto* b = static_cast<const SETCACHENODETEXT*>(other.m_pKey);
      return a->node->IsEqualKey(*b->node) && TextsEqualIgnoringCase(a->text, b->text);
    }
    case kSetCacheTumbler:
      return static_cast<const CTumbler*>(m_pKey)->Compare(
                 *static_cast<const CTumbler*>(other.m_pKey)) == 0;
    default:
      return std::memcmp(m_pKey, other.m_pKey, sizeof(tagCRPID)) == 0;
  }
}

CBasicSet* CSetCacheElement::GetSet() {
  CBasicSet* set = m_pSet;
  if (!set) return nullptr;
  m_pSet = nullptr;
  // Query-node sets go back to the start of their streams and level ranges.
  CSmartSet* smart =
      m_kind == kSetCacheNode || m_kind == kSetCacheNodeText ? dynamic_cast<CSmartSet*>(set) : nullptr;
  if (smart) {
    smart->Reset();
  } else if (Set* plain = dynamic_cast<Set*>(set)) {
    // The qualified call runs Set's own Reset even if the object's class overrides it; smart sets
    // cached under a level id come this way too. A set of neither type is handed over as it
    // stands.
    plain->Set::Reset();
  }
  return set;
}

void CSetCacheElement::SetSet(CBasicSet* set) {
  // Giving back the set already held must change nothing; without this test it would be deleted
  // and then kept as a dangling pointer.
  if (set == m_pSet) return;
  delete m_pSet;
  m_pSet = set;
}

// --- CSetCache ---

CSetCacheElement* CSetCache::Lookup(unsigned kind, const void* key) const {
  CSetCacheElement probe;
  probe.Construct(kind, key, nullptr);
  if (probe.GetKind() == 0) return nullptr;
  const CBNode* end = m_elements.Sentinel();
  for (CBNode* node = end->m_pPrev; node != end; node = node->m_pPrev) {
    auto* element = static_cast<CSetCacheElement*>(node);
    if (*element == probe) return element;
  }
  return nullptr;
}

CBasicSet* CSetCache::Find(unsigned kind, const void* key) {
  CSetCacheElement* element = Lookup(kind, key);
  if (!element) return nullptr;
  // With ids 1 to 20 cached, finding 1 leaves the order 2 to 20, 1, so the next new key evicts 2.
  m_elements.Remove(element);
  m_elements.AddAtTail(element);
  return element->GetSet();
}

void CSetCache::Add(unsigned kind, const void* key, CBasicSet* set) {
  if (!set) return;
  // Lookup answers null for a bad kind as well as for a missing key, so without this check an
  // unmatchable kind 0 element would enter the list.
  if (kind < kSetCacheNode || kind > kSetCacheTumbler) {
    delete set;
    return;
  }
  // Replacing the set leaves the element where it is in the order; Find is what renews its place.
  if (CSetCacheElement* element = Lookup(kind, key)) {
    element->SetSet(set);
    return;
  }
  CSetCacheElement* element = new CSetCacheElement;
  if (!element) {
    delete set;
    ThrowNoMemory();
  }
  try {
    element->Construct(kind, key, set);
  } catch (...) {
    // Construct has already deleted the set, so just the element is left to release.
    delete element;
    throw;
  }
  // The element joins the list once it is complete. With 20 present the count becomes 21 and the
  // loop deletes one from the head; the new one, at the tail, stays.
  m_elements.AddAtTail(element);
  while (m_elements.NumberOfItems() > kMaxElements) delete m_elements.GetHead();
}

void CSetCache::Flush() {
  while (CSetCacheElement* element = m_elements.GetHead()) delete element;
}

// The downcast is unchecked: whatever is added under kSetCacheSmart must be a CSmartSet.
bool CSetCache::Find(const tagCRPID* level, CSmartSet** set) {
  *set = static_cast<CSmartSet*>(Find(kSetCacheSmart, level));
  return *set != nullptr;
}

void CSetCache::Add(const tagCRPID* level, CSmartSet* set) { Add(kSetCacheSmart, level, set); }

bool CSetCache::Find(const tagCRPID* level, CBasicSet** set) {
  *set = Find(kSetCachePlain, level);
  return *set != nullptr;
}

void CSetCache::Add(const tagCRPID* level, CBasicSet* set) { Add(kSetCachePlain, level, set); }

bool CSetCache::Find(const tagCRPID* level, CRangeSet** set) {
  *set = static_cast<CRangeSet*>(Find(kSetCacheRange, level));
  return *set != nullptr;
}

void CSetCache::Add(const tagCRPID* level, CRangeSet* set) { Add(kSetCacheRange, level, set); }

bool CSetCache::Find(const CSetCacheNode* node, CBasicSet** set) {
  *set = Find(kSetCacheNode, node);
  return *set != nullptr;
}

void CSetCache::Add(const CSetCacheNode* node, CBasicSet* set) { Add(kSetCacheNode, node, set); }

bool CSetCache::Find(const CSetCacheNode* node, const char* text, CBasicSet** set) {
  const SETCACHENODETEXT key{node, text};
  *set = Find(kSetCacheNodeText, &key);
  return *set != nullptr;
}

void CSetCache::Add(const CSetCacheNode* node, const char* text, CBasicSet* set) {
  // CopyKey duplicates the node and the text, so the pair may go out of scope after the call.
  const SETCACHENODETEXT key{node, text};
  Add(kSetCacheNodeText, &key, set);
}

bool CSetCache::Find(const CTumbler* heading, CBasicSet** set) {
  *set = Find(kSetCacheTumbler, heading);
  return *set != nullptr;
}

void CSetCache::Add(const CTumbler* heading, CBasicSet* set) { Add(kSetCacheTumbler, heading, set); }
