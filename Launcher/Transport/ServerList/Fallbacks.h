// Ordered alternatives (server hosts) with one selected value. A host that
// answers stays current for the next request; once a request had to move past
// a host, the next one starts again from the top of the list.
//
// Thread-safety: none. Each list is used by one thread at a time; background
// loaders work on private copies (the type is copyable).
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace Launcher::URLConfig {

template <typename T>
class TFallbacks {
 public:
  virtual ~TFallbacks() = default;

  // Makes a known value current; `resetFirst` starts over from the top first.
  virtual void select(const T& value, bool resetFirst) {
    if (value == T() || !isKnown(value)) return;
    if (resetFirst) reset();
    if (value == current) return;
    if (current != T()) pending.push_front(current);
    current = value;
    pending.erase(std::remove(pending.begin(), pending.end(), value), pending.end());
  }

  // Appends a new, non-empty value; `selectIt` makes it current.
  virtual void add(const T& value, bool selectIt) {
    if (value != T() && !isKnown(value)) {
      known.push_back(value);
      pending.push_back(value);
    }
    if (selectIt) select(value, false);
  }

  // Moves to the next untried value; false when none is left.
  bool next() {
    while (!pending.empty()) {
      current = pending.front();
      pending.pop_front();
      if (current != T()) return true;
    }
    return false;
  }

  // Starts over from the first value, unless nothing beyond the current one
  // was consumed.
  void reset() {
    const size_t consumed = known.size() - pending.size();
    if ((consumed == 1 && current != T()) || (consumed == 0 && current == T())) return;
    pending.assign(known.begin(), known.end());
    current = T();
  }

  void clear() {
    known.clear();
    pending.clear();
    current = T();
  }

  bool isKnown(const T& value) const { return std::find(known.begin(), known.end(), value) != known.end(); }

  std::vector<T> known;
  std::deque<T> pending;
  T current{};
};

// Host base URLs; each entry has its placeholders expanded before it is
// considered.
class URLs : public TFallbacks<std::string> {
 public:
  void add(const std::string& value, bool selectIt) override;
};

}  // namespace Launcher::URLConfig
