// Small helpers shared by the config sources: stream ownership and copies into
// fixed-size destinations.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/owned.h"

namespace cfgutil {

using util::FileCloser;
using util::FilePtr;

}  // namespace cfgutil
