/*
 * Compares two trees and writes the patch that leads from one to the other. plan makes the ordered
 * list of entries, PayloadWindow runs the encodings for those that need a payload, and PatchWriter
 * writes the results in list order, followed by the directory and the header. create joins these
 * steps and renames the finished file; createFromFolders lists and hashes both folders before it.
 * Both createPatch overloads go through onPool, which supplies the task pool and turns an
 * allocation failure into an error result.
 */
#include "expapply/create/Create.h"

#include <atomic>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "expapply/FileIO.h"
#include "expapply/create/PayloadChoice.h"
#include "expapply/expapply.h"

namespace expapply {

namespace fs = std::filesystem;

namespace {

// The patch is written under this name and renamed when complete.
fs::path partialPath(const fs::path& patch) {
  fs::path partial = patch;
  partial += ".tmp";
  return partial;
}

// Without a slash, rfind returns npos and adding 1 wraps to 0, so the whole string is the name.
std::string fileName(const std::string& stored) { return stored.substr(stored.rfind('/') + 1); }

struct Planned {
  Entry entry;
  fs::path source;  // the new file
  fs::path base;    // the old file it derives from, if any

  // A copy takes its bytes from the base file, so it stores none in the patch.
  bool needsPayload() const { return hasAfter(entry.op) && entry.method != Method::kCopy; }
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
  // Both maps point at path strings inside oldTree. emplace keeps the first path for a digest or
  // name, so later duplicates are ignored and the choice is repeatable.
  std::map<Digest, const std::string*> oldByContent;
  std::map<std::string, const std::string*> removedByName;
  for (const auto& [path, file] : oldTree.files) {
    oldByContent.emplace(file.state.sha, &path);
    if (!newTree.files.count(path)) removedByName.emplace(fileName(path), &path);
  }
  // Two loops fill this map, one with new and changed files and one with removed ones; its keys
  // bring them into a single order by path.
  std::map<std::string, Planned> files;
  for (const auto& [path, file] : newTree.files) {
    Planned item = planned(Op::kAddFile, path);
    item.source = file.native;
    item.entry.after = file.state;
    item.entry.attributes = file.executable ? kAttributeExecutable : 0;
    const auto old = oldTree.files.find(path);
    const std::string* base = nullptr;
    if (old != oldTree.files.end()) {
      // An unchanged file gets no entry.
      if (old->second.state == file.state) continue;
      item.entry.op = Op::kChangeFile;
      item.entry.before = old->second.state;
      base = &old->first;
    }
    // The base is, in this order, an old file with the same content, the old file at the same
    // path, or a removed file with the same name. If a/x.bin is gone and b/x.bin is new with other
    // content, a/x.bin serves as its base.
    if (const auto same = oldByContent.find(file.state.sha); same != oldByContent.end()) {
      base = same->second;
    } else if (const auto named = removedByName.find(fileName(path)); !base && named != removedByName.end()) {
      base = named->second;
    }
    if (base != nullptr) {
      item.entry.base = *base;
      item.entry.baseState = oldTree.files.at(*base).state;
      item.base = oldTree.files.at(*base).native;
      // Equal states mean the base already is the wanted file, as after a rename, so nothing needs
      // encoding.
      if (item.entry.baseState == item.entry.after) item.entry.method = Method::kCopy;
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
  // Folders go after the files, so a folder's removed files are gone before the folder itself.
  for (auto folder = oldTree.folders.rbegin(); folder != oldTree.folders.rend(); ++folder) {
    if (!newTree.folders.count(*folder)) ordered.push_back(planned(Op::kRemoveDir, *folder));
  }
  return ordered;
}

// The payloads in the making, in the directory's order. Whatever way the
// writing ends, the encodings still queued are skipped and the running ones
// waited for, since they use the settings and callbacks of this call.
class PayloadWindow {
 public:
  PayloadWindow(const CreateOptions& options, TaskPool& pool) : options_(options), pool_(pool) {
    settings_.level = options.level;
    settings_.suffixArrayLimit = options.suffixArrayLimit;
    settings_.method = options.method;
    settings_.cancel = &cancel_;
  }
  ~PayloadWindow() {
    cancel_ = true;
    for (std::future<Payload>& payload : payloads_) payload.wait();
  }
  // settings_.cancel points at this object's own flag, so a copied window would hand out the
  // address of another window's flag.
  PayloadWindow(const PayloadWindow&) = delete;
  PayloadWindow& operator=(const PayloadWindow&) = delete;

  bool empty() const { return payloads_.empty(); }
  // Whether `size` more bytes fit; a lone file always does.
  bool fits(uint64_t size) const { return payloads_.empty() || bytes_ + size <= options_.windowBytes; }

  void start(const Planned& item) {
    const uint64_t size = item.entry.after.size;
    // The callback below captures this reference, which names the function in the options and not
    // a local copy, so it stays valid after start returns.
    const std::function<void(uint64_t)>& onBytes = options_.onBytes;
    PayloadInput input;
    input.target = item.source;
    input.targetSize = size;
    input.base = item.base;
    input.baseSize = item.entry.baseState.size;
    payloads_.push_back(choosePayload(input, settings_, pool_, [size, &onBytes] {
      if (onBytes) onBytes(size);
    }));
    sizes_.push_back(size);
    bytes_ += size;
  }

  // The payload of the first file, once chosen.
  Payload take() {
    Payload payload = payloads_.front().get();
    payloads_.pop_front();
    bytes_ -= sizes_.front();
    sizes_.pop_front();
    return payload;
  }

 private:
  const CreateOptions& options_;
  TaskPool& pool_;
  PayloadSettings settings_;
  std::atomic<bool> cancel_{false};
  std::deque<std::future<Payload>> payloads_;
  // The new file's size for each payload, in the same order as payloads_.
  std::deque<uint64_t> sizes_;
  // The sum of sizes_, which counts new file bytes and not encoded ones.
  uint64_t bytes_ = 0;
};

// Writes one patch and is used once. Two positions move over the same list: encodings are started
// ahead, and written_ follows behind as their payloads are finished.
class PatchWriter {
 public:
  PatchWriter(std::vector<Planned>& planned, const CreateOptions& options, TaskPool& pool)
      : planned_(planned), options_(options), window_(options, pool) {}

  // Returns an error text, or an empty string on success; patchSize is set only on success.
  std::string write(const fs::path& path, uint64_t* patchSize) {
    if (out_.create(path) != EXAPATCH_SUCCESS) return "cannot create " + path.string();
    // Zeros hold the header's place, since the directory's offset, size and digest are known only
    // at the end.
    const std::string placeholder(kHeaderSize, '\0');
    if (out_.write(placeholder.data(), placeholder.size()) != EXAPATCH_SUCCESS) return "cannot write " + path.string();
    for (size_t start = 0; start < planned_.size(); ++start) {
      if (!planned_[start].needsPayload()) continue;
      // Makes room by writing from the front. With a 256 MiB window, 200 MiB under way and a 100
      // MiB file next, entries are written until at most 156 MiB remain. An empty window fits any
      // size, so the loop ends. While it is not empty, its first payload belongs to an entry
      // before start, so writing can't overtake starting.
      while (!window_.fits(planned_[start].entry.after.size)) {
        if (std::string error = writeNext(path); !error.empty()) return error;
      }
      window_.start(planned_[start]);
    }
    while (written_ < planned_.size()) {
      if (std::string error = writeNext(path); !error.empty()) return error;
    }
    const std::string directory = encodeDirectory(entries_);
    if (out_.write(directory.data(), directory.size()) != EXAPATCH_SUCCESS) return "cannot write " + path.string();
    Header header;
    // offset_ has now passed all payloads: two of 1000 and 500 bytes put the directory at
    // kHeaderSize + 1500.
    header.directoryOffset = offset_;
    header.directorySize = directory.size();
    header.patchSize = offset_ + directory.size();
    std::string bytes = encodeHeaderPrefix(header);
    // The digest takes in the header's prefix and the directory, so every header field must be set
    // before this; the digest itself is appended behind the prefix.
    const Digest digest = indexDigest(bytes, directory);
    bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    if (out_.writeAt(0, bytes.data(), bytes.size()) != EXAPATCH_SUCCESS || out_.close() != EXAPATCH_SUCCESS)
      return "cannot write " + path.string();
    *patchSize = header.patchSize;
    return {};
  }

 private:
  // Writes the first entry not written yet, waiting for its payload.
  std::string writeNext(const fs::path& path) {
    // Advances even if the write below fails, because an error ends the whole run and the entry is
    // not tried again.
    Planned& item = planned_[written_++];
    if (item.needsPayload()) {
      // take returns payloads in the order they were started, which is list order, so the front
      // one belongs to this item.
      const Payload payload = window_.take();
      if (!payload.error.empty()) return payload.error;
      if (out_.write(payload.bytes.data(), payload.bytes.size()) != EXAPATCH_SUCCESS)
        return "cannot write " + path.string();
      item.entry.method = payload.method;
      item.entry.payloadSize = payload.bytes.size();
    }
    if (hasAfter(item.entry.op)) {
      // Payloads are appended without gaps in this same order, so the running total is the real
      // position in the file.
      item.entry.payloadOffset = offset_;
      offset_ += item.entry.payloadSize;
    }
    if (options_.onEntry) options_.onEntry(item.entry);
    entries_.push_back(item.entry);
    return {};
  }

  std::vector<Planned>& planned_;
  const CreateOptions& options_;
  OutputFile out_;
  std::vector<Entry> entries_;
  size_t written_ = 0;
  uint64_t offset_ = kHeaderSize;
  // Last: it is destroyed first, so no encoding outlives what it reports to.
  PayloadWindow window_;
};

CreateResult create(const Tree& oldTree, const Tree& newTree, const fs::path& patch, const CreateOptions& options,
                    TaskPool& pool) {
  CreateResult result;
  std::vector<Planned> planned = plan(oldTree, newTree);
  result.entries = planned.size();
  if (options.onStage) {
    uint64_t total = 0;
    // Adds up the same sizes that PayloadWindow::start later passes to onBytes, so progress and
    // total use one measure.
    for (const Planned& item : planned)
      if (item.needsPayload()) total += item.entry.after.size;
    options.onStage("patching", total);
  }
  // The writer is a temporary, destroyed at the end of this statement. Its encodings have
  // therefore been waited for and its output file object is gone before the rename or removal
  // below.
  result.error = PatchWriter(planned, options, pool).write(partialPath(patch), &result.patchSize);
  std::error_code error;
  if (result.error.empty()) {
    fs::rename(partialPath(patch), patch, error);
    if (error) result.error = "cannot rename to " + patch.string() + ": " + error.message();
  }
  // Also reached when the rename failed. A failure to remove is ignored, as the result already
  // holds the first cause.
  if (!result.error.empty()) fs::remove(partialPath(patch), error);
  return result;
}

CreateResult createFromFolders(const fs::path& oldDir, const fs::path& newDir, const fs::path& patch,
                               const CreateOptions& options, TaskPool& pool) {
  CreateResult result;
  Tree oldTree, newTree;
  if ((result.error = listTree(oldDir, &oldTree)).empty()) result.error = listTree(newDir, &newTree);
  if (!result.error.empty()) return result;
  const KnownStates none;
  // Both folders form one stage, so the total covers the two hashTree calls that follow.
  if (options.onStage) options.onStage("hashing", bytesToHash(oldTree, none) + bytesToHash(newTree, none));
  if ((result.error = hashTree(&oldTree, none, pool, options.onBytes)).empty())
    result.error = hashTree(&newTree, none, pool, options.onBytes);
  if (!result.error.empty()) return result;
  return create(oldTree, newTree, patch, options, pool);
}

// Runs `make` on the options' pool, or on one of `jobs` threads made for it.
template <class Make>
CreateResult onPool(const fs::path& patch, const CreateOptions& options, Make make) {
  try {
    if (options.pool != nullptr) return make(*options.pool);
    TaskPool pool(options.jobs);
    return make(pool);
  } catch (const std::bad_alloc&) {
    // The exception skipped the clean-up in create, so a partial file may still be there.
    std::error_code error;
    fs::remove(partialPath(patch), error);
    CreateResult result;
    result.error = "out of memory";
    return result;
  }
}

}  // namespace

CreateResult createPatch(const fs::path& oldDir, const fs::path& newDir, const fs::path& patch,
                         const CreateOptions& options) {
  return onPool(patch, options,
                [&](TaskPool& pool) { return createFromFolders(oldDir, newDir, patch, options, pool); });
}

CreateResult createPatch(const Tree& oldTree, const Tree& newTree, const fs::path& patch,
                         const CreateOptions& options) {
  // Capturing by reference works because onPool calls the function before it returns.
  return onPool(patch, options, [&](TaskPool& pool) { return create(oldTree, newTree, patch, options, pool); });
}

}  // namespace expapply
