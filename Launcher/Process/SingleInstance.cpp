#include "Launcher/Process/SingleInstance.h"

#include <chrono>
#include <thread>
#include <unordered_set>

#include "Util/Text.h"

namespace Launcher {

namespace {

const _Util::NativeString kInstanceMutexName = NSTR("fLauncher made by Qorvath and since 2015");

bool isRerunToken(const std::string& token) {
  static const std::unordered_set<std::string> tokens{"rerun", "lauhcher_rerun", "lauhcheraws_rerun"};
  return tokens.count(token) != 0;
}

}  // namespace

std::unique_ptr<_Util::NamedMutex> acquireInstanceMutex(const _Util::NativeChar* commandLine, std::string& failure) {
  bool existed = false;
  std::unique_ptr<_Util::NamedMutex> mutex = _Util::NamedMutex::create(kInstanceMutexName, existed, failure);
  if (mutex && existed) {
    mutex.reset();
    const std::string first = commandLine != nullptr ? _Util::toLowerAscii(_Util::toUtf8(commandLine)) : "";
    if (isRerunToken(first)) {
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start <= std::chrono::milliseconds(3000)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mutex = _Util::NamedMutex::create(kInstanceMutexName, existed, failure);
        if (!mutex || !existed) break;
        mutex.reset();
      }
    }
  }
  return mutex;
}

}  // namespace Launcher
