// One process-wide instance of T, created on first use under the language's
// thread-safe static initialisation and destroyed at process exit.
#pragma once

namespace _Util {

template <typename T>
class TSingletone {
 public:
  static T& instance() {
    static T object;
    return object;
  }

  TSingletone(const TSingletone&) = delete;
  TSingletone& operator=(const TSingletone&) = delete;

 protected:
  TSingletone() = default;
  ~TSingletone() = default;
};

}  // namespace _Util
