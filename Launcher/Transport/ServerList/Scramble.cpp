#include "Launcher/Transport/ServerList/Scramble.h"

namespace Launcher {

std::string scramble(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += static_cast<char>(kScrambleConstant);
  out += '\x01';
  for (char c : text) out += static_cast<char>(static_cast<unsigned char>(c) ^ kScrambleConstant);
  return out;
}

std::string unscramble(std::string_view bytes) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != kScrambleConstant || bytes[1] != '\x01')
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() - 2);
  for (char c : bytes.substr(2)) out += static_cast<char>(static_cast<unsigned char>(c) ^ kScrambleConstant);
  return out;
}

}  // namespace Launcher
