// Helpers for the patch tests: folders described as a map from relative path
// to content (no content: a folder), written to and read back from disk, and
// patches crafted entry by entry for inputs the creator never makes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "expapply/Format.h"

namespace testing_support {

using FolderTree = std::map<std::string, std::optional<std::string>>;

// Writes every file and folder of `tree` below `root` (created if missing).
void writeTree(const std::filesystem::path& root, const FolderTree& tree);

// Everything below `root`: files with their content, folders without.
FolderTree readTree(const std::filesystem::path& root);

// Deterministic pseudo-random bytes.
std::string randomBytes(size_t size, uint32_t seed);

// A patch file from entries and their payloads (in entry order; entries
// without payload take none), with valid header and directory digest.
std::string craftPatch(std::vector<expapply::Entry> entries, const std::vector<std::string>& payloads);

// The size and SHA-256 of bytes.
expapply::FileState stateOf(const std::string& bytes);

void writeBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace testing_support
