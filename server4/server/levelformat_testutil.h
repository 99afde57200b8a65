// The format records a test or benchmark hands to SRV_ADDLEVEL: every
// attribute given, plain style and paragraph, characters in one font.
#pragma once

#include <cstring>

#include "absrv4sb.h"

namespace hosttest {

struct LevelFormat {
  explicit LevelFormat(const char* font) {
    style.size = SRV_STYLE_SIZE;
    para.size = SRV_PARA_SIZE;
    para.mask = SRV_ALL_ATTRIBUTES;
    chara.size = SRV_CHARA_SIZE;
    chara.mask = SRV_ALL_ATTRIBUTES;
    std::strncpy(chara.font, font, sizeof chara.font - 1);
  }
  tagCRPSTYLE style{};
  tagCRPPARA para{};
  tagCRPCHARA chara{};
};

}  // namespace hosttest
