#include <errno.h>
#include <sys/random.h>
#include <sys/statvfs.h>

#include "Launcher/Diagnostics/Identity.h"
#include "Util/Format.h"

namespace Launcher {

// A random (version 4) UUID from the kernel's random source, in RFC 4122 byte
// order.
bool createUUIDBytes(std::array<uint8_t, 16>& bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return true;
}

std::string newUUIDText() {
  std::array<uint8_t, 16> b{};
  if (!createUUIDBytes(b)) return {};
  return _Util::formatString("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                             b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// The root file system's id stands in for the system volume's serial.
std::optional<uint32_t> systemVolumeSerial() {
  struct statvfs info;
  if (::statvfs("/", &info) != 0) return std::nullopt;
  return static_cast<uint32_t>(info.f_fsid & 0xFFFFFFFFu);
}

}  // namespace Launcher
