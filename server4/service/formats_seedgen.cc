// Writes the seeds of the style-block fuzz target: the root level's block,
// a block with a value in every field and forty tab stops, and one cut
// short.
#include <cstring>
#include <vector>

#include "server4/service/formats.h"
#include "tools/seedfile.h"

namespace {

std::vector<uint8_t> Block(const tagCRPSTYLE& s, const tagCRPPARA& p, const tagCRPCHARA& c) {
  std::vector<uint8_t> block(kStyleBlockSize);
  FormatsToStyleBlock(s, p, c, block.data());
  return block;
}

}  // namespace

int main(int argc, char** argv) {
  return seeds::Main(argc, argv, [](seeds::CFolder& folder) {
    tagCRPSTYLE s;
    tagCRPPARA p;
    tagCRPCHARA c;
    RootLevelFormats(s, p, c);
    folder.Put("root-level", Block(s, p, c));
    s.value1 = 0xAB;
    s.value2 = 0x01020304;
    p.setting = 7;
    p.tabCount = SRV_PARA_TABSTOPS;
    for (unsigned i = 0; i < SRV_PARA_TABSTOPS; ++i) {
      p.tabs[i].position = static_cast<uint16_t>(360 * (i + 1));
      p.tabs[i].kind = static_cast<uint8_t>(i % 4);
    }
    p.value7 = 0xDEADBEEF;
    p.switch1 = p.switch2 = 1;
    for (uint8_t& sw : c.switches) sw = 1;
    std::strcpy(c.font, "A font name of thirty-one chars");
    const std::vector<uint8_t> full = Block(s, p, c);
    folder.Put("every-field", full);
    folder.Put("cut-short", std::vector<uint8_t>(full.begin(), full.begin() + 100));
    return true;
  });
}
