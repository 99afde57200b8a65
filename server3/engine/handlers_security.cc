// The security group of the corpus messages (0x900 to 0x90A): the global
// privileges of a user or group, users and groups listed by pattern, the
// members of a group or the groups of a user, and the change of the
// connection's user after its password is checked. A shadow's users live
// in a tree of their own and never have more privileges than the
// reference user of its master.
#include <cstring>

#include "server3/engine/corpus.h"
#include "server3/engine/engineerrors.h"
#include "server3/engine/gowords.h"
#include "server3/engine/handlers.h"
#include "server3/engine/language.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Fields of a security item.
constexpr size_t kSecurityKind = 0;
constexpr size_t kSecurityName = 1;
// For a user, the mask of the groups it belongs to: one bit for each group, matched against that
// group's kSecurityBit.
constexpr size_t kSecurityMembership = 4;
constexpr size_t kSecurityPrivileges = 5;
// A group belongs to a user when this value and the user's kSecurityMembership share a bit, so two
// groups holding the same bit could not be told apart.
constexpr size_t kSecurityBit = 6;

constexpr uint16_t kKindGroup = 1;
constexpr uint16_t kKindUser = 2;
// Sent back in the message status while the method still returns 0, so a caller learns only from
// the status that it did not get the user it asked for.
constexpr uint16_t kUserChangedToDefault = 0xBFFE;

// The built-in names of the go-word table.
constexpr int kDefaultUser = 0;
constexpr int kReferenceUser = 2;

// Masks are handled as unsigned 32-bit values, so bit 31 behaves like the other bits in the tests
// and shifts below.
uint32_t Mask(const TreeItem& item, size_t field) {
  return static_cast<uint32_t>(item.field(field).number);
}

// Compares two names without regard to case, by the rules of the corpus language when there is one
// and otherwise byte by byte through the plain case table.
bool SameName(const CorpusManager& manager, const std::string& a, const std::string& b) {
  if (const LanguageInfo* lang = manager.Language())
    return lang->stricmp(a.c_str(), b.c_str()) == 0;
  const CaseTables& c = PlainCase();
  // Unequal lengths must be ruled out first: the loop runs over a and would otherwise read past
  // the end of a shorter b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (c.lower[static_cast<uint8_t>(a[i])] != c.lower[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

// A security listing over the items of one kind: the name index holds
// groups and users side by side, and a listing of one kind stops where the
// other begins.
class KindLister : public BTreeLister {
 public:
  // The inner lister is held by reference and must outlive this object.
  KindLister(BNameLister& inner, uint16_t kind) : m_inner(inner), m_kind(kind) {}
  int32_t ItemTest(TreeItem& item) override {
    const auto kind = static_cast<uint16_t>(item.field(kSecurityKind).number);
    // The sign tells on which side of the wanted kind an item lies: in a listing of groups (1) a
    // user (2) gives -1, in a listing of users a group gives 1. The inner lister is not asked
    // about such items.
    if (kind != m_kind) return kind > m_kind ? -1 : 1;
    return m_inner.ItemTest(item);
  }
  int32_t ItemList(TreeItem& item, int32_t index) override { return m_inner.ItemList(item, index); }

 private:
  BNameLister& m_inner;
  uint16_t m_kind;
};

// Runs one listing of a single kind in the tree that the selector names. The start item is the
// search key, built from kind and start name, and skip is passed as a pointer so that commonList
// can change the caller's count.
int32_t ListOne(const CorpusManager& manager, uint16_t selector, uint16_t kind,
                const std::string& startName, BNameLister& lister, int16_t* skip, bool forward) {
  const CaseTables cases = ConnectionCase(manager);
  BSecurity start;
  start.setTreeSelector(selector);
  start.field(kSecurityKind).number = kind;
  std::string key = startName;
  // The cast to uint8_t keeps bytes from 0x80 upwards from becoming negative table indexes where
  // char is signed.
  for (char& c : key) c = static_cast<char>(cases.lower[static_cast<uint8_t>(c)]);
  start.field(kSecurityName).text = key;
  KindLister one(lister, kind);
  return commonList(ConnectionStores(manager), start, one, skip, forward);
}

}  // namespace

