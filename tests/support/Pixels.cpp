#include "tests/support/Pixels.h"

#include <array>
#include <bit>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace testing_support {

namespace {

uint32_t little32(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
  return value;
}

uint32_t big32(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
  return value;
}

uint16_t big16(const std::string& data, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(data[at]) << 8 | static_cast<unsigned char>(data[at + 1]));
}

// Where a channel of 8 bits sits in a pixel value; nothing for other masks.
std::optional<int> channelShift(uint32_t mask) {
  if (mask == 0) return std::nullopt;
  const int shift = std::countr_zero(mask);
  if (mask >> shift != 0xFF) return std::nullopt;
  return shift;
}

}  // namespace

bool writeBmp(const std::filesystem::path& path, const Picture& picture) {
  const int width = picture.width();
  const int height = picture.height();
  const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  std::string data(54 + row * height, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>(v >> (8 * i));
  };
  data[0] = 'B';
  data[1] = 'M';
  put32(2, static_cast<uint32_t>(data.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  data[26] = 1;
  data[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb& c = picture.at(x, y);
      const size_t at = 54 + (height - 1 - y) * row + x * 3;
      data[at] = static_cast<char>(c.b);
      data[at + 1] = static_cast<char>(c.g);
      data[at + 2] = static_cast<char>(c.r);
    }
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out.flush());
}

std::optional<Picture> readBmp(const std::filesystem::path& path) {
  const std::string data = readFile(path);
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return std::nullopt;
  const uint32_t offset = little32(data, 10);
  const int width = static_cast<int32_t>(little32(data, 18));
  const int rawHeight = static_cast<int32_t>(little32(data, 22));
  const bool bottomUp = rawHeight > 0;
  const int height = bottomUp ? rawHeight : -rawHeight;
  const uint32_t bitsAndPlanes = little32(data, 26);
  if (bitsAndPlanes != (24u << 16 | 1u) || little32(data, 30) != 0 || width < 1 || height < 1) return std::nullopt;
  const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  if (offset + row * height > data.size()) return std::nullopt;
  Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t at = offset + (bottomUp ? height - 1 - y : y) * row + x * 3;
      picture.at(x, y) = {static_cast<uint8_t>(data[at + 2]), static_cast<uint8_t>(data[at + 1]),
                          static_cast<uint8_t>(data[at])};
    }
  return picture;
}

std::optional<Picture> readXwd(const std::filesystem::path& path) {
  // The header: 25 big-endian 32-bit fields, then the window name.
  enum Field {
    XWD_HEADER_SIZE,
    XWD_FILE_VERSION,
    XWD_PIXMAP_FORMAT,
    XWD_PIXMAP_DEPTH,
    XWD_WIDTH,
    XWD_HEIGHT,
    XWD_X_OFFSET,
    XWD_BYTE_ORDER,
    XWD_BITMAP_UNIT,
    XWD_BITMAP_BIT_ORDER,
    XWD_BITMAP_PAD,
    XWD_BITS_PER_PIXEL,
    XWD_BYTES_PER_LINE,
    XWD_VISUAL_CLASS,
    XWD_RED_MASK,
    XWD_GREEN_MASK,
    XWD_BLUE_MASK,
    XWD_BITS_PER_RGB,
    XWD_COLORMAP_ENTRIES,
    XWD_NCOLORS,
    XWD_FIELD_COUNT = 25
  };
  constexpr uint32_t kZPixmap = 2, kTrueColor = 4, kDirectColor = 5;
  const std::string data = readFile(path);
  if (data.size() < XWD_FIELD_COUNT * 4) return std::nullopt;
  std::array<uint32_t, XWD_FIELD_COUNT> header{};
  for (size_t i = 0; i < header.size(); ++i) header[i] = big32(data, i * 4);
  const uint32_t visual = header[XWD_VISUAL_CLASS];
  if (header[XWD_FILE_VERSION] != 7 || header[XWD_PIXMAP_FORMAT] != kZPixmap || header[XWD_BITS_PER_PIXEL] != 32 ||
      (visual != kTrueColor && visual != kDirectColor))
    return std::nullopt;
  const uint32_t masks[3] = {header[XWD_RED_MASK], header[XWD_GREEN_MASK], header[XWD_BLUE_MASK]};
  int shifts[3];
  for (int c = 0; c < 3; ++c) {
    const std::optional<int> shift = channelShift(masks[c]);
    if (!shift) return std::nullopt;
    shifts[c] = *shift;
  }
  const int width = static_cast<int>(header[XWD_WIDTH]);
  const int height = static_cast<int>(header[XWD_HEIGHT]);
  const size_t colours = header[XWD_HEADER_SIZE];
  const size_t pixels = colours + static_cast<size_t>(header[XWD_NCOLORS]) * 12;
  const size_t stride = header[XWD_BYTES_PER_LINE];
  if (width < 1 || height < 1 || stride < static_cast<size_t>(width) * 4 || pixels + stride * height > data.size())
    return std::nullopt;

  // A DirectColor value indexes a colour map per channel; TrueColor is the value.
  std::array<std::array<uint8_t, 256>, 3> maps;
  for (auto& map : maps)
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  if (visual == kDirectColor)
    for (size_t i = 0; i < header[XWD_NCOLORS]; ++i) {
      const size_t at = colours + i * 12;
      const uint32_t pixel = big32(data, at);
      for (int c = 0; c < 3; ++c) maps[c][(pixel & masks[c]) >> shifts[c]] = big16(data, at + 4 + c * 2) >> 8;
    }

  const bool little = header[XWD_BYTE_ORDER] == 0;
  Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t at = pixels + y * stride + x * 4;
      const uint32_t value = little ? little32(data, at) : big32(data, at);
      uint8_t channel[3];
      for (int c = 0; c < 3; ++c) channel[c] = maps[c][(value & masks[c]) >> shifts[c]];
      picture.at(x, y) = {channel[0], channel[1], channel[2]};
    }
  return picture;
}

}  // namespace testing_support
