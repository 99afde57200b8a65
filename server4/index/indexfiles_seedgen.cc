// Writes the seed corpus of index_files_fuzz: what the index files' own
// writers make (set-ID entries of every form, term files with every section,
// handles, spill entries of every kind), each behind the selector byte that
// reads it back with the right reader, once from the buffer and once from
// the disk.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server4/index/indexfiles.h"
#include "server4/index/indexfiles_testutil.h"
#include "shared/exception.h"
#include "tools/seedfile.h"

namespace {

// Reset turns the file from writing to reading, so a maker has to finish its writes first. Reading
// single bytes until AtEnd gives the raw encoding, with nothing decoded.
template <typename File>
std::vector<uint8_t> Written(File* file) {
  file->Reset();
  std::vector<uint8_t> bytes;
  uint8_t byte;
  while (!file->AtEnd()) {
    file->ReadBytes(&byte, 1);
    bytes.push_back(byte);
  }
  return bytes;
}

std::vector<uint8_t> SetIDSeed() {
  CSetIDFile file;
  const uint32_t deep[] = {4, 3, 2, 1, 9};
  // Each round writes one record and six occurrences, so 20 rounds make 140 entries, past the
  // 50th, where the fuzz target goes back to its saved position. Words 1, 3, 9 and 2 cover the
  // next word, one skipped, several skipped and a step back.
  for (uint32_t v = 1; v <= 20; ++v) {
    file.WriteTumbler(&v, 1);
    file.WriteID(v, 1, true);
    file.WriteID(v + 1, 3, true);
    file.WriteID(v + 2, 9, true);
    file.WriteID(v + 3, 2, true);
    file.WriteID(v + 4, 0, true);
    file.WriteID(v + 5, 0, false);
  }
  file.WriteTumbler(deep, 2);
  file.WriteTumbler(deep, 5);
  // Adding 10 to this ordinal would pass 32 bits, so the short form for the next word cannot hold
  // it and the longer one is written.
  file.WriteID(0xFFFFFFF8u, 1, true);
  file.WriteEndOfPass();
  const uint32_t one = 1;
  file.WriteTumbler(&one, 1);
  file.WriteEndOfPass();
  return Written(&file);
}

std::vector<uint8_t> TermSeed() {
  CTermFile file;
  // The second id has word 2 set and word 3 above 127, which takes the long id form; the first id
  // takes the short one.
  const tagCRPID f1 = {{1, 0, 0, 0}}, f2 = {{2, 0, 3, 200}};
  const VHANDLE rs = {2, 1, 0}, fs = {3, 2, 0}, os = {4, 3, 0};
  file.WriteTerm("apple", 5, f1, 3, rs, fs, &os);
  file.WriteTerm("apply", 5, f1, 1, rs, fs, nullptr);
  file.WriteTerm("apply", 5, f2, 1, rs, fs, &os);
  file.WriteLong(-3, f1, 2, rs);
  file.WriteDouble(2.5, f2, 1, rs);
  file.WriteUser("\x01\x02\x03", 3, f2, 1, rs);
  file.WriteField(f2, rs);
  file.WriteLevel(f1, rs);
  return Written(&file);
}

std::vector<uint8_t> SpillSeed() {
  CSpillFile file;
  const tagCRPID field = {{5, 0, 0, 1}};
  const uint32_t r[] = {1, 2, 7};
  file.SpillRecord(r, 1);
  file.SpillTerm("word", 4, field, 1);
  file.SpillID(field, 5);
  file.SpillID(field, 6);
  file.SpillRecord(r + 1, 1);
  file.SpillLong(42, field);
  file.SpillDouble(field, -1.5);
  file.SpillUser("ab", 2, field);
  file.SpillRecord(r, 3);
  file.SpillTerm("word", 4, field, 0);
  return Written(&file);
}

std::vector<uint8_t> HandleSeed() {
  CVHandleFile file;
  for (uint32_t i = 0; i < 10; ++i) file.WriteHandle({i * 1000 + 2, static_cast<uint16_t>(i), 0}, i * 300);
  return Written(&file);
}

}  // namespace

int main(int argc, char** argv) {
  return seeds::Main(argc, argv, [](seeds::CFolder& folder) {
    indextest::StartFuzzOnce();
    try {
      const struct {
        const char* name;
        uint8_t reader;
        std::function<std::vector<uint8_t>()> make;
      } kinds[] = {
          {"setid", 0, SetIDSeed},
          {"term", 1, TermSeed},
          {"spill", 2, SpillSeed},
          {"handles", 3, HandleSeed},
      };
      for (const auto& k : kinds) {
        const std::vector<uint8_t> bytes = k.make();
        folder.Put(std::string(k.name) + "-buffer", k.reader, bytes);
        // Bit 4 makes the target flush the data to disk before reading, and bit 8 makes its set-ID
        // reader save and restore its position: reader 0 becomes 12, reader 3 becomes 15.
        folder.Put(std::string(k.name) + "-disk", static_cast<uint8_t>(k.reader | 4 | 8), bytes);
      }
    } catch (const CException& e) {
      std::fprintf(stderr, "%s\n", e.GetMessage());
      return false;
    }
    return true;
  });
}