// Gives 1 for a shadow and 0 otherwise, also when there is no own corpus. The handlers use the
// value both to choose the tree and, when it is not 0, as the sign that the limits of the
// reference user apply.
uint16_t SecuritySelector(const CorpusManager& manager) {
  const Corpus* own = manager.OwnCorpus();
  return own && own->IsShadow() ? 1 : 0;
}

std::string SecurityName(const CorpusManager& manager, int i) {
  char name[29];
  GoWords(manager).Security(i, name);
  return name;
}

// The item is both key and result: tree, kind and name are set here, and after a true return the
// callers read the masks or check the password from the same item.
bool securityFind(const CorpusManager& manager, const std::string& name, uint16_t kind,
                  uint16_t selector, BSecurity& item) {
  const CaseTables cases = ConnectionCase(manager);
  item.setTreeSelector(selector);
  item.field(kSecurityKind).number = kind;
  item.name.setCase(&cases);
  item.name.setName(name);
  // The case tables are a local of this function while the item lives on in the caller, so the
  // pointer to them is taken out again before returning.
  item.name.setCase(nullptr);
  return commonFind(ConnectionStores(manager), item) != 0;
}

// Gives the privileges of the item itself and those of its groups separately; callers that want
// the effective rights must combine both. A missing item raises code 5.
void securityGlobalPrivGet(const CorpusManager& manager, const std::string& name, uint16_t kind,
                           uint16_t selector, uint32_t* privileges, uint32_t* groupPrivileges) {
  BSecurity item;
  if (!securityFind(manager, name, kind, selector, item))
    ThrowNotFound(5, kPlaceSecurityMissing, kMsgWordUser);
  *privileges = Mask(item, kSecurityPrivileges);
  *groupPrivileges = 0;
  if (kind != kKindUser) return;
  // With membership 0x3, a group with bit 0x1 and privileges 0x4 and one with bit 0x2 and
  // privileges 0x10 together give 0x14.
  const uint32_t membership = Mask(item, kSecurityMembership);
  BSecurity walk;
  walk.setTreeSelector(selector);
  CommonIterator ci(walk);
  ci.Build(ConnectionStores(manager), kSeqFirst);
  BPTreeIterator* it = ci.getIterator();
  for (bool on = it != nullptr; on; on = it->inc() != 0) {
    TreeItem* group = it->getItem();
    // Deleted items and those of kind 0 are passed over; continue still runs inc(), so the walk
    // moves on.
    if (!group || group->IsLogicallyDeleted() || group->field(kSecurityKind).number == 0) continue;
    if (Mask(*group, kSecurityBit) & membership)
      *groupPrivileges |= Mask(*group, kSecurityPrivileges);
  }
}

// Returns a mask with one bit set, not a bit number. The first pass collects the bits in use, the
// second takes the lowest free one: used bits 0x17 give 0x8.
uint32_t securityGetIndex(const CorpusManager& manager) {
  BSecurity walk;
  walk.setTreeSelector(SecuritySelector(manager));
  CommonIterator ci(walk);
  ci.Build(ConnectionStores(manager), kSeqFirst);
  BPTreeIterator* it = ci.getIterator();
  uint32_t used = 0;
  for (bool on = it != nullptr; on; on = it->inc() != 0) {
    TreeItem* item = it->getItem();
    if (!item || item->IsLogicallyDeleted() || item->field(kSecurityKind).number == 0) continue;
    used |= Mask(*item, kSecurityBit);
  }
  for (int bit = 0; bit < 32; ++bit) {
    if (!(used & (uint32_t{1} << bit))) return uint32_t{1} << bit;
  }
  // Reached only when all 32 bits are taken.
  CException::Throw(1, false, kPlaceSecurityNoFreeBit, kMsgNoFreeGroupBit);
}

