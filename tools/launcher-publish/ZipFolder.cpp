#include "ZipFolder.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace publish {
namespace {

constexpr int kMadeByUnix = (3 << 8) | 20;
constexpr uint64_t kZip64Threshold = 0xffffffffULL;

// Extended timestamp (0x5455) with the UTC modification time, next to the
// local DOS time that minizip readers use.
std::vector<char> timeExtra(time_t mtime) {
  const uint32_t t = static_cast<uint32_t>(mtime);
  return {0x55, 0x54, 5, 0, 1, static_cast<char>(t & 0xff), static_cast<char>((t >> 8) & 0xff),
          static_cast<char>((t >> 16) & 0xff), static_cast<char>((t >> 24) & 0xff)};
}

zip_fileinfo infoOf(const struct stat& st) {
  zip_fileinfo info{};
  struct tm local{};
  const time_t mtime = st.st_mtime;
  localtime_r(&mtime, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  info.external_fa = static_cast<uLong>(st.st_mode & 0xffff) << 16;
  return info;
}

class Archive {
 public:
  explicit Archive(const fs::path& path) : zip_(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {}
  ~Archive() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }
  bool ok() const { return zip_ != nullptr; }
  bool close() {
    const int code = zipClose(zip_, nullptr);
    zip_ = nullptr;
    return code == ZIP_OK;
  }

  std::string add(const std::string& name, const struct stat& st, const std::string& source, bool link) {
    const zip_fileinfo info = infoOf(st);
    const std::vector<char> extra = timeExtra(st.st_mtime);
    const bool directory = S_ISDIR(st.st_mode);
    const bool zip64 = !directory && static_cast<uint64_t>(st.st_size) >= kZip64Threshold;
    if (zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, extra.data(), static_cast<uInt>(extra.size()),
                                extra.data(), static_cast<uInt>(extra.size()), nullptr,
                                directory ? 0 : Z_DEFLATED, directory ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0,
                                zip64 ? 1 : 0) != ZIP_OK)
      return "cannot add " + name;
    std::string error;
    if (link) {
      std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
      const ssize_t length = readlink(source.c_str(), target.data(), target.size());
      if (length < 0 || zipWriteInFileInZip(zip_, target.data(), static_cast<unsigned>(length)) != ZIP_OK)
        error = "cannot store link " + source;
    } else if (!directory) {
      std::ifstream in(source, std::ios::binary);
      std::vector<char> buffer(1 << 20);
      while (error.empty() && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got > 0 && zipWriteInFileInZip(zip_, buffer.data(), static_cast<unsigned>(got)) != ZIP_OK)
          error = "cannot write " + name;
      }
      if (error.empty() && !in.eof()) error = "cannot read " + source;
    }
    if (zipCloseFileInZip(zip_) != ZIP_OK && error.empty()) error = "cannot finish " + name;
    return error;
  }

 private:
  zipFile zip_;
};

}  // namespace

std::string zipFolder(const fs::path& folder, const fs::path& zipPath) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    entries.push_back(it->path());
  if (error) return "cannot list " + folder.string() + ": " + error.message();
  // Generic order puts a folder right before its contents.
  std::sort(entries.begin(), entries.end(),
            [&](const fs::path& a, const fs::path& b) { return a.generic_string() < b.generic_string(); });

  Archive archive(zipPath);
  if (!archive.ok()) return "cannot create " + zipPath.string();
  for (const fs::path& entry : entries) {
    struct stat st{};
    if (lstat(entry.c_str(), &st) != 0) return "cannot read " + entry.string();
    const bool link = S_ISLNK(st.st_mode);
    if (!link && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
      return "not a file, folder or link: " + entry.string();
    std::string name = entry.lexically_relative(folder).generic_string();
    if (S_ISDIR(st.st_mode)) name += '/';
    const std::string failure = archive.add(name, st, entry.string(), link);
    if (!failure.empty()) return failure;
  }
  if (!archive.close()) return "cannot finish " + zipPath.string();
  return "";
}

}  // namespace publish
