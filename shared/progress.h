// Progress of long operations: a completion procedure receives the caller's
// data, a percentage and a short text naming the step, and returns nonzero to
// go on. tagMULTICOMPLETION turns the percentage of one step into that of the
// whole operation; it belongs to the operation that fills it.
#pragma once

#include <cstdint>

// A completion procedure: (caller's data, percent 0-100, step text) -> go on.
using COMPLETIONPROC = int (*)(intptr_t user, unsigned percent, const char* text);

struct tagMULTICOMPLETION {
  COMPLETIONPROC proc;      // the caller's procedure, or null
  intptr_t user;            // the caller's data for it
  uint16_t reported;        // highest overall percent reported so far
  uint16_t totalWeight;     // weight of the whole operation, usually 100
  uint16_t base;            // weight of the steps already done
  uint16_t stepWeight;      // weight of the current step
};

// Reports `percent` of the current step of the operation whose record `info`
// points to. The overall percentage never goes down. Returns the caller's
// procedure's answer, or 1 without one.
int MultiCompletionProc(intptr_t info, unsigned percent, const char* text);
