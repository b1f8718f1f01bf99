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

/// Copies at most size - 1 bytes of src into dst and terminates it; nothing when size < 1.
inline void CopyCut(std::string_view src, char* dst, int size) {
  if (dst == nullptr || size < 1) return;
  size_t n = src.size() < static_cast<size_t>(size - 1) ? src.size() : static_cast<size_t>(size - 1);
  if (n > 0) memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace cfgutil
