// Reads outside bytes as a compressed resource, a value list and a set stream, the set both
// forward and backward. Only the corrupt-structure error may come back, and a set must read the
// same both ways, as its one-pass reader reads it, and as our writer writes its members again.
// The bytes written by our resource coder and list writer read back as they went in.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server3/storage/streams.h"
#include "shared/exception.h"

namespace {

constexpr size_t kMembersMax = 1u << 16;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Sets(const uint8_t* data, size_t size) {
  std::vector<v3::Tumbler> once;
  bool sound = true;
  try {
    once = v3::ReadSet(data, size, kMembersMax);
  } catch (const CException& e) {
    Check(e.GetType() == 1);
    sound = false;
  }
  v3::SetCursor c(data, size);
  std::vector<v3::Tumbler> forward;
  try {
    for (bool on = c.Reset(); on && forward.size() <= kMembersMax; on = c.SeekForward(1))
      forward.push_back(c.Current());
  } catch (const CException& e) {
    Check(e.GetType() == 1);
    return;
  }
  if (forward.size() > kMembersMax) return;
  if (sound) Check(forward == once);
  // Backward from the end: the same members. The stream read forward whole,
  // so reading it back raises nothing.
  std::vector<v3::Tumbler> backward;
  for (bool on = c.SeekBackward(1); on; on = c.SeekBackward(1)) backward.push_back(c.Current());
  Check(backward.size() == forward.size());
  for (size_t i = 0; i < forward.size(); ++i) Check(backward[forward.size() - 1 - i] == forward[i]);
  // Seeks land on the members a list says; searches (in a stream whose
  // members rise, as a writer makes them) on the member searched for.
  bool rising = true;
  for (size_t i = 1; i < forward.size(); ++i)
    rising &= v3::CompareTumblers(forward[i - 1], forward[i]) < 0;
  for (size_t i = 0; i < forward.size(); i += 1 + forward.size() / 16) {
    Check(c.Seek(static_cast<uint32_t>(i)) && c.Current() == forward[i]);
    if (!rising) continue;
    const v3::Tumbler& t = forward[forward.size() - 1 - i];
    Check(c.Locate(t.data(), static_cast<unsigned>(t.size())) == 0 && c.Current() == t);
  }
  // Written again in order, the members read back alike.
  try {
    v3::SetWriter w;
    for (const v3::Tumbler& t : forward) w.Append(t);
    const std::vector<uint8_t>& again = w.Flush();
    Check(v3::ReadSet(again.data(), again.size(), kMembersMax) == forward);
  } catch (const CException& e) {
    // A stream may hold members out of order or past the largest value;
    // the writer refuses those.
    Check(e.GetType() == 1);
  }
}

// The bytes as a resource our coder writes, and as a list of 16-bit values
// our list writer writes: each reads back as it went in.
void Written(const uint8_t* data, size_t size) {
  v3::ResourceEncoder encoder;
  encoder.Write(data, size / 2);
  encoder.Write(data + size / 2, size - size / 2);
  const std::vector<uint8_t>& coded = encoder.Flush();
  Check(v3::ReadCompressedResource(coded.data(), coded.size(), size) ==
        std::vector<uint8_t>(data, data + size));
  std::vector<uint32_t> values;
  for (size_t i = 0; i + 1 < size; i += 2)
    values.push_back(static_cast<uint32_t>(data[i] | data[i + 1] << 8));
  v3::ListWriter list;
  for (uint32_t v : values) list.Write(v);
  const std::vector<uint8_t>& stored = list.Flush();
  Check(v3::ReadList(stored.data(), stored.size(), values.size()) == values);
}

}  // namespace

// The streaming reader over the same bytes: reading in pieces, skipping
// and rewinding give what one whole read gives, whatever the size says.
void Streamed(const uint8_t* data, size_t size, const std::vector<uint8_t>& whole) {
  v3::CompressedResourceReader reader(std::vector<uint8_t>(data, data + size), 1u << 16);
  std::vector<uint8_t> pieces;
  uint8_t piece[37];
  while (const size_t n = reader.Read(piece, sizeof piece))
    pieces.insert(pieces.end(), piece, piece + n);
  Check(pieces == whole);
  reader.Rewind();
  const uint64_t half = whole.size() / 2;
  Check(reader.Skip(half) == half);
  uint8_t b = 0;
  if (half < whole.size()) Check(reader.Read(&b, 1) == 1 && b == whole[half]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const std::vector<uint8_t> whole = v3::ReadCompressedResource(data, size, 1u << 16);
    if (whole.size() > (1u << 16)) std::abort();
    Streamed(data, size, whole);
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  try {
    if (v3::ReadList(data, size, 4096).size() > 4096) std::abort();
    v3::ListReader list(data, size);
    uint32_t v;
    for (int i = 0; i < 4096 && list.Next(&v); ++i) {
    }
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  Sets(data, size);
  Written(data, size);
  return 0;
}
