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

}  // namespace expapply
