// The committed skins, read the way the program embeds them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavrin::skin::testing {

inline std::string SkinPath(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "/skin%02d.tvskin", number);
  return std::string(TAVRIN_SKIN_DIR) + name;
}

// The bytes of skin `number` (1..33); empty if the file cannot be read.
inline std::vector<uint8_t> ReadSkin(int number) {
  std::ifstream in(SkinPath(number), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavrin::skin::testing
