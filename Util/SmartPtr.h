// Owning handle types for C-style resources (zip handles, cipher contexts,
// patch streams, registry keys). Not thread-safe; each handle has one owner.
#pragma once

#include <utility>

namespace _Util {

// A handle value of type T released by the function object N when the owner
// goes away or is reset. `invalid` is the value that means "no handle".
template <typename T, typename N>
class _TSmartPtrEX {
 public:
  _TSmartPtrEX() = default;
  explicit _TSmartPtrEX(T value) : value_(value) {}
  _TSmartPtrEX(T value, T invalid) : value_(value), invalid_(invalid) {}
  virtual ~_TSmartPtrEX() { reset(); }

  _TSmartPtrEX(const _TSmartPtrEX&) = delete;
  _TSmartPtrEX& operator=(const _TSmartPtrEX&) = delete;
  _TSmartPtrEX(_TSmartPtrEX&& other) noexcept
      : value_(std::exchange(other.value_, other.invalid_)), invalid_(other.invalid_) {}
  _TSmartPtrEX& operator=(_TSmartPtrEX&& other) noexcept {
    if (this != &other) {
      reset();
      invalid_ = other.invalid_;
      value_ = std::exchange(other.value_, other.invalid_);
    }
    return *this;
  }

  virtual void reset(T value) {
    if (value_ != invalid_) N()(value_);
    value_ = value;
  }
  void reset() { reset(invalid_); }
  T release() { return std::exchange(value_, invalid_); }

  T get() const { return value_; }
  bool valid() const { return value_ != invalid_; }
  explicit operator bool() const { return valid(); }

 private:
  T value_{};
  T invalid_{};
};

// Pointer handle released with `delete`.
template <typename T>
struct _DeleteObject {
  void operator()(T* p) const { delete p; }
};

template <typename T>
class _TSmartPtr : public _TSmartPtrEX<T*, _DeleteObject<T>> {
 public:
  using _TSmartPtrEX<T*, _DeleteObject<T>>::_TSmartPtrEX;
  T* operator->() const { return this->get(); }
  T& operator*() const { return *this->get(); }
};

// Interface pointer released through its own Release().
template <typename I>
struct _ReleaseInterface {
  void operator()(I* p) const { p->Release(); }
};

template <typename I>
class TSmartPtr : public _TSmartPtrEX<I*, _ReleaseInterface<I>> {
 public:
  using _TSmartPtrEX<I*, _ReleaseInterface<I>>::_TSmartPtrEX;
  I* operator->() const { return this->get(); }
};

// A handle value with a separate validity flag, for handle types where every
// value is legal (for example integer file descriptors where 0 is valid).
template <typename T, typename N>
class _TSmartVar {
 public:
  _TSmartVar() = default;
  explicit _TSmartVar(T value) : value_(value), valid_(true) {}
  ~_TSmartVar() { reset(); }

  _TSmartVar(const _TSmartVar&) = delete;
  _TSmartVar& operator=(const _TSmartVar&) = delete;

  void reset() {
    if (valid_) N()(value_);
    valid_ = false;
  }
  void reset(T value) {
    reset();
    value_ = value;
    valid_ = true;
  }

  T get() const { return value_; }
  bool valid() const { return valid_; }

 private:
  T value_{};
  bool valid_ = false;
};

}  // namespace _Util
