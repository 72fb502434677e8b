#include <windows.h>

#include <string>

#include "Util/NamedMutex.h"

namespace _Util {

namespace {

// A kernel mutex object; it exists as long as any process holds a handle,
// so only its existence matters, never its ownership.
class KernelMutex : public NamedMutex {
 public:
  explicit KernelMutex(HANDLE handle) : handle_(handle) {}
  ~KernelMutex() override { ::CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::create(const NativeString& name, bool& alreadyExisted, std::string& failure) {
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = ::GetLastError();
  alreadyExisted = error == ERROR_ALREADY_EXISTS;
  if (handle == nullptr) {
    failure = "CreateMutexW failed with " + std::to_string(error);
    return nullptr;
  }
  return std::make_unique<KernelMutex>(handle);
}

}  // namespace _Util
