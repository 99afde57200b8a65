// The query map: a post-order walk that reports each node, its text and its
// hit count to a caller.
#include <cstdint>

#include "server4/objects/languageinfo.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"

// Any nonzero answer from the callback continues the walk. A 0 from a subtree is returned at once,
// so no ancestor of the stopping node is reported.
int CQueryTreeNode::Map(CCorpus* corpus, QUERYMAPPROC callback, intptr_t clientData,
                        int deferring) {
  char text[kQueryMapText];
  GetString(corpus, text, sizeof text);

  const unsigned children = NumberOfChildren();
  uint16_t count = static_cast<uint16_t>(children > 0xFFFF ? 0xFFFF : children);
  uint16_t flags = 7;
  if (m_pszLabel && corpus) {
    if (LanguageInfo* language = corpus->GetLanguageInfo()) {
      language->GetMapOptions(m_pszLabel, count, &count, &flags);
    }
  }

  int32_t mapped = 0;
  unsigned i = 0;
  // i advances for skipped children too, so count limits the children looked at, not those mapped.
  for (CQueryTreeNode* child = FirstChild(); child && i < count; child = NextChild(child), ++i) {
    // Flag 8 takes the first child without a hit test. Otherwise bits 1, 2 and 4 admit counts of
    // 0, above 0, and -1 or -2; the default 7 admits all of these.
    bool map = i == 0 && (flags & 8);
    if (!map) {
      child->CountHits(deferring);
      const int32_t hits = child->m_lHitCount;
      map = (hits == 0 && (flags & 1)) || (hits > 0 && (flags & 2)) ||
            ((hits == -1 || hits == -2) && (flags & 4));
    }
    if (!map) continue;
    ++mapped;
    if (!child->Map(corpus, callback, clientData, deferring)) return 0;
  }

  CountHits(deferring);
  // The caller sees -2 as -1, though the parent's test above reads the raw count.
  const int32_t hits = m_lHitCount == -2 ? -1 : m_lHitCount;
  if (!callback) return 1;
  return callback(clientData, mapped ? 2 : 1, mapped, text, hits);
}

int CQueryTree::Map(CCorpus* corpus, QUERYMAPPROC callback, intptr_t clientData) {
  if (!m_pRoot) return 1;
  return m_pRoot->Map(corpus, callback, clientData, m_bEvaluating);
}
