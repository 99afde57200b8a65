// What the entry points over a corpus share around the frame: the frame of
// a corpus handle, the flush that comes before a retry after the corpus file
// changed, and the caller's progress callback as the engine's completion
// procedures call it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "absrv4sb.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/handles.h"

inline void FlushCorpus(CorpusHandle* handle) { handle->GetSub()->FlushCache(0); }

struct CallerProgress {
  SRV_PROGRESSPROC proc;
  intptr_t data;
};

// A completion procedure whose record is a CallerProgress.
inline int ReportToCaller(intptr_t record, unsigned percent, const char* text) {
  const auto* caller = reinterpret_cast<const CallerProgress*>(record);
  return caller->proc(caller->data, static_cast<uint16_t>(percent > 0xFFFF ? 0xFFFF : percent),
                      text ? text : "");
}

// Runs `work` in the frame of a corpus handle; `work` takes the corpus, or
// the handle and the corpus.
template <class Work>
uint16_t CorpusFrame(SRVCRP* corpus, char* errorBuffer, unsigned flags, Work&& work) {
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, flags,
      [&](CorpusHandle* handle) {
        if constexpr (std::is_invocable_v<Work&, CorpusHandle*, CCorpus*>) {
          work(handle, handle->GetSub());
        } else {
          work(handle->GetSub());
        }
      },
      FlushCorpus);
}

template <class Work>
uint16_t CorpusFrame(SRVCRP* corpus, char* errorBuffer, Work&& work) {
  return CorpusFrame(corpus, errorBuffer, kFrameDefault, std::forward<Work>(work));
}
