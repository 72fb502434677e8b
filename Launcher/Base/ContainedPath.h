// Where the entries of an archive land: an entry name joined to the folder
// being extracted into, and the checks that keep entries and link targets
// inside that folder. Names and link targets may use '/' or '\' as
// separators on every platform, as archives made on Windows do. The same
// rules hold for every other name a server hands the launcher that becomes a
// path (containedPath).
//
// Thread-safety: an ExtractionFolder belongs to one extraction on one thread.
// Its checks read the file system as it is at the time of the call, except
// for the folders on the way that it already found to be real folders: it
// remembers those until told that the extraction removed a folder or made a
// link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

// Whether an entry name ends with '/' or '\': by the zip format such an
// entry is a folder, whatever its attributes say.
bool isFolderName(const NativeString& name);

// `folder` (ending with a separator) followed by `name` with native
// separators, by the name alone: empty when the name is absolute, climbs out
// of the folder, or names the folder itself while `isFolder` is false. What
// lies on disk is not looked at (ExtractionFolder does).
NativeString namedDestination(const NativeString& folder, const NativeString& name, bool isFolder);

// The first symbolic link on the way from `folder` (ending with a separator)
// to `path` (which starts with it), not counting `path` itself; empty when
// there is none.
NativeString firstLinkOnTheWay(const NativeString& folder, const NativeString& path);

class ExtractionFolder {
 public:
  // `folder` exists and ends with a separator; it is resolved once,
  // following links.
  explicit ExtractionFolder(NativeString folder);

  // The folder followed by `name` with native separators. Empty when the
  // name is absolute, climbs out of the folder, names the folder itself
  // (only a folder entry may), or when links on disk lead the destination's
  // parent out of the folder. Links are resolved at the time of the call,
  // because earlier entries may have created some.
  NativeString destination(const NativeString& name, bool isFolder);

  // To be called when the extraction removes a folder or creates a link:
  // folders found real before may no longer be.
  void forgetFolders() { realFolders_.clear(); }

  // The text to store in a link at `destination`: `target` with native
  // separators and its "." and ".." folded away, so that what was checked is
  // what is written. Nothing when the target is absolute or would lead out
  // of the folder.
  std::optional<NativeString> linkTarget(const NativeString& destination, const NativeString& target) const;

 private:
  // Whether `path`, resolved through existing links, is the folder or lies
  // inside it.
  bool holds(const std::filesystem::path& path) const;

  NativeString folder_;
  std::filesystem::path resolved_;
  // Folders below folder_, without a trailing separator, found to be folders
  // and not links; a file is written beside them without a look at the way.
  std::unordered_set<NativeString> realFolders_;
};

// The one spelling of an entry name (UTF-8) that every spelling of the same
// destination shares, for telling whether a package or an index names one
// file twice: '/' and '\' as one '/', empty and "." segments dropped, ".."
// folded, ASCII letters in lower case. Case is folded on every platform: the
// launcher is a Windows program by origin and a package does not say which
// file system it lands on; on a folding one two such entries are one file.
// Other letters keep their case.
std::string entryKey(std::string_view name);

// `folder` (existing, ending with a separator) followed by the file name
// `name` under the rules of ExtractionFolder::destination; empty, with a log
// line, when the name would not stay inside the folder.
NativeString containedPath(const NativeString& folder, const NativeString& name);

}  // namespace Launcher
