#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>

#include <atomic>

namespace plat {
namespace {

enum Mode : int { kReal, kFrozen, kShifted };

std::atomic<int> g_mode{kReal};
std::atomic<uint32_t> g_value{0};   // frozen value, or the offset when shifted

uint64_t RealMicroseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t RealTicks() { return static_cast<uint32_t>(RealMicroseconds() / 1000u); }

}  // namespace

uint32_t TickCount() {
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
  if (const char* fixed = getenv("ARBOR_FIXED_TIME")) {
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(fixed, &end, 10);
    if (end != fixed && *end == '\0' && errno == 0) return value;
  }
  return static_cast<int64_t>(time(nullptr));
}

}  // namespace plat
