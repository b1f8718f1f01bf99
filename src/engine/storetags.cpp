// Placeholder until the store-wide tags land: no comment is recognised.
#include "engine/storetags.h"

int FindStoreWideTag(const char*) { return 0; }
int DoStoreWideTag(int, PageStream*, PageStream*, const PageContext*, ScanInvocation*, const char*) { return 0; }
void CloseOpenTextBlock(PageStream*, ScanInvocation*) {}
int OutputCardtypeDropdown(PageStream*, const char*, const char*) { return 0; }
