// The files of every published version, kept under `.sources/<version>/` to
// make the patches of later versions, and beside them a record
// (`.sources/<version>.record`) of each file's size and SHA-256 as published.
//
// A kept file is a reflink of the publisher's source where the file system
// makes them, a hard link where it does not, a copy where neither works
// (another volume, say). A hard link shares its file with the source
// folder, so a source rewritten in place changes the kept version with it:
// before a patch is made from a version, its kept files are checked against
// its record. A file with a link of its own whose size, times and inode are
// those recorded is taken at its word; every other one is read again.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "expapply/create/TreeScan.h"

namespace publish {

enum class KeptAs { kReflink, kHardLink, kCopy };

// What identifies a kept file's inode and content as lstat tells it.
struct FileStamp {
  uint64_t inode = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t links = 0;
  bool operator==(const FileStamp&) const = default;
};

struct KeptCounts {
  size_t reflinks = 0;
  size_t hardLinks = 0;
  size_t copies = 0;
};

// Fills the new folder `kept` with `source`'s folders, files and links.
// Returns an error text, empty on success.
std::string keepTree(const std::filesystem::path& source, const std::filesystem::path& kept, KeptCounts* counts);

// Writes the record of `kept`, whose files have the published `states` (by
// stored path). Returns an error text, empty on success.
std::string writeRecord(const std::filesystem::path& kept, const expapply::KnownStates& states,
                        const std::filesystem::path& record);

struct Record {
  struct File {
    expapply::FileState state;
    FileStamp stamp;
  };
  std::map<std::string, File> files;  // by stored path
};

// The record at `path`; none when there is none or it cannot be read
// (versions published before records were kept).
std::optional<Record> readRecord(const std::filesystem::path& path);

// The published states of the listed files the record can vouch for
// without reading them.
expapply::KnownStates trustedStates(const Record& record, const expapply::Tree& listed);

// The first kept file (stored path) whose digest is not the recorded one;
// empty when they all agree. Files the record does not list are new to the
// folder and count as changed too.
std::string changedFile(const Record& record, const expapply::Tree& hashed);

// How the kept file at `path` is now; none when it cannot be read.
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

// Makes `kept` a reflink, a hard link or a copy of `source`, in that order
// of preference; `reflinks` false skips the attempt (the volume has none).
// Returns how, or none (errno set) when not even a copy could be made.
std::optional<KeptAs> keepFile(const std::filesystem::path& source, const std::filesystem::path& kept,
                               bool reflinks);

}  // namespace publish
