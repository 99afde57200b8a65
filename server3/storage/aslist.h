// ASList: a small singly linked list of elements it does not own
// (open connections, open corpora, cache clean-up notices), in the order
// they were linked.
#pragma once

#include <cstdint>

namespace v3 {

class ASList;

class ASListElement {
 public:
  ASListElement() = default;
  ASListElement(const ASListElement&) = delete;
  ASListElement& operator=(const ASListElement&) = delete;
  ASListElement* Next() const { return m_next; }

 protected:
  ~ASListElement() = default;

 private:
  friend class ASList;
  ASListElement* m_next = nullptr;
};

class ASList {
 public:
  using Visit = void (*)(ASListElement*, void*);
  using Test = int (*)(ASListElement*, void*);

  ASList() = default;
  ASList(const ASList&) = delete;
  ASList& operator=(const ASList&) = delete;

  void append(ASListElement* e);
  void prepend(ASListElement* e);
  // Unlinks `e`; false when it is not in the list.
  bool remove(ASListElement* e);
  // Empties the list without freeing the elements; their links are cleared.
  void flush();
  uint16_t count() const;
  uint16_t forEach(Visit function, void* argument) const;
  bool isMember(const ASListElement* e) const;
  ASListElement* firstThat(Test test, void* argument) const;
  ASListElement* lastThat(Test test, void* argument) const;
  ASListElement* first() const { return m_first; }

 private:
  ASListElement* m_first = nullptr;
  ASListElement* m_last = nullptr;
};

}  // namespace v3
