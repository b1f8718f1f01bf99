// The form decoding of form.cpp as the program itself uses it, beside the C operations that
// include/leafpress/form.h offers to the store's other programs.
#pragma once

#include <cstddef>

namespace lp {

/// Decodes s in place as unescape_url does and returns the number of bytes it decoded to: a
/// "%00" (or any pair that decodes to 0) leaves a NUL byte among them, which the terminator
/// alone would hide.
size_t UnescapeUrlCounted(char* s);

}  // namespace lp
