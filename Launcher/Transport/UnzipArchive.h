// The minizip side of package extraction: opening an archive by native path
// through our own file functions, the owning handles of an open archive and
// of its open entry, and the names of minizip's result codes.
//
// Thread-safety: a handle has one owner and is used by one thread at a time;
// the functions keep no state.
#pragma once

#include <string>

#include <unzip.h>

#include "Util/NativeString.h"
#include "Util/SmartPtr.h"

namespace Launcher {

using _Util::NativeString;

struct _UnzCloseArchive {
  void operator()(unzFile archive) const { unzClose(archive); }
};

// An open archive; closed when the owner goes away.
class _Unzip : public _Util::_TSmartPtrEX<unzFile, _UnzCloseArchive> {
 public:
  using _Util::_TSmartPtrEX<unzFile, _UnzCloseArchive>::_TSmartPtrEX;
};

struct _UnzCloseEntry {
  void operator()(unzFile archive) const { unzCloseCurrentFile(archive); }
};

// Marks the archive's current entry as open; closes the entry when the owner
// goes away. Release it to close the entry yourself and see the result.
class _UnzipItem : public _Util::_TSmartPtrEX<unzFile, _UnzCloseEntry> {
 public:
  using _Util::_TSmartPtrEX<unzFile, _UnzCloseEntry>::_TSmartPtrEX;
};

// Opens an archive for reading with the 64-bit stdio file functions; the
// file is opened by native path, so any name the file system holds works.
// Empty on failure.
_Unzip openArchive(const NativeString& path);

// "UNZ_OK", "UNZ_ERRNO", ... for minizip's codes, "[<number>]" for others.
std::string unzErrorName(int code);

}  // namespace Launcher
