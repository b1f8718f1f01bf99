// Owners of C resources: a stdio stream that is closed, and a malloc'ed block
// that is freed, when its owner goes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace util {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
/// A stream closed with fclose when the owner goes.
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
/// A string allocated with malloc, freed when the owner goes.
using OwnedText = std::unique_ptr<char, FreeDeleter>;

}  // namespace util
