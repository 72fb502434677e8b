#include "expapply/create/Create.h"

#include <future>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "expapply/FileIO.h"
#include "expapply/create/Compress.h"
#include "expapply/create/TreeScan.h"
#include "expapply/expapply.h"

namespace expapply {

namespace fs = std::filesystem;

namespace {

std::string_view bytesOf(const MappedFile& file) {
  return {reinterpret_cast<const char*>(file.data()), static_cast<size_t>(file.size())};
}

// The patch is written under this name and renamed when complete.
fs::path partialPath(const fs::path& patch) {
  fs::path partial = patch;
  partial += ".tmp";
  return partial;
}

std::string fileName(const std::string& stored) { return stored.substr(stored.rfind('/') + 1); }

struct Planned {
  Entry entry;
  fs::path source;  // the new file
  fs::path base;    // the old file it derives from, if any
};

Planned planned(Op op, const std::string& path) {
  Planned item;
  item.entry.op = op;
  item.entry.path = path;
  return item;
}

// The entries in apply order: new folders (parents first), files by path,
// removed folders (children first).
std::vector<Planned> plan(const Tree& oldTree, const Tree& newTree) {
  std::vector<Planned> ordered;
  for (const std::string& folder : newTree.folders) {
    if (!oldTree.folders.count(folder)) ordered.push_back(planned(Op::kAddDir, folder));
  }
  std::map<Digest, const std::string*> oldByContent;
  std::map<std::string, const std::string*> removedByName;
  for (const auto& [path, file] : oldTree.files) {
    oldByContent.emplace(file.state.sha, &path);
    if (!newTree.files.count(path)) removedByName.emplace(fileName(path), &path);
  }
  std::map<std::string, Planned> files;
  for (const auto& [path, file] : newTree.files) {
    Planned item = planned(Op::kAddFile, path);
    item.source = file.native;
    item.entry.after = file.state;
    item.entry.attributes = file.executable ? kAttributeExecutable : 0;
    const auto old = oldTree.files.find(path);
    const std::string* base = nullptr;
    if (old != oldTree.files.end()) {
      if (old->second.state == file.state) continue;
      item.entry.op = Op::kChangeFile;
      item.entry.before = old->second.state;
      base = &old->first;
    }
    if (const auto same = oldByContent.find(file.state.sha); same != oldByContent.end()) {
      base = same->second;
    } else if (const auto named = removedByName.find(fileName(path)); !base && named != removedByName.end()) {
      base = named->second;
    }
    if (base != nullptr) {
      item.entry.base = *base;
      item.entry.baseState = oldTree.files.at(*base).state;
      item.base = oldTree.files.at(*base).native;
    }
    files.emplace(path, std::move(item));
  }
  for (const auto& [path, file] : oldTree.files) {
    if (newTree.files.count(path)) continue;
    Planned item = planned(Op::kRemoveFile, path);
    item.entry.before = file.state;
    files.emplace(path, std::move(item));
  }
  for (auto& [path, item] : files) ordered.push_back(std::move(item));
  for (auto folder = oldTree.folders.rbegin(); folder != oldTree.folders.rend(); ++folder) {
    if (!newTree.folders.count(*folder)) ordered.push_back(planned(Op::kRemoveDir, *folder));
  }
  return ordered;
}

// The smallest payload for a new file, its method set in the entry. The
// candidates are computed side by side; they only read the two mappings.
std::optional<std::string> choosePayload(Planned& item, const CreateOptions& options, std::string* error) {
  Entry& entry = item.entry;
  MappedFile target, base;
  if (target.open(item.source) != EXAPATCH_SUCCESS) {
    *error = "cannot read " + item.source.string();
    return std::nullopt;
  }
  if (!item.base.empty() && entry.baseState == entry.after) {
    entry.method = Method::kCopy;
    return std::string();
  }
  const bool withBase = !item.base.empty() && target.size() > 0;
  if (withBase && base.open(item.base) != EXAPATCH_SUCCESS) {
    *error = "cannot read " + item.base.string();
    return std::nullopt;
  }
  const Method forced = withBase ? options.method : Method::kFull;
  const bool suffixArray = base.size() <= options.suffixArrayLimit;
  const int level = options.level;
  std::vector<std::pair<Method, std::future<std::optional<std::string>>>> candidates;
  const auto start = [&](Method method, auto compute) {
    candidates.emplace_back(method, std::async(std::launch::async, compute));
  };
  if (forced == Method::kNone || forced == Method::kFull)
    start(Method::kFull, [&] { return compressStream(bytesOf(target), level); });
  if (forced == Method::kZstdRef || (withBase && forced == Method::kNone))
    start(Method::kZstdRef, [&] { return compressWithPrefix(bytesOf(base), bytesOf(target), level); });
  if (forced == Method::kDelta || (withBase && forced == Method::kNone && suffixArray))
    start(Method::kDelta, [&] { return encodeDelta(bytesOf(base), bytesOf(target), level); });

  std::optional<std::string> best;
  for (auto& [method, future] : candidates) {
    std::optional<std::string> candidate = future.get();
    if (candidate && (!best || candidate->size() < best->size())) {
      best = std::move(candidate);
      entry.method = method;
    }
  }
  if (!best) *error = "cannot compress " + item.source.string();
  return best;
}

std::string writePatch(std::vector<Planned>& planned, const fs::path& path, const CreateOptions& options,
                       uint64_t* patchSize) {
  OutputFile out;
  if (out.create(path) != EXAPATCH_SUCCESS) return "cannot create " + path.string();
  const std::string placeholder(kHeaderSize, '\0');
  if (out.write(placeholder.data(), placeholder.size()) != EXAPATCH_SUCCESS) return "cannot write " + path.string();
  uint64_t offset = kHeaderSize;
  std::vector<Entry> entries;
  for (Planned& item : planned) {
    if (hasAfter(item.entry.op)) {
      std::string error;
      const std::optional<std::string> payload = choosePayload(item, options, &error);
      if (!payload) return error;
      if (out.write(payload->data(), payload->size()) != EXAPATCH_SUCCESS) return "cannot write " + path.string();
      item.entry.payloadSize = payload->size();
      item.entry.payloadOffset = offset;
      offset += payload->size();
    }
    if (options.onEntry) options.onEntry(item.entry);
    entries.push_back(item.entry);
  }
  const std::string directory = encodeDirectory(entries);
  if (out.write(directory.data(), directory.size()) != EXAPATCH_SUCCESS) return "cannot write " + path.string();
  Header header;
  header.directoryOffset = offset;
  header.directorySize = directory.size();
  header.patchSize = offset + directory.size();
  std::string bytes = encodeHeaderPrefix(header);
  const Digest digest = indexDigest(bytes, directory);
  bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  if (out.writeAt(0, bytes.data(), bytes.size()) != EXAPATCH_SUCCESS || out.close() != EXAPATCH_SUCCESS)
    return "cannot write " + path.string();
  *patchSize = header.patchSize;
  return {};
}

CreateResult create(const fs::path& oldDir, const fs::path& newDir, const fs::path& patch,
                    const CreateOptions& options) {
  CreateResult result;
  Tree oldTree, newTree;
  if ((result.error = scanTree(oldDir, &oldTree)).empty()) result.error = scanTree(newDir, &newTree);
  if (!result.error.empty()) return result;
  std::vector<Planned> planned = plan(oldTree, newTree);
  result.entries = planned.size();
  result.error = writePatch(planned, partialPath(patch), options, &result.patchSize);
  std::error_code error;
  if (result.error.empty()) {
    fs::rename(partialPath(patch), patch, error);
    if (error) result.error = "cannot rename to " + patch.string() + ": " + error.message();
  }
  if (!result.error.empty()) fs::remove(partialPath(patch), error);
  return result;
}

}  // namespace

CreateResult createPatch(const fs::path& oldDir, const fs::path& newDir, const fs::path& patch,
                         const CreateOptions& options) {
  try {
    return create(oldDir, newDir, patch, options);
  } catch (const std::bad_alloc&) {
    std::error_code error;
    fs::remove(partialPath(patch), error);
    CreateResult result;
    result.error = "out of memory";
    return result;
  }
}

}  // namespace expapply
