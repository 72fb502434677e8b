/*
 * Keeps the files of a published version and later tells whether they still match what was
 * published. keepTree fills the folder, then writeRecord stores each file's size, digest and
 * stamp. Later readRecord loads that text, trustedStates picks the files whose stamp is unchanged,
 * and changedFile compares a hashed tree with the record. The record must be written after the
 * tree is kept, because the stamps are read from the kept files themselves.
 */
#include "KeptSources.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "Util/File.h"
#include "expapply/Paths.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

constexpr const char* kRecordHeader = "launcher-publish kept sources 1";

// Accepts lower-case digits only, so a record with upper-case hex is refused as unreadable.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The length is checked first, so the indexing below stays in range. The pair "a7" gives 10 * 16 +
// 7 = 167.
bool parseDigest(const std::string& hex, expapply::Digest* digest) {
  if (hex.size() != digest->size() * 2) return false;
  for (size_t i = 0; i < digest->size(); ++i) {
    const int high = hexValue(hex[2 * i]), low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

}  // namespace

std::string keepTree(const fs::path& source, const fs::path& kept, KeptCounts* counts) {
  std::error_code error;
  // create_directory also returns false for a folder that already exists, so such a folder is
  // refused rather than added to.
  if (!fs::create_directory(kept, source, error)) return "cannot create " + kept.string() + ": " + error.message();
  bool reflinks = true;
  for (auto it = fs::recursive_directory_iterator(source, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path target = kept / it->path().lexically_relative(source);
    // The entry itself is examined, not what it points to, so a link to a folder is recreated as a
    // link. The iterator yields a folder before its contents, so the parent of each target already
    // exists.
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (fs::is_directory(status)) {
      fs::create_directory(target, it->path(), error);
    } else if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), target, error);
    } else if (fs::is_regular_file(status)) {
      const std::optional<KeptAs> how = keepFile(it->path(), target, reflinks);
      if (!how) return "cannot keep " + it->path().string() + ": " + std::generic_category().message(errno);
      // One refused reflink means the volume makes none.
      reflinks = *how == KeptAs::kReflink;
      switch (*how) {
        case KeptAs::kReflink:
          ++counts->reflinks;
          break;
        case KeptAs::kHardLink:
          ++counts->hardLinks;
          break;
        case KeptAs::kCopy:
          ++counts->copies;
          break;
      }
    } else {
      return "not a file, folder or link: " + it->path().string();
    }
    if (error) return "cannot keep " + it->path().string() + ": " + error.message();
  }
  return error ? "cannot list " + source.string() + ": " + error.message() : "";
}

std::string writeRecord(const fs::path& kept, const expapply::KnownStates& states, const fs::path& record) {
  std::ostringstream text;
  text << kRecordHeader << '\n';
  for (const auto& [stored, state] : states) {
    // Such a name cannot be carried by a patch anyway: listing the version
    // for one refuses it.
    if (stored.find('\n') != std::string::npos) continue;
    const std::optional<FileStamp> stamp = stampOf(kept / expapply::toNativePath(stored));
    if (!stamp) return "cannot read " + (kept / expapply::toNativePath(stored)).string();
    // The name goes last because it may contain spaces, which the fields before it cannot.
    text << state.size << ' ' << expapply::toHex(state.sha).data() << ' ' << stamp->inode << ' ' << stamp->mtimeNs
         << ' ' << stamp->ctimeNs << ' ' << stamp->links << ' ' << stored << '\n';
  }
  std::string error;
  if (!_Util::writeFileAtomically(record.native(), text.str(), &error)) return error;
  return "";
}

std::optional<Record> readRecord(const fs::path& path) {
  // A missing file fails the first read and gives no record, as an unknown header does.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != kRecordHeader) return std::nullopt;
  Record record;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Record::File file;
    std::string hex, stored;
    fields >> file.state.size >> hex >> file.stamp.inode >> file.stamp.mtimeNs >> file.stamp.ctimeNs >>
        file.stamp.links;
    // Exactly one separator is taken before the name, so a name that starts with a space keeps it.
    // One malformed line discards the whole record.
    if (!fields || fields.get() != ' ' || !std::getline(fields, stored) || !parseDigest(hex, &file.state.sha))
      return std::nullopt;
    record.files[stored] = file;
  }
  return record;
}

expapply::KnownStates trustedStates(const Record& record, const expapply::Tree& listed) {
  expapply::KnownStates trusted;
  for (const auto& [stored, file] : listed.files) {
    const auto recorded = record.files.find(stored);
    if (recorded == record.files.end() || recorded->second.state.size != file.state.size) continue;
    // A file with more than one link may be written through another name.
    const std::optional<FileStamp> now = stampOf(file.native);
    if (now && now->links == 1 && *now == recorded->second.stamp) trusted[stored] = recorded->second.state;
  }
  return trusted;
}

std::string changedFile(const Record& record, const expapply::Tree& hashed) {
  for (const auto& [stored, file] : hashed.files) {
    const auto recorded = record.files.find(stored);
    if (recorded == record.files.end() || !(recorded->second.state == file.state)) return stored;
  }
  return "";
}

}  // namespace publish
