// Fuzz entry point for the attribute file reader: loads the input as an
// attribute file, walks every look-up over it and writes the pool back out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "attributes/attrdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (in == nullptr) return 0;
  AttrPool* pool = AD_ReadAttributePool("fuzz.adb", in);
  fclose(in);
  if (pool == nullptr) return 0;

  for (AttrEntry* e = pool->attributes; e != nullptr; e = e->next) {
    AD_GetAttributeType(pool, e->index);
    free(AD_GetAttributeLabel(pool, e->index));
    for (int pos = 1; pos < 64 && AD_GetAttributeValuePTR(pool, e->index, pos) != nullptr; ++pos) {
      free(AD_GetAttributeValue(pool, e->index, pos));
    }
  }
  for (char* label = AD_GetNextAttributeLabel(pool); label != nullptr;
       label = AD_GetNextAttributeLabel(nullptr)) {
    free(label);
  }
  AD_AddAttributeLabel(pool, "fuzz", 1);

  char* text = nullptr;
  size_t textSize = 0;
  FILE* out = open_memstream(&text, &textSize);
  if (out != nullptr) {
    AD_WriteAttributePool(pool, out);
    fclose(out);
  }
  free(text);
  // Unmodified so that the shut-down writes no file.
  pool->modified = 0;
  AD_ShutdownAttributePool(pool);
  return 0;
}
