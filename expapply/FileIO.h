// Files by native path for the patch library: positional reads, writes that
// tell a full disk apart from other failures, and read-only or writable
// mappings (mapped bytes are page cache, not heap). Every call answers with an
// ExaPatch code. Each object has one owner and is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace expapply {

using Code = uint32_t;

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // EXAPATCH_FILE_NOT_FOUND or EXAPATCH_OPEN_FAILED on failure.
  Code open(const std::filesystem::path& path);
  uint64_t size() const { return size_; }
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  Code readAt(uint64_t offset, void* buffer, size_t size, size_t* got);

 private:
  void close();
  intptr_t handle_ = -1;
  uint64_t size_ = 0;
};

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // An empty file maps to no bytes. EXAPATCH_OUT_OF_MEMORY when the address
  // space has no room for the file.
  Code open(const std::filesystem::path& path);
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
#ifdef _WIN32
  // The file and the mapping object behind the view live as long as it.
  intptr_t handle_ = -1;
  intptr_t mapping_ = 0;
#endif
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or truncates the file.
  Code create(const std::filesystem::path& path);
  // Appends all bytes; EXAPATCH_DISK_FULL when the volume has no room.
  Code write(const void* data, size_t size);
  // Writes at an absolute position (used to fill in a header last).
  Code writeAt(uint64_t offset, const void* data, size_t size);
  // Gives the file its final size with the blocks allocated, so that a full
  // disk shows up here and not as a fault while a mapping is written.
  Code reserve(uint64_t size);
  // A writable mapping of the first `size` bytes; call reserve first.
  Code map(uint64_t size, uint8_t** data);
  // Unmaps and closes; reports a failure the system deferred until now.
  Code close();

 private:
  intptr_t handle_ = -1;
  uint8_t* view_ = nullptr;
  uint64_t viewSize_ = 0;
#ifdef _WIN32
  intptr_t mapping_ = 0;
#endif
};

// Entries of the target folder by native path; symbolic links are never
// followed. Every path reaches the system in a form it takes at any length
// (on Windows the "\\?\" form past MAX_PATH - 12 characters).

enum class EntryKind { kAbsent, kFile, kDirectory, kOther };

// What stands at `path` (a link or a device is kOther); a file's size in
// `size`. EXAPATCH_GET_ATTRIB_FAILED when the system cannot tell.
Code entryKind(const std::filesystem::path& path, EntryKind* kind, uint64_t* size);
// Creates the folder and every missing one above it.
bool createFolders(const std::filesystem::path& path);
// Creates one folder where nothing stands; EXAPATCH_DISK_FULL or
// EXAPATCH_CANT_BUILD_TEMPFILE on failure.
Code createFolder(const std::filesystem::path& path);
// Renames `from` over `to` (copied where the rename would cross volumes),
// taking a read-only attribute of `to` off first.
bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file, read-only or not.
bool removeFile(const std::filesystem::path& path);
// Removes an empty folder; `notEmpty` tells a folder that still holds
// entries apart from other failures.
bool removeFolder(const std::filesystem::path& path, bool* notEmpty);
// Removes a folder and everything inside; best effort.
void removeTree(const std::filesystem::path& path);
// The permission bits of `from` onto `to`; the execute bits added to `path`.
// Windows files carry no permission bits: both do nothing there.
void copyPermissions(const std::filesystem::path& from, const std::filesystem::path& to);
void addExecutePermission(const std::filesystem::path& path);
// 0 when nothing is at `path` or the commit can replace or remove it now;
// otherwise an EXAPATCH_BLOCKED_ reason, with the system's code in
// `systemError`. A read-only attribute does not count: the commit takes it
// off.
uint32_t probeChange(const std::filesystem::path& path, uint32_t* systemError);
// Whether the system takes a path this long, with no name in it too long.
bool pathAcceptable(const std::filesystem::path& path);

}  // namespace expapply
