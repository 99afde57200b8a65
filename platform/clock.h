// The system tick count: milliseconds from a monotonic clock as a 32-bit value
// that wraps about every 49.7 days, as the engine's timers expect; and the
// wall clock that dates are read from. Safe from any thread; the test
// overrides are process-wide.
#pragma once

#include <cstdint>

namespace plat {

// Milliseconds since an arbitrary start, modulo 2^32.
uint32_t TickCount();

// Microseconds of the same monotonic clock as a 64-bit count that does not
// wrap; under a test override, the overridden tick count times 1000.
uint64_t MonotonicMicroseconds();

// Test override: every reading returns `value` until the override is reset.
void FreezeTickCount(uint32_t value);
// Test override: moves a frozen count on by `milliseconds` (wrapping like
// the real count), so a test steps time without sleeping; freezes the count
// at the current reading first when it was not frozen.
void StepTickCount(uint32_t milliseconds);
// Test override: the count goes on from `value` at the real pace, so a wrap
// can be reached within a test.
void StartTickCountAt(uint32_t value);
// Back to the real clock.
void ResetTickCount();
// When the environment variable ARBOR_FIXED_TICKS holds a number, the count
// (and the microseconds with it) starts there and moves on by one at each
// reading, whatever the real clock does: a repeatable count for tests that
// reaches a library a host loaded.

// The wall clock: seconds since 1970-01-01 00:00 UTC. When the environment
// variable ARBOR_FIXED_TIME holds a number of such seconds, every reading
// gives it: a fixed clock for tests that reaches a library a host loaded,
// where an override of the test's own copy of this layer cannot.
int64_t WallClockSeconds();

}  // namespace plat
