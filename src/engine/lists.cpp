// Placeholder until the list blocks land: a block body is not expanded.
#include "engine/lists.h"

int ProcessCatListBegin(PageStream*, PageStream*, const PageContext*, const char*, long) { return 0; }
int ProcessProdListBegin(PageStream*, PageStream*, const PageContext*, const char*, long) { return 0; }
void CreatePrevious(PageStream*, int, const char*, const char*, const char*, const char*, int) {}
void CreateNext(PageStream*, int, const char*, const char*, const char*, const char*, int) {}
void DynamicProdListHref(char* out, const char*, const char*, int) {
  if (out) out[0] = '\0';
}
