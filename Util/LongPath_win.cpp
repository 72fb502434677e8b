/*
 * Passes the path through withLongPathPrefix, which leaves short ones unchanged.
 */
#include "Util/LongPath.h"

namespace _Util {

NativeString longPathSafe(const NativeString& path) { return withLongPathPrefix(path); }

}  // namespace _Util
