// The growable buffer and decimal rounding offered to the store's other programs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "leafpress/dynabuffer.h"

namespace {

// The capacity header in front of the data area.
constexpr size_t kHeader = sizeof(uint32_t);
constexpr uint32_t kGrain = 256;

unsigned char* BlockOf(const void* data) {
  return const_cast<unsigned char*>(static_cast<const unsigned char*>(data)) - kHeader;
}

uint32_t ReadCapacity(const void* data) {
  uint32_t capacity = 0;
  std::memcpy(&capacity, BlockOf(data), kHeader);
  return capacity;
}

// Prints value with the given decimals and reads the text back.
double Reprint(double value, int decimals, std::string* text) {
  int len = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  if (len < 0) return value;
  text->assign(static_cast<size_t>(len) + 1, '\0');
  std::snprintf(text->data(), text->size(), "%.*f", decimals, value);
  text->resize(static_cast<size_t>(len));
  return std::strtod(text->c_str(), nullptr);
}

}  // namespace

extern "C" {

void* DynaBuffer_alloc(void* buffer, unsigned int size) {
  uint32_t old = buffer == nullptr ? 0 : ReadCapacity(buffer);
  if (buffer != nullptr && old >= size) return buffer;
  // The next multiple of the grain above size; a size within the last grain of the
  // 32-bit range has no such capacity and counts as running out of memory.
  uint64_t wanted = (static_cast<uint64_t>(size) / kGrain + 1) * kGrain;
  void* block = nullptr;
  if (wanted <= UINT32_MAX)
    block =
        std::realloc(buffer == nullptr ? nullptr : BlockOf(buffer), kHeader + static_cast<size_t>(wanted));
  if (block == nullptr) {
    // The caller's pointer is given up either way; releasing it keeps it from leaking.
    if (buffer != nullptr) std::free(BlockOf(buffer));
    return nullptr;
  }
  uint32_t capacity = static_cast<uint32_t>(wanted);
  unsigned char* data = static_cast<unsigned char*>(block) + kHeader;
  std::memset(data + old, 0, capacity - old);
  std::memcpy(block, &capacity, kHeader);
  return data;
}

int DynaBuffer_free(void* buffer) {
  if (buffer != nullptr) std::free(BlockOf(buffer));
  return 0;
}

unsigned int DynaBuffer_size(const void* buffer) {
  return buffer == nullptr ? 0 : ReadCapacity(buffer);
}

double roundDouble(double value, int places) {
  if (places < 0) return value;
  if (places > 16) places = 16;
  std::string text;
  double wide = Reprint(value, places + 3, &text);
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, "000") == 0) return wide;
  return Reprint(wide, places, &text);
}

}  // extern "C"
