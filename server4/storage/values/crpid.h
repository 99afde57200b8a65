// SCrpID: the class form of tagCRPID, the 16-byte id of a corpus, record or
// object, with its order and increment rule. A plain value with the same
// layout as tagCRPID (four unsigned 32-bit parts, part 0 first).
#pragma once

#include <cstdint>

#include "arbor_types.h"

struct SCrpID : tagCRPID {
  SCrpID() : tagCRPID{{0, 0, 0, 0}} {}
  explicit SCrpID(uint32_t part0) : tagCRPID{{part0, 0, 0, 0}} {}
  SCrpID(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) : tagCRPID{{p0, p1, p2, p3}} {}
  SCrpID(const tagCRPID& id) : tagCRPID(id) {}  // NOLINT: the class form of the record
  SCrpID& operator=(const tagCRPID& id) {
    for (int i = 0; i < 4; ++i) part[i] = id.part[i];
    return *this;
  }

  bool IsNull() const { return (part[0] | part[1] | part[2] | part[3]) == 0; }

  bool operator==(const tagCRPID& other) const {
    return part[0] == other.part[0] && part[1] == other.part[1] && part[2] == other.part[2] &&
           part[3] == other.part[3];
  }
  bool operator!=(const tagCRPID& other) const { return !(*this == other); }
  // Two ids of the class form compare through the record form, never as a
  // reversed candidate of each other.
  bool operator==(const SCrpID& other) const { return *this == static_cast<const tagCRPID&>(other); }
  bool operator!=(const SCrpID& other) const { return !(*this == other); }

  // Order: part 3, then part 2, part 1 and part 0, unsigned.
  bool LessThan(const tagCRPID& other) const {
    for (int i = 3; i >= 0; --i) {
      if (part[i] != other.part[i]) return part[i] < other.part[i];
    }
    return false;
  }

  // The next id: part 0 counts; when it wraps, part 1 restarts at 0 and
  // part 2 counts, carrying into part 3.
  void Increment() {
    if (++part[0] == 0) {
      part[1] = 0;
      if (++part[2] == 0) ++part[3];
    }
  }
};
