// Pictures the window tests draw and capture: BMP files as the brands ship
// them, and xwd dumps of a window on an X server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

namespace testing_support {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

// Pixels row by row from the top.
class Picture {
 public:
  Picture() = default;
  Picture(int width, int height, Rgb fill = {})
      : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, fill) {}

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb& at(int x, int y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  const Rgb& at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Rgb> pixels_;
};

// An uncompressed 24-bit BMP with bottom-up rows.
bool writeBmp(const std::filesystem::path& path, const Picture& picture);
// The same kind of file; nothing for any other kind.
std::optional<Picture> readBmp(const std::filesystem::path& path);

// A ZPixmap dump of 32 bits a pixel with colour masks (what xwd writes for a
// 24-bit TrueColor or DirectColor screen); nothing for any other kind.
std::optional<Picture> readXwd(const std::filesystem::path& path);

}  // namespace testing_support
