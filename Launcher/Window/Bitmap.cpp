#include "Launcher/Window/Bitmap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Util/File.h"

namespace Launcher {

namespace {

int32_t readLittle32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool readBitmapSize(const _Util::NativeString& path, int& width, int& height) {
  std::FILE* file = _Util::openFile(path, "rb");
  if (file == nullptr) return false;
  unsigned char header[26] = {};
  const size_t read = std::fread(header, 1, sizeof(header), file);
  std::fclose(file);
  if (read != sizeof(header) || header[0] != 'B' || header[1] != 'M') return false;
  // BITMAPINFOHEADER and later: 32-bit sizes; a negative height is top-down.
  if (readLittle32(header + 14) < 40) return false;
  const int32_t w = readLittle32(header + 18);
  const int32_t h = std::abs(readLittle32(header + 22));
  if (w < 1 || h < 1) return false;
  width = w;
  height = h;
  return true;
}

}  // namespace Launcher
