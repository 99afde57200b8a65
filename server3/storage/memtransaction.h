// Memory transactions, pools and arrays. MemTransaction is a Transaction
// whose pages live only in the page store: a scratch corpus space with the
// same page, root-address and nesting operations as a page-file
// transaction; pages written at a level are backed up on first write, so
// that a roll-back restores the parent's view and a commit merges into it.
// MemPool keeps a growing run of pages (a ring of pages in a transaction, or
// pages of the page store), MemArray lays fixed-size elements over one, and
// MMPool carves pieces out of one.
#pragma once

#include <cstdint>
#include <vector>

#include "server3/storage/transaction.h"

namespace v3 {

class MemTransaction : public Transaction, public CVMPOwnerNotify {
 public:
  MemTransaction() = default;
  ~MemTransaction() override;

  // Page numbers of a memory transaction are the page store's handles.
  uint32_t newPage(PageHandle& handle) override;
  int getPage(uint16_t flags, PageHandle& handle) override;
  void releasePage(PageHandle& handle) override;
  void deletePage(PageHandle& handle) override;
  uint16_t getAddress(uint16_t name, uint32_t* address) override;
  void setAddress(uint16_t name, uint32_t address) override;
  uint16_t startSub() override;
  uint16_t commit() override;
  uint16_t rollBack() override;
  uint32_t getVersion() override { return m_counter; }
  uint32_t resetVersion() override { return m_counter; }
  void getWriteControl() override {}
  void changeUserName(const char*) override {}
  uint16_t getUserID() override { return 0; }
  ShareTime* setTimeObj(ShareTime* time) override;
  uint16_t IsMemTransaction() override { return 1; }
  void Notify(VMPNOTIFYDATA* data) override;

  uint16_t Depth() const { return static_cast<uint16_t>(m_levels.size()); }

 private:
  struct Level {
    uint16_t owner;
    uint32_t deletedHead;
    YellowPage yellow;
    uint32_t version;
    bool changed;
  };
  Level& Current();
  void FreeDeleted(uint32_t head);

  std::vector<Level> m_levels;
  uint32_t m_counter = 0;
  bool m_committing = false;
  ShareTime* m_time = nullptr;
};

// The address array of a pool of page-store pages.
class MemPoolParam : public CHeapObject {
 public:
  MemPoolParam() = default;
  ~MemPoolParam();
  MemPoolParam(const MemPoolParam&) = delete;
  MemPoolParam& operator=(const MemPoolParam&) = delete;
  void Construct(uint16_t count);
  uint8_t** Addresses() const { return m_addresses; }
  uint16_t Capacity() const { return m_capacity; }

 private:
  uint8_t** m_addresses = nullptr;
  uint16_t m_capacity = 0;
};

enum : uint32_t { kPoolUsable = 4080, kPoolHeader = 16 };

class MemPool : public CVMPOwnerNotify, public CHeapObject {
 public:
  MemPool() = default;
  virtual ~MemPool();
  MemPool(const MemPool&) = delete;
  MemPool& operator=(const MemPool&) = delete;

  // A ring of pages in `transaction` starting at *head (0: none yet), with
  // at least `pages` pages of `kind`.
  void ConstructTransaction(uint32_t* head, Transaction* transaction, uint16_t mode, uint16_t pages,
                            uint16_t kind);
  void ConstructMem(MemPoolParam* param);
  void addPage();
  // The usable 4080 bytes of page i.
  uint8_t* Page(uint16_t i) const;
  uint16_t PageCount() const { return m_count; }
  void SetDeleteAtEnd(bool on) { m_deleteAtEnd = on; }
  void Notify(VMPNOTIFYDATA* data) override;

 private:
  Transaction* m_transaction = nullptr;
  std::vector<PageHandle> m_pages;
  uint16_t m_mode = 0;
  uint16_t m_kind = 0;
  bool m_deleteAtEnd = false;
  uint32_t* m_head = nullptr;
  MemPoolParam* m_param = nullptr;
  uint16_t m_owner = 0;
  bool m_hasOwner = false;
  uint16_t m_count = 0;
};

class MemArray : public MemPool {
 public:
  void ConstructTransaction(uint32_t* head, Transaction* transaction, uint16_t elementSize,
                            uint16_t mode, uint32_t count);
  void ConstructMem(MemPoolParam* param, uint16_t elementSize);
  void expand();
  uint8_t* Element(uint32_t i) const;
  uint32_t Capacity() const { return m_capacity; }
  uint16_t PerPage() const { return m_perPage; }

 private:
  void SetSize(uint16_t elementSize);
  uint16_t m_size = 0;
  uint16_t m_perPage = 0;
  uint32_t m_capacity = 0;
};

class MMPool : public MemPool {
 public:
  void ConstructTransaction(uint32_t* head, Transaction* transaction, uint16_t mode);
  void ConstructMem(MemPoolParam* param);
  // n bytes that live until the pool ends; null for 0.
  uint8_t* allocate(uint32_t n);
  void deallocate(void*) {}

 private:
  uint32_t m_fill = kPoolUsable;
};

}  // namespace v3
