// libFuzzer target for the ".cache" record beside a downloaded file: any
// bytes give a record, and a record read back from its own serialisation is
// the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Launcher/Transport/Download/CachedDownload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Launcher::CacheRecord record =
      Launcher::parseCacheRecord(std::string_view(reinterpret_cast<const char*>(data), size));
  const Launcher::CacheRecord again = Launcher::parseCacheRecord(Launcher::serializeCacheRecord(record));
  if (again.modified != record.modified || again.urlPath != record.urlPath) __builtin_trap();
  return 0;
}
