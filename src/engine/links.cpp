// Placeholder until the link rewriting lands: every prefix tag passes through unchanged.
#include "engine/links.h"

#include <cstring>

const HTMLTagEntry HTMLTagTable[] = {{"<IMG", 4, 'I', "SRC"}};
const int nHTMLTags = 0;
const LinkActionEntry LinkActionTable[] = {{"ADDTOCART#", 10, 'A'}};
const int nLinkActionTableEntries = 0;

static int PassThrough(PageStream* out, const char* tag) { return WriteOutput(out, tag, std::strlen(tag)); }

int ParseHTMLTag(const char* tag, char* out, int size, int, const char*) {
  std::strncpy(out, tag, static_cast<size_t>(size - 1));
  out[size - 1] = '\0';
  return 0;
}
void ParseURL(const char* value, char* out, int size, const char*) {
  std::strncpy(out, value, static_cast<size_t>(size - 1));
  out[size - 1] = '\0';
}
char* GetTagAttrValue(const char*) { return nullptr; }
int HTMLTagTableTest(char*, int, const char*) { return 0; }
int DoCategoryFileLink(PageStream* out, const char* tag, const char*, const PageContext*) { return PassThrough(out, tag); }
int DoProductFileLink(PageStream* out, const char* tag, const char*, const PageContext*) { return PassThrough(out, tag); }
int DoSSLSwitch(PageStream* out, const char* tag, const char*, const PageContext*) { return PassThrough(out, tag); }
int DoNonSSLSwitch(PageStream* out, const char* tag, const char*, const PageContext*) { return PassThrough(out, tag); }
int DoStoreExitURL(PageStream* out, const char* tag, const char*, const char*) { PassThrough(out, tag); return 1; }
int DoStoreEnterURL(PageStream* out, const char* tag, const char*, const char*, const char*) { PassThrough(out, tag); return 1; }
int DoSearchPageLink(PageStream* out, const char* tag, const char*, const PageContext*) { return PassThrough(out, tag); }
int DoWaisLink(PageStream* out, const char* tag, const char*, const PageContext*) { return PassThrough(out, tag); }
int DoTillvaneLink(PageStream* out, const char* tag, const char*, const PageContext*) { return PassThrough(out, tag); }
