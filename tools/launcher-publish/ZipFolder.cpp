/*
 * Turns a directory tree into a deflate zip, compressing on a task pool while the calling thread
 * reads files and writes the archive. FolderZip::list() records the entries that write() later
 * walks, so it has to succeed first. For each entry write() queues an open, any pieces and a close
 * on a ZipStream, which writes items strictly from the front of its queue. That order, not the
 * order in which pieces finish, decides the bytes of the zip. Since writing lags behind queuing,
 * an error returned while one entry is queued may concern an earlier one, and some errors appear
 * only in finish().
 */
#include "ZipFolder.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <future>
#include <optional>

#include "DeflatePiece.h"
#include "expapply/Sha256.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

// The zip format's "version made by": 3 in the high byte means Unix, so readers take the upper
// half of the external attributes as a file mode; 20 in the low byte is format version 2.0.
constexpr int kMadeByUnix = (3 << 8) | 20;
constexpr uint64_t kZip64Threshold = 0xffffffffULL;
constexpr int kLevel = Z_DEFAULT_COMPRESSION;
// Files are deflated in pieces of this size: large enough that the cuts cost
// nothing measurable, small enough to spread one large file over the pool.
constexpr size_t kPieceSize = size_t{1} << 20;
// Pieces read ahead of the writing, per thread of the pool.
constexpr size_t kPiecesPerThread = 4;

// Extended timestamp (0x5455) with the UTC modification time, next to the
// local DOS time that minizip readers use.
std::vector<char> timeExtra(int64_t mtime) {
  // Fields are little-endian: the id goes out as 0x55 0x54, then the length 5, the flag 1 for a
  // modification time alone, and the time. A time of 0x01020304 ends as 4, 3, 2, 1.
  const uint32_t t = static_cast<uint32_t>(mtime);
  return {0x55, 0x54, 5, 0, 1, static_cast<char>(t & 0xff), static_cast<char>((t >> 8) & 0xff),
          static_cast<char>((t >> 16) & 0xff), static_cast<char>((t >> 24) & 0xff)};
}

