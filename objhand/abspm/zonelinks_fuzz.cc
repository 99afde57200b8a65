// Zone link data of every kind read as the link dialogs read it: never
// past the block or a buffer, and what reads as a link is built again and
// read back the same.
#include <cstdint>
#include <cstring>

#include "objhand/abspm/zonelinks.h"

namespace {

const char* const kKinds[] = {obj::kLinkJump,       obj::kLinkInterJump,  obj::kLinkQuery,
                              obj::kLinkInterQuery, obj::kLinkNamedPopup, obj::kLinkEndNote,
                              obj::kLinkProgram,    obj::kLinkObject,     obj::kLinkData,
                              obj::kLinkScript,     "inter corpus JUMP"};

bool SameId(const tagCRPID& a, const tagCRPID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const char* kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  const size_t length = size - 1;
  obj::SpotZone* zone = obj::AllocZone(length);
  if (!zone) return 0;
  obj::InitZone(zone, obj::kZoneRectangle, 0, 0, 10, 10, nullptr, kind,
                static_cast<uint16_t>(length));
  std::memcpy(zone->Data(), data + 1, length);

  obj::QueryLinkParts query;
  // A link into another corpus whose identity is all zero is rebuilt as a
  // link into this corpus, which keeps no path: only the others are
  // compared.
  if (obj::ReadQueryLink(*zone, &query) && query.length &&
      (!SameId(query.corpus, tagCRPID{}) || !query.path[0])) {
    const bool other = !SameId(query.corpus, tagCRPID{});
    obj::SpotZone* built = nullptr;
    if (obj::BuildQueryLink(&built, *zone, query.corpus, query.path, query.query, query.length,
                            query.flags, other) == 0) {
      obj::QueryLinkParts again;
      if (!obj::ReadQueryLink(*built, &again) || again.length != query.length ||
          std::memcmp(again.query, query.query, query.length) != 0 || again.flags != query.flags ||
          std::strcmp(again.path, query.path) != 0 || !SameId(again.corpus, query.corpus)) {
        __builtin_trap();
      }
      obj::DiscardBuiltZone(built);
    }
  }
  obj::JumpLinkParts jump;
  if (obj::ReadJumpLink(*zone, &jump) &&
      (!SameId(jump.corpus, tagCRPID{}) || (!jump.path[0] && !jump.name[0]))) {
    const bool other = !SameId(jump.corpus, tagCRPID{});
    obj::SpotZone* built = nullptr;
    if (obj::BuildJumpLink(&built, *zone, jump.destination, jump.corpus, jump.path, jump.name,
                           other) == 0) {
      obj::JumpLinkParts again;
      if (!obj::ReadJumpLink(*built, &again) || !SameId(again.destination, jump.destination) ||
          !SameId(again.corpus, jump.corpus) || std::strcmp(again.path, jump.path) != 0 ||
          std::strcmp(again.name, jump.name) != 0) {
        __builtin_trap();
      }
      obj::DiscardBuiltZone(built);
    }
  }
  tagCRPID target{};
  for (const char* targetKind : {obj::kLinkData, obj::kLinkObject, obj::kLinkNamedPopup}) {
    obj::ReadTargetLink(*zone, targetKind, &target);
  }
  obj::FreeZone(zone);
  return 0;
}
