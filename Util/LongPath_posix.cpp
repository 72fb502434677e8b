/*
 * Returns a copy of the path unchanged, whatever its length.
 */
#include "Util/LongPath.h"

namespace _Util {

NativeString longPathSafe(const NativeString& path) { return path; }

}  // namespace _Util
