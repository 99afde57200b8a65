// CCorpus: one corpus open through the version-3 server's entry points, the
// service-side adapter of one engine connection. It keeps what the other
// entry points read through it: the level list, the ids of the built-in
// fields, the character table and map of the corpus's language, the
// default partition and the record-id cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absrv3sb.h"
#include "server3/engine/engine.h"
#include "server3/service/recordid.h"
#include "shared/heap.h"

namespace v3 {

class CObject;
class CSession;
class CBinder;

inline constexpr size_t kPathBufferSize = 260;

class CCorpus : public CHeapObject {
 public:
  static constexpr uint16_t kMaxLevels = 256;

  CCorpus(CSession* session, const char* path, uint32_t clientParameter);
  // Destroys the binders still open on the corpus, then closes the engine
  // connection when there is one.
  ~CCorpus();
  CCorpus(const CCorpus&) = delete;
  CCorpus& operator=(const CCorpus&) = delete;

  // Opens the corpus in the engine and fills the caches; failures raise.
  void Open(SRV3_MASTERPROC callback, int32_t context, uint32_t* access, uint32_t* revision);
  // Drops the caches, refreshes the engine's view and fills them again.
  void Refresh(uint32_t* revision);

  CSession* Session() const { return m_session; }
  HNDLCORPUS* Connection() const { return m_connection; }
  const std::string& Path() const { return m_path; }
  uint32_t ClientParameter() const { return m_clientParameter; }
  uint16_t CorpusVersion() const { return m_corpusVersion; }
  uint32_t DefaultPartition() const { return m_defaultPartition; }
  // Ids of the built-in fields of classes 1, 4, 5, 6 and 7.
  uint32_t FieldId(int i) const { return m_fieldIds[i]; }
  const uint8_t* CharacterTable() const { return m_charTable; }
  const uint8_t* CharacterMap() const { return m_charMap; }

  void GetRevision(uint32_t* revision);
  // Whether the corpus is a shadow (its master path is not empty); a failed
  // request counts as no shadow.
  bool IsShadow();
  // Calls `callback` with the corpus's path, then its master's (empty for a
  // corpus that is no shadow).
  void EnumFilesUsed(void (*callback)(void* context, const char* path), void* context);

  // The level list: the levels in the engine's order, at most 256.
  void StartLevelCacheNoLock();
  void StopLevelCacheNoLock() { m_levels.clear(); }
  uint16_t LevelCount() const { return static_cast<uint16_t>(m_levels.size()); }
  void GetDepthOfLevel(uint32_t levelId, uint16_t* depth);
  void GetLevelIdAtDepth(uint16_t depth, uint32_t* levelId);

  // The binders open on the corpus, in creation order.
  void AddBinder(CBinder* binder) { m_binders.push_back(binder); }
  void RemoveBinder(CBinder* binder);

  // Record ids.
  void GetRecordTumbler(const ::tagCRPID* record, aeRecordID* tumbler) {
    m_recordIds.GetRecordTumbler(record, tumbler);
  }
  void GetRecordID(const aeRecordID* tumbler, ::tagCRPID* record) {
    m_recordIds.GetRecordID(tumbler, record);
  }
  void RemoveTumblerFromCache(const ::tagCRPID* record) {
    m_recordIds.RemoveTumblerFromCache(record);
  }
  void StopRecordIDCache() { m_recordIds.Stop(); }
  // The version of a record and the corpus's revision.
  void GetRecordVersion(const ::tagCRPID* record, uint32_t* version, uint32_t* revision);

  // ---- Resources, object classes and open objects -----------------------
  // Names are AE_NAME_SIZE buffers; failures raise with the engine's text.
  // A whole resource (at most `size` bytes), read again while the view
  // goes stale.
  void ReadResource(uint32_t id, void* buffer, uint16_t size, uint16_t* count);
  void GetResourceID(const char* name, uint16_t resourceClass, uint32_t* id);
  void GetResourceName(uint32_t id, char* buffer);
  // The font's name cut to 31 characters (a 32-byte buffer).
  void GetFontName(uint32_t id, char* buffer);
  // Object classes: "Page Layout" is 5, "Query Template" 35; the others are
  // resources of class 4 whose first two bytes are the class id.
  void StartClassTableNoLock();
  void StopClassTableNoLock() { m_classes.clear(); }
  void GetClassResourceType(const char* name, uint16_t* classId);
  void GetClassName(uint16_t classId, char* buffer);
  // The object's name and, when `className` is given, its class's name.
  void GetObjectClassAndName(uint32_t id, char* name, char* className);
  // The ids of the "Header" and "Footer" page layouts once looked up.
  uint32_t HeaderId() const { return m_headerId; }
  uint32_t FooterId() const { return m_footerId; }
  void SetHeaderId(uint32_t id) { m_headerId = id; }
  void SetFooterId(uint32_t id) { m_footerId = id; }
  void SetDefaultPartition(uint32_t levelId) { m_defaultPartition = levelId; }
  // The open objects, newest first; the corpus frees those left at close.
  void AddObject(CObject* object);
  void RemoveObject(CObject* object);
  bool ObjectIsOpened(uint32_t id) const;
  uint16_t ObjectCount() const { return static_cast<uint16_t>(m_objects.size()); }

 private:
  void ReadDefaultPartition();

  CSession* m_session;
  HNDLCORPUS* m_connection = nullptr;
  std::string m_path;
  uint32_t m_clientParameter;
  uint8_t m_charTable[1536] = {};
  uint8_t m_charMap[256] = {};
  uint16_t m_corpusVersion = 0;
  std::vector<uint32_t> m_levels;
  uint32_t m_fieldIds[5] = {};
  uint32_t m_defaultPartition = 0;
  RecordIDCache m_recordIds;
  struct ObjectClass {
    std::string name;
    uint16_t id;
  };
  std::vector<ObjectClass> m_classes;
  uint32_t m_headerId = 0;
  uint32_t m_footerId = 0;
  std::vector<CObject*> m_objects;
  std::vector<CBinder*> m_binders;
};

}  // namespace v3
