#include "PackageCheck.h"

#include <optional>

#include "Launcher/Transport/Zip/UnzipArchive.h"

namespace publish {

std::string packageProblem(const std::filesystem::path& path) {
  const Launcher::_Unzip zip = Launcher::openArchive(path.native());
  unz_global_info64 global;
  if (!zip || unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return "not a zip archive: " + path.string();
  // One entry is reported, even if several have the problem.
  const std::optional<Launcher::UnreadableEntry> entry = Launcher::surveyDirectory(zip.get()).unreadable;
  if (!entry) return "";
  return path.string() + ": entry \"" + entry->name + "\" is compressed with " +
         Launcher::compressionMethodName(entry->method) + " (method " + std::to_string(entry->method) +
         "), which the launcher cannot read; make the package with Deflate or Stored";
}

}  // namespace publish
