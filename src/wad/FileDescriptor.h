// The save's name for an owned open file.
#pragma once

#include "os/File.h"

namespace lumpweld {

using FileDescriptor = os::File;

}  // namespace lumpweld