uint16_t CorpusManager::SecurityGlobalPrivGet(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_GLOBALPRIVGET*>(record);
  // Cleared before the first check that can throw, so a failed call leaves zeros in the message
  // and not what the caller had there.
  m->privileges = m->groupPrivileges = 0;
  const std::string name = MessageText(m->name, NameWCaps::kNameMax);
  if (name.empty()) CException::Throw(1, false, kPlaceSecurityEmptyName, kMsgNotUsable);
  const uint16_t selector = SecuritySelector(*this);
  uint32_t privileges = 0, groups = 0;
  BSecurity item;
  if (securityFind(*this, name, m->kind, selector, item)) {
    securityGlobalPrivGet(*this, name, m->kind, selector, &privileges, &groups);
  } else {
    if (m->kind != kKindUser) ThrowNotFound(5, kPlaceSecurityMissing, kMsgWordUserOrGroup);
    // An unknown user is answered by the default user, unless it names the
    // reference user itself.
    const std::string fallback = SecurityName(*this, kDefaultUser);
    BSecurity defaultUser;
    if (SameName(*this, name, SecurityName(*this, kReferenceUser)) ||
        !securityFind(*this, fallback, kKindUser, selector, defaultUser))
      ThrowNotFound(6, kPlaceSecurityDefaultUser, kMsgWordUser);
    securityGlobalPrivGet(*this, fallback, kKindUser, selector, &privileges, &groups);
    // Tells the caller that the privileges are those of the default user; the return code stays 0.
    record->status = 1;
  }
  // In a shadow both results are cut down to what the reference user in tree 0 holds, by itself or
  // through its groups. If that is 0x6 and 0x10, the limit is 0x16, and privileges of 0xFFFFFFFF
  // become 0x16. A missing reference user raises code 5 here.
  if (selector) {
    uint32_t reference = 0, referenceGroups = 0;
    securityGlobalPrivGet(*this, SecurityName(*this, kReferenceUser), kKindUser, 0, &reference,
                          &referenceGroups);
    privileges &= reference | referenceGroups;
    groups &= reference | referenceGroups;
  }
  m->privileges = privileges;
  m->groupPrivileges = groups;
  return 0;
}

uint16_t CorpusManager::SecurityNameList(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SECURITYNAMELIST*>(record);
  const std::string pattern = MessageText(m->pattern);
  const bool forward = m->direction != 0;
  const CaseTables cases = ConnectionCase(*this);
  const AESECURITYLISTPROC proc = m->proc;
  void* data = m->data;
  BNameLister lister;
  lister.Construct(
      BNameLister::kSecurity, ConnectionListLanguage(*this, cases), 0, pattern, m->kind != 0,
      [proc, data](const std::string& name, int32_t isGroup, int32_t, int32_t index) -> int32_t {
        // Without a callback the listing still runs, and each item is answered with 0.
        return proc ? proc(name.c_str(), static_cast<uint16_t>(isGroup),
                           static_cast<int16_t>(index), data)
                    : 0;
      });
  int16_t skip = m->skip;
  ListOne(*this, SecuritySelector(*this), m->kind, ListStart(m->start, pattern, forward), lister,
          &skip, forward);
  // Whatever count commonList leaves in the local goes back to the caller.
  m->skip = skip;
  return 0;
}

