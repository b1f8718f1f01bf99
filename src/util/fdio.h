// Writing to a file descriptor without a stream.
#pragma once

#include <cstddef>

/// Writes all count bytes to fd, again after an interrupted write; false on the first failure.
bool WriteAll(int fd, const char* bytes, size_t count);
