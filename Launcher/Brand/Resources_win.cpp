/*
 * Fetches a raw-data resource from the running executable by finding, loading and locking it in
 * turn.
 */
#include <windows.h>

#include "Launcher/Brand/Resources.h"

namespace Launcher {

std::string readResourceText(int id) {
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (found == nullptr) return {};
  const DWORD size = ::SizeofResource(nullptr, found);
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  if (size == 0 || loaded == nullptr) return {};
  const void* bytes = ::LockResource(loaded);
  // Resource data carries no terminator, so the copy relies on the size reported for it.
  std::string text = bytes != nullptr ? std::string(static_cast<const char*>(bytes), size) : std::string();
  ::FreeResource(loaded);
  return text;
}

}  // namespace Launcher