// Answers both directions of the membership relation: for a user the groups whose bit is in its
// mask, for a group the users whose mask has its bit. The item is looked up first, since its mask
// is what the lister filters by.
uint16_t CorpusManager::SecurityUserMembership(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_SECURITYMEMBERSHIP*>(record);
  const uint16_t selector = SecuritySelector(*this);
  BSecurity item;
  if (!securityFind(*this, MessageText(m->name, NameWCaps::kNameMax), m->kind, selector, item))
    ThrowNotFound(5, kPlaceSecurityMembership, kMsgWordUserOrGroup);
  const bool user = m->kind == kKindUser;
  const CaseTables cases = ConnectionCase(*this);
  const AESECURITYLISTPROC proc = m->proc;
  void* data = m->data;
  BNameLister lister;
  // The last two arguments choose the filter: a user with membership 0x3 is listed with mask 0x3
  // and mode 1, a group with bit 0x2 with mask 0x2 and mode 2.
  lister.Construct(
      BNameLister::kSecurity, ConnectionListLanguage(*this, cases), 0, "*", 1,
      [proc, data](const std::string& name, int32_t isGroup, int32_t, int32_t index) -> int32_t {
        return proc ? proc(name.c_str(), static_cast<uint16_t>(isGroup),
                           static_cast<int16_t>(index), data)
                    : 0;
      },
      0, user ? Mask(item, kSecurityMembership) : Mask(item, kSecurityBit), user ? 1 : 2);
  int16_t skip = 0;
  // The kind listed is the opposite of the kind asked about.
  ListOne(*this, selector, user ? kKindGroup : kKindUser, "", lister, &skip, true);
  return 0;
}

// The order matters: the user is found, then its password is checked, and only then do the
// transaction and the connection get the new name. A wrong password therefore leaves the
// connection with the user it had.
uint16_t CorpusManager::SecurityUserChange(CommonMsg* record) {
  auto* m = reinterpret_cast<AEMSG_USERCHANGE*>(record);
  const std::string given = MessageText(m->user, kUserNameSize - 1);
  if (given.empty()) CException::Throw(1, false, kPlaceSecurityUserChange, kMsgNotUsable);
  // The caller's password is read, never written: it is lower-cased in a
  // copy.
  std::string password = MessageText(m->password, 255);
  const uint16_t selector = SecuritySelector(*this);
  std::string taken = given;
  BSecurity item;
  if (!securityFind(*this, given, kKindUser, selector, item)) {
    // The default user is checked against an empty password, whatever the caller sent for the
    // unknown name.
    password.clear();
    taken = SecurityName(*this, kDefaultUser);
    if (SameName(*this, given, SecurityName(*this, kReferenceUser)) ||
        !securityFind(*this, taken, kKindUser, selector, item))
      ThrowNotFound(5, kPlaceSecurityNoUser, kMsgWordUser);
    record->status = kUserChangedToDefault;
  }
  const CaseTables cases = ConnectionCase(*this);
  for (char& c : password) c = static_cast<char>(cases.lower[static_cast<uint8_t>(c)]);
  item.checkPassword(password);
  // The transaction is given the new name only on a connection with write access.
  if (WriteAccess()) FirstTransaction()->changeUserName(taken.c_str());
  // A shadow's rights are limited by the reference user in tree 0, so the change is refused with
  // code 3 when that user is missing.
  if (selector) {
    BSecurity reference;
    if (!securityFind(*this, SecurityName(*this, kReferenceUser), kKindUser, 0, reference))
      CException::Throw(3, false, kPlaceSecurityReference, kMsgNoReferenceUser);
  }
  SetUserName(taken.c_str());
  return 0;
}

namespace {

// The slot is the message number less 0x900, so a method must stay in its place and an entry
// without one keeps its nullptr.
const CorpusMethod kSecurityEntries[] = {
    &CorpusManager::SecurityGlobalPrivGet,   // 0x900
    nullptr,                                 // 0x901 set privileges
    nullptr,                                 // 0x902 delete
    &CorpusManager::SecurityNameList,        // 0x903
    nullptr,                                 // 0x904 new
    nullptr,                                 // 0x905 rename
    nullptr,                                 // 0x906 membership add
    nullptr,                                 // 0x907 membership remove
    &CorpusManager::SecurityUserMembership,  // 0x908
    nullptr,                                 // 0x909 password change
    &CorpusManager::SecurityUserChange,      // 0x90A
};
// Ties the table to the count of 11 given to the group below, so that an added or dropped slot
// does not compile.
static_assert(sizeof kSecurityEntries / sizeof kSecurityEntries[0] == 11);

}  // namespace

const CorpusMethodGroup securityMethods{kSecurityEntries, 11};

}  // namespace v3
