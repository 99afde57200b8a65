// Embedded objects and properties. An embedded object is a resource of kind
// 5 opened through a corpus handle: a CObject on the corpus heap, listed by
// the corpus while it is open, whose address is the object handle callers
// hold. Properties are resources too: of kind 6 with the empty type for the
// corpus, of kind 7 typed by the object's property type name for an object.
#pragma once

#include <cstdint>

#include "server4/objects/resource.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/storage/values/crpid.h"

class CObject : public CCorpusMember {
 public:
  // An object of `corpus` opened through `handle`; its id is zero until set.
  CObject(CCorpus* corpus, CorpusHandle* handle);
  // Closes a stream still open, dropping what fails (the corpus is going
  // away, or the object was never opened fully).
  ~CObject() override;

  const tagCRPID* GetMemberID() const override { return &m_id; }
  void SetID(const tagCRPID& id) { m_id = id; }
  const tagCRPID& GetID() const { return m_id; }
  CResourceItem& Item() { return m_item; }
  CCorpus* GetCorpus() const { return m_pCorpus; }
  CorpusHandle* GetCorpusHandle() const { return m_pHandle; }

  // Closes the stream: what was written replaces the old data. When the
  // corpus file changed on disk meanwhile the caches are flushed and the
  // close tried again, a bounded number of times; then the write counts as
  // failed. A failed close leaves the old data and raises its error; the
  // stream is gone either way.
  void Close();

  // Marks the stream failed, so that closing it keeps the old data.
  void Abandon();

 private:
  CResourceItem m_item;
  SCrpID m_id;
  CCorpus* m_pCorpus;
  CorpusHandle* m_pHandle;
};

// Largest property value, in bytes: a longer one is refused (code 1,
// message kMsgValueTooLarge), never cut.
constexpr uint32_t kMaxPropertySize = SRV_PROPERTY_MAX_SIZE;

// The property type name of an object: the four 32-bit parts of its id in
// stored order, each in base 36 (digits, then lower-case letters), joined
// by ':' (1, 2, 35, 36 give "1:2:z:10"). `buffer` holds 128 bytes and is
// cleared first; it is returned.
char* SrvMgr_ConstructPropertyTypeName(const tagCRPID* id, char* buffer);
// Deletes every property of the object with the id.
void SrvMgr_DestroyObjectProperties(CCorpus* corpus, const tagCRPID* id);
