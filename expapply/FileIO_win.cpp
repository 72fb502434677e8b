#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "expapply/FileIO.h"
#include "expapply/expapply.h"

namespace expapply {

namespace {

HANDLE asHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

Code openFailure(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EXAPATCH_FILE_NOT_FOUND
                                                                        : EXAPATCH_OPEN_FAILED;
}

Code writeFailure(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? EXAPATCH_DISK_FULL : EXAPATCH_WRITE_FAILED;
}

intptr_t openForReading(const std::filesystem::path& path, Code* code, uint64_t* size) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *code = openFailure(::GetLastError());
    return -1;
  }
  LARGE_INTEGER length;
  if (!::GetFileSizeEx(file, &length)) {
    ::CloseHandle(file);
    *code = EXAPATCH_OPEN_FAILED;
    return -1;
  }
  *size = static_cast<uint64_t>(length.QuadPart);
  *code = EXAPATCH_SUCCESS;
  return reinterpret_cast<intptr_t>(file);
}

}  // namespace

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (handle_ != -1) ::CloseHandle(asHandle(handle_));
  handle_ = -1;
}

Code InputFile::open(const std::filesystem::path& path) {
  close();
  Code code;
  handle_ = openForReading(path, &code, &size_);
  return code;
}

Code InputFile::readAt(uint64_t offset, void* buffer, size_t size, size_t* got) {
  *got = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*got < size) {
    OVERLAPPED at = {};
    const uint64_t position = offset + *got;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - *got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(asHandle(handle_), out + *got, chunk, &n, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return EXAPATCH_READ_FAILED;
    }
    if (n == 0) break;
    *got += n;
  }
  return EXAPATCH_SUCCESS;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  if (mapping_ != 0) ::CloseHandle(asHandle(mapping_));
  if (handle_ != -1) ::CloseHandle(asHandle(handle_));
}

Code MappedFile::open(const std::filesystem::path& path) {
  Code code;
  handle_ = openForReading(path, &code, &size_);
  if (code != EXAPATCH_SUCCESS || size_ == 0) return code;
  if (size_ > SIZE_MAX) return EXAPATCH_OUT_OF_MEMORY;
  HANDLE mapping = ::CreateFileMappingW(asHandle(handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return EXAPATCH_OUT_OF_MEMORY;
  mapping_ = reinterpret_cast<intptr_t>(mapping);
  data_ = static_cast<const uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  return data_ == nullptr ? EXAPATCH_OUT_OF_MEMORY : EXAPATCH_SUCCESS;
}

OutputFile::~OutputFile() { close(); }

Code OutputFile::create(const std::filesystem::path& path) {
  close();
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_DISK_FULL ? Code{EXAPATCH_DISK_FULL} : openFailure(error);
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  return EXAPATCH_SUCCESS;
}

Code OutputFile::write(const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(asHandle(handle_), in, chunk, &n, nullptr)) return writeFailure(::GetLastError());
    if (n == 0) return EXAPATCH_DISK_FULL;
    in += n;
    size -= n;
  }
  return EXAPATCH_SUCCESS;
}

Code OutputFile::writeAt(uint64_t offset, const void* data, size_t size) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(asHandle(handle_), position, nullptr, FILE_BEGIN)) return EXAPATCH_SEEK_FAILED;
  const Code code = write(data, size);
  LARGE_INTEGER zero = {};
  ::SetFilePointerEx(asHandle(handle_), zero, nullptr, FILE_END);
  return code;
}

Code OutputFile::reserve(uint64_t size) {
  LARGE_INTEGER length;
  length.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(asHandle(handle_), length, nullptr, FILE_BEGIN)) return EXAPATCH_SEEK_FAILED;
  if (!::SetEndOfFile(asHandle(handle_))) return writeFailure(::GetLastError());
  LARGE_INTEGER zero = {};
  ::SetFilePointerEx(asHandle(handle_), zero, nullptr, FILE_BEGIN);
  return EXAPATCH_SUCCESS;
}

Code OutputFile::map(uint64_t size, uint8_t** data) {
  if (size > SIZE_MAX) return EXAPATCH_OUT_OF_MEMORY;
  HANDLE mapping = ::CreateFileMappingW(asHandle(handle_), nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                        static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) return writeFailure(::GetLastError());
  mapping_ = reinterpret_cast<intptr_t>(mapping);
  view_ = static_cast<uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size)));
  if (view_ == nullptr) return EXAPATCH_OUT_OF_MEMORY;
  viewSize_ = size;
  *data = view_;
  return EXAPATCH_SUCCESS;
}

Code OutputFile::close() {
  Code code = EXAPATCH_SUCCESS;
  if (view_ != nullptr && !::UnmapViewOfFile(view_)) code = EXAPATCH_WRITE_FAILED;
  view_ = nullptr;
  if (mapping_ != 0) ::CloseHandle(asHandle(mapping_));
  mapping_ = 0;
  if (handle_ != -1 && !::CloseHandle(asHandle(handle_)) && code == EXAPATCH_SUCCESS) code = EXAPATCH_WRITE_FAILED;
  handle_ = -1;
  return code;
}

}  // namespace expapply
