/*
 * Carries out the file operations with Win32 calls and turns their last error into ExaPatch codes.
 * Every path passes through systemPath before a call sees it, which makes long absolute paths
 * usable. Reading and mapping share openForReading. An OutputFile is created, then written or
 * reserved and mapped, and close() releases view, mapping and file in that order. The calls that
 * replace or remove entries take off a read-only attribute where it stands in the way, and
 * probeChange allows for that in its answer.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

#include "expapply/FileIO.h"
#include "expapply/expapply.h"

namespace expapply {

namespace {

// Paths of this many characters or more need the "\\?\" form, the limit of
// CreateDirectoryW (MAX_PATH - 12); that form also switches off the
// system's clean-up of '/', "." and "..", so it is done here.
constexpr size_t kLongPathThreshold = 248;
// The longest path the system takes in that form.
constexpr size_t kMaxSystemPath = 32767;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// An absolute drive path past the threshold as "\\?\X:\...", a network
// path as "\\?\UNC\server\share\..."; anything else as it is.
std::wstring systemPath(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  // Short paths go through unchanged, with the system's own clean-up still at work.
  if (text.size() < kLongPathThreshold) return text;
  std::wstring prefixed;
  size_t start = 0;
  size_t fixed = 0;
  // A long "C:/a/./b/../c" becomes "\\?\C:\a\c": the drive goes into the prefix, and scanning
  // starts after the separator that follows it.
  if (text.size() >= 3 && text[1] == L':' && isSeparator(text[2]) && iswalpha(text[0])) {
    prefixed = L"\\\\?\\" + text.substr(0, 2);
    start = 3;
  } else if (text.size() >= 3 && isSeparator(text[0]) && isSeparator(text[1]) && !isSeparator(text[2])) {
    // Paths that already start with "\\?\" or "\\.\" must not get a second prefix.
    if ((text[2] == L'?' || text[2] == L'.') && text.size() >= 4 && isSeparator(text[3])) return text;
    prefixed = L"\\\\?\\UNC";
    start = 2;
    // The first two components are the server and the share. They form the root, so ".." may not
    // remove them.
    fixed = 2;
  } else {
    // A relative path stays as it is, because the prefixed form is valid for absolute paths only.
    return text;
  }
  std::vector<std::wstring> components;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    const std::wstring component = text.substr(start, end - start);
    if (component == L"..") {
      // At the root ".." has no effect, as in normal path handling.
      if (components.size() > fixed) components.pop_back();
    } else if (!component.empty() && component != L".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  for (const std::wstring& component : components) prefixed += L'\\' + component;
  // A root needs its closing separator: "\\?\C:" names the volume and not its top folder.
  if (isSeparator(text.back()) || components.empty()) prefixed += L'\\';
  return prefixed;
}

// The class keeps handles as integers so that its header needs no windows.h. INVALID_HANDLE_VALUE
// is -1, which matches the value the class uses for a closed file.
HANDLE asHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

Code openFailure(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EXAPATCH_FILE_NOT_FOUND
                                                                        : EXAPATCH_OPEN_FAILED;
}

Code writeFailure(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? EXAPATCH_DISK_FULL : EXAPATCH_WRITE_FAILED;
}

// Others may read, rename or delete the file meanwhile, but not open it for writing, so its bytes
// hold still. Returns -1 with the reason in `code`, and `size` is set on success only.
intptr_t openForReading(const std::filesystem::path& path, Code* code, uint64_t* size) {
  HANDLE file = ::CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // The structure carries the position of this one read, so no separate seek is needed. The
    // 64-bit offset is split in two: 5 GiB gives OffsetHigh 1 and Offset 0x40000000.
    OVERLAPPED at = {};
    const uint64_t position = offset + *got;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    // ReadFile counts in 32 bits, so a larger request goes in pieces of at most 1 GiB instead of
    // being cut off by the cast.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - *got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(asHandle(handle_), out + *got, chunk, &n, &at)) {
      // With an explicit position, a read at the end fails with this error instead of returning
      // zero bytes.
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
  // An empty file cannot be mapped; it keeps a null data() and counts as success.
  if (code != EXAPATCH_SUCCESS || size_ == 0) return code;
  // In a 32-bit process a file of 4 GiB or more cannot fit the address space.
  if (size_ > SIZE_MAX) return EXAPATCH_OUT_OF_MEMORY;
  HANDLE mapping = ::CreateFileMappingW(asHandle(handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return EXAPATCH_OUT_OF_MEMORY;
  mapping_ = reinterpret_cast<intptr_t>(mapping);
  // A length of 0 maps the whole file. If this fails, the destructor still closes the two handles
  // stored before.
  data_ = static_cast<const uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  return data_ == nullptr ? EXAPATCH_OUT_OF_MEMORY : EXAPATCH_SUCCESS;
}

OutputFile::~OutputFile() { close(); }

Code OutputFile::create(const std::filesystem::path& path) {
  close();
  // Share mode 0 keeps every other open out until close(). Read access is asked for because a
  // PAGE_READWRITE mapping requires it.
  HANDLE file = ::CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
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
    // Success without progress is taken as a full disk, since the loop could not end otherwise.
    if (n == 0) return EXAPATCH_DISK_FULL;
    in += n;
    size -= n;
  }
  return EXAPATCH_SUCCESS;
}

// The write goes through the file's single position, which is then put at the end so that later
// calls to write() append again.
Code OutputFile::writeAt(uint64_t offset, const void* data, size_t size) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(asHandle(handle_), position, nullptr, FILE_BEGIN)) return EXAPATCH_SEEK_FAILED;
  const Code code = write(data, size);
  LARGE_INTEGER zero = {};
  ::SetFilePointerEx(asHandle(handle_), zero, nullptr, FILE_END);
  return code;
}

// SetEndOfFile cuts or extends the file at the current position, so the position is moved to
// `size` first. It goes back to 0 afterwards, where a following write() would start.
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
  // Stored before the view is made, so close() releases the mapping even when MapViewOfFile fails.
  mapping_ = reinterpret_cast<intptr_t>(mapping);
  view_ = static_cast<uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size)));
  if (view_ == nullptr) return EXAPATCH_OUT_OF_MEMORY;
  viewSize_ = size;
  *data = view_;
  return EXAPATCH_SUCCESS;
}

// Returns the first failure yet resets each member, so a second call, as from the destructor after
// an explicit close, does nothing and succeeds.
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

namespace {

// Mount points include folder junctions. Other reparse tags, such as that of deduplicated files,
// do not redirect the path and count as plain files or folders.
bool isLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

// True only when the attribute was set and is now off, so a caller repeats its failed operation
// just when something has changed.
bool clearReadOnly(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  const DWORD cleared = attributes & ~FILE_ATTRIBUTE_READONLY;
  // With read-only as the sole attribute nothing is left, and FILE_ATTRIBUTE_NORMAL is how the
  // system is told "no attributes".
  return ::SetFileAttributesW(path.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL) != 0;
}

// Backup semantics are required to open a folder at all, and the reparse flag opens a link itself
// and not its target. `code` is written on failure only.
bool openFor(const std::wstring& path, DWORD access, DWORD* code) {
  const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *code = ::GetLastError();
    return false;
  }
  ::CloseHandle(handle);
  return true;
}

}  // namespace

Code entryKind(const std::filesystem::path& path, EntryKind* kind, uint64_t* size) {
  const std::wstring system = systemPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(system.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return EXAPATCH_GET_ATTRIB_FAILED;
    *kind = EntryKind::kAbsent;
    return EXAPATCH_SUCCESS;
  }
  bool link = false;
  // The attributes only say that some reparse point is here; its tag comes from the directory
  // search, in dwReserved0.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAW found;
    const HANDLE search =
        ::FindFirstFileExW(system.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      ::FindClose(search);
      link = isLinkTag(found.dwReserved0);
    }
  }
  *kind = link ? EntryKind::kOther
               : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory : EntryKind::kFile;
  // The shift binds tighter than the OR: high 1 and low 5 give 4294967301.
  if (size != nullptr) *size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return EXAPATCH_SUCCESS;
}

bool createFolders(const std::filesystem::path& path) {
  EntryKind kind;
  if (entryKind(path, &kind, nullptr) == EXAPATCH_SUCCESS && kind == EntryKind::kDirectory) return true;
  // Goes up until a folder exists, then creates downwards on the way back. A bare root has no
  // relative part, which ends the recursion.
  if (path.has_relative_path() && path.parent_path() != path && !createFolders(path.parent_path())) return false;
  return ::CreateDirectoryW(systemPath(path).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

Code createFolder(const std::filesystem::path& path) {
  if (::CreateDirectoryW(systemPath(path).c_str(), nullptr)) return EXAPATCH_SUCCESS;
  const DWORD error = ::GetLastError();
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? Code{EXAPATCH_DISK_FULL}
                                                                      : Code{EXAPATCH_CANT_BUILD_TEMPFILE};
}

bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring target = systemPath(to);
  // The result is ignored: the target may be absent or not read-only, and the move reports any
  // real trouble. Replacing a read-only file would be refused.
  clearReadOnly(target);
  return ::MoveFileExW(systemPath(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
}

bool removeFile(const std::filesystem::path& path) {
  const std::wstring system = systemPath(path);
  if (::DeleteFileW(system.c_str())) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return true;
  // The second attempt is made only if access was denied and a read-only attribute has really been
  // taken off.
  return error == ERROR_ACCESS_DENIED && clearReadOnly(system) && ::DeleteFileW(system.c_str());
}

bool removeFolder(const std::filesystem::path& path, bool* notEmpty) {
  const std::wstring system = systemPath(path);
  if (::RemoveDirectoryW(system.c_str())) return true;
  DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED && clearReadOnly(system)) {
    if (::RemoveDirectoryW(system.c_str())) return true;
    // Read again so that `notEmpty` reflects the second attempt and not the earlier refusal.
    error = ::GetLastError();
  }
  *notEmpty = error == ERROR_DIR_NOT_EMPTY;
  return false;
}

// Works depth first, since a folder can be removed only once it is empty. Links are kOther here,
// so they are removed themselves and their targets are never entered.
void removeTree(const std::filesystem::path& path) {
  EntryKind kind;
  if (entryKind(path, &kind, nullptr) != EXAPATCH_SUCCESS || kind == EntryKind::kAbsent) return;
  if (kind == EntryKind::kDirectory) {
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileExW(systemPath(path / L"*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        // Following "." or ".." would recurse without end or climb out of the folder.
        if (name != L"." && name != L"..") removeTree(path / name);
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    bool notEmpty = false;
    removeFolder(path, &notEmpty);
    return;
  }
  // DeleteFileW refuses a link to a folder. RemoveDirectoryW takes away such a link and leaves the
  // target's content alone.
  if (!removeFile(path)) ::RemoveDirectoryW(systemPath(path).c_str());
}

void copyPermissions(const std::filesystem::path&, const std::filesystem::path&) {}

void addExecutePermission(const std::filesystem::path&) {}

// Opening with delete access and every sharing allowed is what a rename or a
// removal asks of the system first; a program that opened the file without
// sharing deletion makes it fail with a sharing violation.
uint32_t probeChange(const std::filesystem::path& path, uint32_t* systemError) {
  *systemError = 0;
  // The attributes are read before the trial open, because the read-only exception below depends
  // on them.
  const std::wstring system = systemPath(path);
  const DWORD attributes = ::GetFileAttributesW(system.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  DWORD code = ERROR_SUCCESS;
  if (openFor(system, DELETE, &code)) return 0;
  // A read-only entry may refuse delete access for that alone, and the
  // commit takes the attribute off: only another program's hold counts.
  if (code == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      openFor(system, GENERIC_READ, &code))
    return 0;
  *systemError = code;
  // Sharing and lock violations mean another program holds the entry; every other error is
  // reported as denied.
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? EXAPATCH_BLOCKED_IN_USE
                                                                         : EXAPATCH_BLOCKED_DENIED;
}

bool pathAcceptable(const std::filesystem::path& path) {
  // Measured after the conversion, because the prefix adds characters: four for a drive path.
  if (systemPath(path).size() >= kMaxSystemPath) return false;
  // The root is left out, as it is not a name. MAX_PATH is 260, so a component may have up to 255
  // characters.
  for (const std::filesystem::path& component : path.relative_path())
    if (component.native().size() > MAX_PATH - 5) return false;
  return true;
}

}  // namespace expapply
