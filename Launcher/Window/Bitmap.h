// Reading the size of a Windows bitmap file without decoding it. Stateless.
#pragma once

#include "Util/NativeString.h"

namespace Launcher {

// Width and height of a BMP file; false when the file is no readable bitmap
// or either side is below 1.
bool readBitmapSize(const _Util::NativeString& path, int& width, int& height);

}  // namespace Launcher
