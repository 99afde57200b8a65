#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>

#include <atomic>
#include <mutex>
#include <string>

namespace plat {
namespace {

enum Mode : int { kReal, kFrozen, kShifted };

std::atomic<int> g_mode{kReal};
std::atomic<uint32_t> g_value{0};  // frozen value, or the offset when shifted

uint64_t RealMicroseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t RealTicks() { return static_cast<uint32_t>(RealMicroseconds() / 1000u); }

// ARBOR_FIXED_TICKS: the count starts at the variable's number and moves on
// by one millisecond at each reading, so that a process making the same
// calls in the same order reads the same values, and waits that watch the
// count still end. The count restarts when the text changes.
bool FixedTicks(uint32_t* out) {
  const char* fixed = secure_getenv("ARBOR_FIXED_TICKS");
  if (fixed == nullptr || *fixed == '\0') return false;
  static std::mutex lock;
  static std::string current;
  static uint32_t next = 0;
  std::lock_guard<std::mutex> hold(lock);
  if (current != fixed) {
    current = fixed;
    next = static_cast<uint32_t>(strtoul(fixed, nullptr, 10));
  }
  *out = next++;
  return true;
}

}  // namespace

uint32_t TickCount() {
  if (uint32_t fixed; FixedTicks(&fixed)) return fixed;
  switch (g_mode.load(std::memory_order_acquire)) {
    case kFrozen:
      return g_value.load(std::memory_order_relaxed);
    case kShifted:
      return RealTicks() + g_value.load(std::memory_order_relaxed);
    default:
      return RealTicks();
  }
}

uint64_t MonotonicMicroseconds() {
  if (uint32_t fixed; FixedTicks(&fixed)) return uint64_t{fixed} * 1000u;
  if (g_mode.load(std::memory_order_acquire) == kReal) return RealMicroseconds();
  return uint64_t{TickCount()} * 1000u;
}

void FreezeTickCount(uint32_t value) {
  g_value.store(value, std::memory_order_relaxed);
  g_mode.store(kFrozen, std::memory_order_release);
}

void StepTickCount(uint32_t milliseconds) {
  if (g_mode.load(std::memory_order_acquire) != kFrozen) FreezeTickCount(TickCount());
  g_value.fetch_add(milliseconds, std::memory_order_relaxed);
}

void StartTickCountAt(uint32_t value) {
  g_value.store(value - RealTicks(), std::memory_order_relaxed);
  g_mode.store(kShifted, std::memory_order_release);
}

void ResetTickCount() { g_mode.store(kReal, std::memory_order_release); }

int64_t WallClockSeconds() {
  if (const char* fixed = secure_getenv("ARBOR_FIXED_TIME")) {
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(fixed, &end, 10);
    if (end != fixed && *end == '\0' && errno == 0) return value;
  }
  return static_cast<int64_t>(time(nullptr));
}

}  // namespace plat
