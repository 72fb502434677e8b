/*
 * Compares what stands at a path with up to two expected states, and looks for links among the
 * folders that lead to a stored path. checkFile asks for the kind and size first and reads the
 * content through hashFile only when a size fits. Its return code tells whether the check itself
 * worked, while the answer goes into `found`.
 */
#include "expapply/FileCheck.h"

#include <vector>

#include "expapply/FileIO.h"
#include "expapply/Paths.h"

namespace expapply {

namespace {

constexpr size_t kHashChunk = 256 * 1024;

Code hashFile(const std::filesystem::path& path, uint64_t size, Progress& progress, Digest* digest) {
  InputFile file;
  Code code = file.open(path);
  if (code != EXAPATCH_SUCCESS) return code;
  // The size was taken by path before the open, so a file that changed in between is refused here.
  if (file.size() != size) return EXAPATCH_READ_FAILED;
  Sha256 sha;
  std::vector<uint8_t> buffer(kHashChunk);
  for (uint64_t offset = 0; offset < size;) {
    size_t got = 0;
    code = file.readAt(offset, buffer.data(), buffer.size(), &got);
    if (code != EXAPATCH_SUCCESS) return code;
    // No bytes before the expected end means the file shrank while being read; without this the
    // loop would never finish.
    if (got == 0) return EXAPATCH_READ_FAILED;
    sha.update(buffer.data(), got);
    offset += got;
    if ((code = progress.advance(got)) != EXAPATCH_SUCCESS) return code;
  }
  *digest = sha.final();
  return EXAPATCH_SUCCESS;
}

}  // namespace

Code checkFile(const std::filesystem::path& path, const FileState* first, const FileState* second, Progress& progress,
               Found* found) {
  EntryKind kind;
  uint64_t size = 0;
  if (entryKind(path, &kind, &size) != EXAPATCH_SUCCESS) return EXAPATCH_GET_ATTRIB_FAILED;
  switch (kind) {
    case EntryKind::kAbsent:
      *found = Found::kAbsent;
      return EXAPATCH_SUCCESS;
    case EntryKind::kDirectory:
      *found = Found::kDirectory;
      return EXAPATCH_SUCCESS;
    case EntryKind::kOther:
      *found = Found::kOther;
      return EXAPATCH_SUCCESS;
    case EntryKind::kFile:
      break;
  }
  *found = Found::kDiffers;
  const bool firstFits = first != nullptr && first->size == size;
  const bool secondFits = second != nullptr && second->size == size;
  if (!firstFits && !secondFits) return EXAPATCH_SUCCESS;
  Digest digest;
  const Code code = hashFile(path, size, progress, &digest);
  if (code != EXAPATCH_SUCCESS) return code;
  // The first state wins when both describe the same content.
  if (firstFits && digest == first->sha) {
    *found = Found::kFirst;
  } else if (secondFits && digest == second->sha) {
    *found = Found::kSecond;
  }
  return EXAPATCH_SUCCESS;
}

// Checks the folders only, not the last name: for "a/b/c.txt" it looks at root/a and root/a/b.
Code checkNoLinkOnTheWay(const std::filesystem::path& root, std::string_view stored) {
  std::filesystem::path folder = root;
  size_t start = 0;
  for (size_t slash = stored.find('/'); slash != std::string_view::npos; slash = stored.find('/', start)) {
    folder /= toNativePath(stored.substr(start, slash - start));
    start = slash + 1;
    EntryKind kind;
    if (entryKind(folder, &kind, nullptr) != EXAPATCH_SUCCESS) return EXAPATCH_GET_ATTRIB_FAILED;
    if (kind == EntryKind::kOther) return EXAPATCH_INVALID_FILE_LIST;
    // Nothing can stand below a missing folder, so the rest needs no check.
    if (kind == EntryKind::kAbsent) break;
  }
  return EXAPATCH_SUCCESS;
}

}  // namespace expapply
