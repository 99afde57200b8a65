#include "server4/objects/lockitems.h"

#define F(type, member) ARBOR_FIELD_OFFSET(type, member)

namespace {
constexpr uint16_t kKey = kElementKey;

// Field, level and resource locks: key word, the locked item's id, owner.
template <class X>
struct IdLock {
  static constexpr ELEMENTDESCRIPTOR kElements[] = {
      {kElemShort | kKey, F(X, m_keyWord), 2, 0},
      {kElemCrpID | kKey, F(X, m_id), 16, 0},
      {kElemShort, F(X, m_owner), 2, 0},
      {}};
};

const ELEMENTDESCRIPTOR kFieldNameLock[] = {
    {kElemLong | kKey, F(CBLockFieldName, m_value), 4, 0},
    {kElemString | kKey, F(CBLockFieldName, m_szName), kLockNameSize, 0},
    {kElemShort, F(CBLockFieldName, m_owner), 2, 0},
    {}};
const ELEMENTDESCRIPTOR kLevelNameLock[] = {
    {kElemString | kKey, F(CBLockLevelName, m_szName), kLockNameSize, 0},
    {kElemShort, F(CBLockLevelName, m_owner), 2, 0},
    {}};
const ELEMENTDESCRIPTOR kResourceNameLock[] = {
    {kElemLong | kKey, F(CBLockResourceName, m_value), 4, 0},
    {kElemString | kKey, F(CBLockResourceName, m_szName), kLockNameSize, 0},
    {kElemString | kKey, F(CBLockResourceName, m_szName2), kLockNameSize, 0},
    {kElemShort, F(CBLockResourceName, m_owner), 2, 0},
    {}};
const ELEMENTDESCRIPTOR kRecordLock[] = {
    {kElemTumbler | kKey, F(CBLockRecord, m_tumbler), sizeof(CTumbler), 0},
    {kElemShort, F(CBLockRecord, m_owner), 2, 0},
    {}};
const ELEMENTDESCRIPTOR kMiscLock[] = {
    {kElemString | kKey, F(CBLockMisc, m_szName), kLockNameSize, 0},
    {kElemShort, F(CBLockMisc, m_owner), 2, 0},
    {}};
}  // namespace

// Every lock kind has one tree, removal masks 0 (a removed lock leaves
// status 3) and no cache.
#define ARBOR_LOCK_KIND(X, BASE, KIND, TREE, ELEMENTS)                                       \
  const uint16_t X::sm_ID = KIND;                                                           \
  const BITEMDESCRIPTOR X::sm_Trees[] = {{TREE, ELEMENTS}, {0, nullptr}};                   \
  const INFOITEMDESCRIPTOR X::sm_DefaultInfoItemDescriptor = {                              \
      X::sm_Trees, &X::Manufacture, KIND, 1, sizeof(X), 0, 0, 0};                           \
  X::X() : X(nullptr) {}                                                                    \
  X::X(CTransaction* t) : BASE(KIND, t) {}                                                  \
  CCorpusItem* X::Manufacture(CTransaction* transaction) { return new X(transaction); }     \
  void X::_DescriptorInit(tagCONTEXT*) {                                                    \
    g_DefaultInfoItemDescriptor[KIND] = sm_DefaultInfoItemDescriptor;                       \
  }

ARBOR_LOCK_KIND(CBLockField, CBLockID, 15, 32, IdLock<CBLockField>::kElements)
ARBOR_LOCK_KIND(CBLockFieldName, CBLockStringValue, 16, 33, kFieldNameLock)
ARBOR_LOCK_KIND(CBLockLevel, CBLockID, 17, 36, IdLock<CBLockLevel>::kElements)
ARBOR_LOCK_KIND(CBLockLevelName, CBLockString, 18, 37, kLevelNameLock)
ARBOR_LOCK_KIND(CBLockResource, CBLockID, 19, 34, IdLock<CBLockResource>::kElements)
ARBOR_LOCK_KIND(CBLockResourceName, CBLockStringStringValue, 20, 35, kResourceNameLock)
ARBOR_LOCK_KIND(CBLockRecord, CBLockTumbler, 21, 38, kRecordLock)
ARBOR_LOCK_KIND(CBLockMisc, CBLockString, 22, 39, kMiscLock)
