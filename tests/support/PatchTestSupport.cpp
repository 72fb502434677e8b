#include "tests/support/PatchTestSupport.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace testing_support {

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeTree(const fs::path& root, const FolderTree& tree) {
  fs::create_directories(root);
  for (const auto& [path, content] : tree) {
    const fs::path target = root / path;
    if (!content) {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    writeBytes(target, *content);
  }
}

FolderTree readTree(const fs::path& root) {
  FolderTree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string path = item.path().lexically_relative(root).generic_string();
    if (item.is_directory()) {
      tree[path] = std::nullopt;
    } else {
      tree[path] = readFile(item.path());
    }
  }
  return tree;
}

std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

expapply::FileState stateOf(const std::string& bytes) {
  expapply::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return {bytes.size(), sha.final()};
}

std::string craftPatch(std::vector<expapply::Entry> entries, const std::vector<std::string>& payloads) {
  std::string body;
  size_t next = 0;
  for (expapply::Entry& entry : entries) {
    if (!expapply::hasAfter(entry.op) || entry.method == expapply::Method::kCopy) continue;
    entry.payloadSize = payloads.at(next).size();
    body += payloads.at(next++);
  }
  const std::string directory = expapply::encodeDirectory(entries);
  expapply::Header header;
  header.directoryOffset = expapply::kHeaderSize + body.size();
  header.directorySize = directory.size();
  header.patchSize = header.directoryOffset + directory.size();
  std::string patch = expapply::encodeHeaderPrefix(header);
  const expapply::Digest digest = expapply::indexDigest(patch, directory);
  patch.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return patch + body + directory;
}

}  // namespace testing_support
