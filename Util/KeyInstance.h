// One instance of T per key value (for example one version record per
// component). Keys are integral values below N; each instance is created on
// first use, constructed from the key, and lives until process exit.
// Thread-safe: creation of each slot happens once under std::call_once.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

namespace _Util {

template <typename Key, typename T, std::size_t N>
class TKeyInstance {
 public:
  // Returns null for a key outside 0..N-1.
  static T* instance(Key key) {
    const auto index = static_cast<std::size_t>(key);
    if (index >= N) return nullptr;
    Slots& slots = table();
    std::call_once(slots.once[index], [&] { slots.objects[index] = std::make_unique<T>(key); });
    return slots.objects[index].get();
  }

 private:
  struct Slots {
    std::array<std::once_flag, N> once;
    std::array<std::unique_ptr<T>, N> objects;
  };
  static Slots& table() {
    static Slots slots;
    return slots;
  }
};

}  // namespace _Util
