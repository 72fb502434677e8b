// A named lock shared by the processes of one user session, standing in for a
// named mutex whose only use is "does another holder exist". The holder keeps
// it until the object is destroyed or the process ends.
//
// Thread-safety: create is safe from any thread; an object belongs to one.
#pragma once

#include <memory>
#include <string>

#include "Util/NativeString.h"

namespace _Util {

class NamedMutex {
 public:
  virtual ~NamedMutex() = default;

  // Creates the named object. Returns null, with the reason in `failure`,
  // when it cannot be created at all; otherwise `alreadyExisted` tells
  // whether another holder has it.
  static std::unique_ptr<NamedMutex> create(const NativeString& name, bool& alreadyExisted, std::string& failure);
};

}  // namespace _Util
