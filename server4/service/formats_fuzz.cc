// Fuzz target of the stored style block: any bytes (cut or padded with zeros
// to the block's 262) are read back into the three format records. What
// comes back always passes the write check once its sizes are set (switches
// 0 or 1, at most 40 tab stops, a terminated font name), and writing it and
// reading it again gives the same records.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server4/service/formats.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Records {
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t block[kStyleBlockSize] = {};
  if (size > 0) std::memcpy(block, data, size < sizeof block ? size : sizeof block);
  Records r;
  std::memset(&r, 0, sizeof r);
  StyleBlockToFormats(block, r.style, r.para, r.chara);
  Check(r.para.tabCount <= SRV_PARA_TABSTOPS);
  Check(r.para.switch1 <= 1 && r.para.switch2 <= 1);
  for (uint8_t s : r.chara.switches) Check(s <= 1);
  Check(std::memchr(r.chara.font, 0, sizeof r.chara.font) != nullptr);
  Check(r.para.setting <= 0xFF && r.style.value1 <= 0xFF);

  r.style.size = SRV_STYLE_SIZE;
  r.para.size = SRV_PARA_SIZE;
  r.chara.size = SRV_CHARA_SIZE;
  uint8_t again[kStyleBlockSize];
  FormatsToStyleBlock(r.style, r.para, r.chara, again);
  Records back;
  std::memset(&back, 0, sizeof back);
  back.style.size = SRV_STYLE_SIZE;
  back.para.size = SRV_PARA_SIZE;
  back.chara.size = SRV_CHARA_SIZE;
  StyleBlockToFormats(again, back.style, back.para, back.chara);
  Check(std::memcmp(&back, &r, sizeof r) == 0);
  return 0;
}