zip_fileinfo infoOf(uint32_t mode, int64_t mtime) {
  zip_fileinfo info{};
  struct tm local{};
  const time_t time = static_cast<time_t>(mtime);
  // DOS time carries no zone, so these fields depend on the time zone of the machine that makes
  // the zip.
  localtime_r(&time, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  // The Unix mode belongs in the upper 16 bits: a file of mode 0100644 (0x81a4) gives 0x81a40000.
  info.external_fa = static_cast<uLong>(mode & 0xffff) << 16;
  return info;
}

// Reads up to `size` bytes; fewer only at the end of the file.
bool readFully(int fd, char* buffer, size_t size, size_t* got) {
  *got = 0;
  // One read() may return less than asked before the end of the file. write() takes a short piece
  // for the last one, so the loop has to fill the buffer or reach the end.
  while (*got < size) {
    const ssize_t n = ::read(fd, buffer + *got, size - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

// The zip's content in the order it is written: an entry's start, its
// deflated pieces, its end. Pieces are made on the pool meanwhile.
class ZipStream {
 public:
  ZipStream(const fs::path& path, expapply::TaskPool& pool)
      : zip_(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)),
        pool_(pool),
        maxPieces_(kPiecesPerThread * pool.threads()) {}
  ~ZipStream() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  bool ok() const { return zip_ != nullptr; }

  std::string open(const std::string& name, uint32_t mode, int64_t mtime, uint64_t size) {
    Item item;
    item.kind = Item::kOpen;
    item.name = name;
    item.mode = mode;
    item.mtime = mtime;
    item.size = size;
    return push(std::move(item));
  }

  std::string piece(std::string history, std::string data, bool last) {
    Item item;
    item.kind = Item::kPiece;
    // The task owns its history and data, so the caller can read on meanwhile. The future keeps
    // the piece's place in the queue, however late the task ends.
    item.piece = pool_.submit(
        [history = std::move(history), data = std::move(data), last] {
          return deflatePiece(history, data, last, kLevel);
        },
        kPieceSize);
    ++pieces_;
    return push(std::move(item));
  }

  std::string close(uint64_t size, uLong crc) {
    Item item;
    item.kind = Item::kClose;
    item.size = size;
    item.crc = crc;
    return push(std::move(item));
  }

  // Writes what is queued and the central directory.
  std::string finish(const fs::path& path) {
    while (!queue_.empty())
      if (std::string error = writeFront(); !error.empty()) return error;
    const int code = zipClose(zip_, nullptr);
    // Cleared whatever zipClose returned, or the destructor would close the handle a second time.
    zip_ = nullptr;
    return code == ZIP_OK ? "" : "cannot finish " + path.string();
  }

 private:
  struct Item {
    enum Kind { kOpen, kPiece, kClose } kind;
    std::string name;
    uint32_t mode = 0;
    int64_t mtime = 0;
    uint64_t size = 0;
    uLong crc = 0;
    std::future<std::optional<std::string>> piece;
  };

  std::string push(Item item) {
    queue_.push_back(std::move(item));
    // Only pieces count, as they hold the file data; opens and closes in front of them are written
    // on the way. With 4 threads the limit is 16, so queuing a 17th piece writes from the front
    // until one piece is gone.
    while (pieces_ > maxPieces_)
      if (std::string error = writeFront(); !error.empty()) return error;
    return "";
  }

  std::string writeFront() {
    Item item = std::move(queue_.front());
    queue_.pop_front();
    switch (item.kind) {
      case Item::kOpen: {
        name_ = item.name;
        const zip_fileinfo info = infoOf(item.mode, item.mtime);
        const std::vector<char> extra = timeExtra(item.mtime);
        const bool folder = S_ISDIR(item.mode);
        // The 1 after the level selects raw mode: the data comes already deflated and minizip must
        // not compress it again. Zip64 is chosen from the listed size, because the local header
        // goes out before the data.
        if (zipOpenNewFileInZip4_64(zip_, item.name.c_str(), &info, extra.data(), static_cast<uInt>(extra.size()),
                                    extra.data(), static_cast<uInt>(extra.size()), nullptr, folder ? 0 : Z_DEFLATED,
                                    folder ? 0 : kLevel, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    kMadeByUnix, 0, item.size >= kZip64Threshold ? 1 : 0) != ZIP_OK)
          return "cannot add " + item.name;
        return "";
      }
      case Item::kPiece: {
        --pieces_;
        // Waits until the pool has made this piece, which holds the reading back when deflating is
        // slower.
        const std::optional<std::string> bytes = item.piece.get();
        if (!bytes) return "cannot deflate " + name_;
        if (zipWriteInFileInZip(zip_, bytes->data(), static_cast<unsigned>(bytes->size())) != ZIP_OK)
          return "cannot write " + name_;
        return "";
      }
      case Item::kClose:
        // In raw mode minizip sees only deflated bytes, so it must be given the uncompressed size
        // and CRC.
        if (zipCloseFileInZipRaw64(zip_, item.size, item.crc) != ZIP_OK) return "cannot finish " + name_;
        return "";
    }
    return "";
  }

  zipFile zip_;
  expapply::TaskPool& pool_;
  const size_t maxPieces_;
  std::deque<Item> queue_;
  size_t pieces_ = 0;  // in the queue
  std::string name_;   // of the entry being written
};

}  // namespace

std::string FolderZip::list(const fs::path& folder) {
  std::vector<fs::path> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    paths.push_back(it->path());
  if (error) return "cannot list " + folder.string() + ": " + error.message();
  entries_.clear();
  for (const fs::path& path : paths) {
    struct stat st{};
    // lstat, not stat, so that a link is stored as a link and not as what it points to.
    if (lstat(path.c_str(), &st) != 0) return "cannot read " + path.string();
    if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
      return "not a file, folder or link: " + path.string();
    Listed entry;
    entry.path = path;
    entry.name = path.lexically_relative(folder).generic_string();
    if (S_ISDIR(st.st_mode)) entry.name += '/';
    entry.mode = st.st_mode;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.mtime = st.st_mtime;
    entries_.push_back(std::move(entry));
  }
  // Generic order puts a folder right before its contents.
  std::sort(entries_.begin(), entries_.end(), [](const Listed& a, const Listed& b) {
    // Directory iteration has no fixed order; sorting makes the entry order repeatable. A folder's
    // path is a prefix of its contents' paths and therefore sorts before them.
    return a.path.generic_string() < b.path.generic_string();
  });
  return "";
}

uint64_t FolderZip::fileBytes() const {
  uint64_t bytes = 0;
  // Links and folders are left out because write() reports only the bytes of regular files to
  // onBytes.
  for (const Listed& entry : entries_)
    if (S_ISREG(entry.mode)) bytes += entry.size;
  return bytes;
}

std::string FolderZip::write(const fs::path& zipPath, expapply::TaskPool& pool,
                             const std::function<void(uint64_t)>& onBytes) {
  ZipStream zip(zipPath, pool);
  if (!zip.ok()) return "cannot create " + zipPath.string();
  states_.clear();
  std::string error;
  for (const Listed& entry : entries_) {
    error = zip.open(entry.name, entry.mode, entry.mtime, entry.size);
    if (!error.empty()) return error;
    if (S_ISDIR(entry.mode)) {
      error = zip.close(0, 0);
    } else if (S_ISLNK(entry.mode)) {
      std::string target(entry.size + 1, '\0');
      // readlink adds no terminator and returns the length, to which the buffer is then cut.
      const ssize_t length = readlink(entry.path.c_str(), target.data(), target.size());
      if (length < 0) return "cannot store link " + entry.path.string();
      target.resize(static_cast<size_t>(length));
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(target.data()), static_cast<uInt>(target.size()));
      error = zip.piece("", target, true);
      if (error.empty()) error = zip.close(target.size(), crc);
    } else {
      const int fd = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return "cannot read " + entry.path.string();
      expapply::Sha256 sha;
      uLong crc = crc32(0, nullptr, 0);
      uint64_t size = 0;
      std::string history;
      for (bool last = false; !last && error.empty();) {
        std::string data(kPieceSize, '\0');
        size_t got = 0;
        if (!readFully(fd, data.data(), data.size(), &got)) {
          error = "cannot read " + entry.path.string();
          break;
        }
        data.resize(got);
        // A short piece marks the end. A file of 2.5 MiB gives pieces of 1, 1 and 0.5 MiB; one of
        // exactly 1 MiB gives a full piece and an empty last one, and an empty file just the empty
        // last one.
        last = got < kPieceSize;
        sha.update(data.data(), data.size());
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        size += got;
        if (onBytes) onBytes(got);
        // The next piece may refer back to the end of this one, so the tail is copied before data
        // is moved away. The piece is full here, as a short one is the last.
        std::string next = last ? std::string() : data.substr(data.size() - kDeflateWindow);
        error = zip.piece(std::move(history), std::move(data), last);
        history = std::move(next);
      }
      ::close(fd);
      if (!error.empty()) return error;
      // Recorded once the file is read, before its pieces are all written, so states() counts only
      // after write() has returned an empty text.
      states_[entry.name] = {size, sha.final()};
      error = zip.close(size, crc);
    }
    if (!error.empty()) return error;
  }
  return zip.finish(zipPath);
}

}  // namespace publish
