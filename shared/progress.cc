#include "shared/progress.h"

int MultiCompletionProc(intptr_t info, unsigned percent, const char* text) {
  auto* record = reinterpret_cast<tagMULTICOMPLETION*>(info);
  if (record == nullptr) return 1;
  if (percent > 100) percent = 100;
  // 32-bit arithmetic throughout. A record without a total weight has no
  // steps to scale by: the step's own percentage is the overall one.
  uint32_t overall = percent;
  if (record->totalWeight != 0) {
    const uint32_t step = uint32_t{record->stepWeight} * percent / 100u;
    overall = (step + record->base) * 100u / record->totalWeight;
  }
  if (overall > 0xFFFFu) overall = 0xFFFFu;
  if (overall > record->reported) record->reported = static_cast<uint16_t>(overall);
  if (record->proc == nullptr) return 1;
  return record->proc(record->user, record->reported, text);
}
