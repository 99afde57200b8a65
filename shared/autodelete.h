// Scope holders: they delete or destroy what they hold when the scope ends,
// so an object made half-way through a failing operation is not leaked.
// Cancel() hands ownership back to the caller. A holder owns what it holds
// and cannot be copied; it belongs to one scope and is not shared.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

// Holds a T* and deletes the object unless cancelled.
template <typename T>
class TAIAutoDelete {
 public:
  explicit TAIAutoDelete(T* object = nullptr) : m_pObject(object) {}
  ~TAIAutoDelete() { Free(); }
  TAIAutoDelete(const TAIAutoDelete&) = delete;
  TAIAutoDelete& operator=(const TAIAutoDelete&) = delete;

  // Deletes the object now (nothing when none is held).
  void Free() {
    T* object = m_pObject;
    m_pObject = nullptr;
    delete object;
  }
  // Forgets the object without deleting it and returns it.
  T* Cancel() {
    T* object = m_pObject;
    m_pObject = nullptr;
    return object;
  }
  T* Get() const { return m_pObject; }

 protected:
  T* m_pObject;
};

// An array allocated with new[]: deleted with delete[].
template <typename T>
class TAIAutoDelete<T[]> {
 public:
  explicit TAIAutoDelete(T* array = nullptr) : m_pArray(array) {}
  ~TAIAutoDelete() { Free(); }
  TAIAutoDelete(const TAIAutoDelete&) = delete;
  TAIAutoDelete& operator=(const TAIAutoDelete&) = delete;

  void Free() {
    T* array = m_pArray;
    m_pArray = nullptr;
    delete[] array;
  }
  T* Cancel() {
    T* array = m_pArray;
    m_pArray = nullptr;
    return array;
  }
  T* Get() const { return m_pArray; }
  T& operator[](size_t index) const { return m_pArray[index]; }

 private:
  T* m_pArray;
};

// TAIAutoDelete with access to the held object's members.
template <typename T>
class TAISAutoDelete : public TAIAutoDelete<T> {
 public:
  using TAIAutoDelete<T>::TAIAutoDelete;
  T* operator->() const { return this->m_pObject; }
};

// Holds the caller's T* variable: deletes the object through its virtual
// destructor and sets the variable to null, unless cancelled.
template <typename T>
class TAIIAutoDelete {
  static_assert(std::has_virtual_destructor_v<T>,
                "TAIIAutoDelete deletes through the virtual destructor");

 public:
  explicit TAIIAutoDelete(T** variable = nullptr) : m_ppObject(variable) {}
  ~TAIIAutoDelete() { Free(); }
  TAIIAutoDelete(const TAIIAutoDelete&) = delete;
  TAIIAutoDelete& operator=(const TAIIAutoDelete&) = delete;

  void Free() {
    T** variable = m_ppObject;
    m_ppObject = nullptr;
    if (!variable) return;
    T* object = *variable;
    *variable = nullptr;
    delete object;
  }
  // Forgets the variable; the object stays the caller's.
  void Cancel() { m_ppObject = nullptr; }

 private:
  T** m_ppObject;
};

// A T constructed in place, destroyed when the scope ends.
template <typename T>
class TAIAuto {
 public:
  template <typename... Args>
  explicit TAIAuto(Args&&... args) : m_object(std::forward<Args>(args)...) {}
  TAIAuto(const TAIAuto&) = delete;
  TAIAuto& operator=(const TAIAuto&) = delete;

  operator T*() { return &m_object; }

 protected:
  T m_object;
};

// TAIAuto with access to the object's members.
template <typename T>
class TAISAuto {
 public:
  template <typename... Args>
  explicit TAISAuto(Args&&... args) : m_object(std::forward<Args>(args)...) {}
  TAISAuto(const TAISAuto&) = delete;
  TAISAuto& operator=(const TAISAuto&) = delete;

  T* operator->() { return &m_object; }

 private:
  T m_object;
};
