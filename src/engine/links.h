// HTML tag and link-action rewriting: the link prefix handlers and the link
// rewriting of pages produced on demand.
#pragma once

#include <cstddef>

#include "engine/scanner.h"

/// One row of HTMLTagTable.
struct HTMLTagEntry {
  char tag[32];
  int tagLen;
  char code;
  char attr[35];
};
/// One row of LinkActionTable.
struct LinkActionEntry {
  char action[32];
  int len;
  char code;
};

extern const HTMLTagEntry HTMLTagTable[];
extern const int nHTMLTags;
extern const LinkActionEntry LinkActionTable[];
extern const int nLinkActionTableEntries;

/// Rewrites the link attribute of tag (row of HTMLTagTable) into out (size bytes). 0 unchanged, 1 found.
int ParseHTMLTag(const char* tag, char* out, int size, int row, const char* storePath, const char* htmlAlias);
/// A relative link value placed under the HTML root alias and the store path; an absolute one
/// copied. The output is cut at size - 1 characters and always terminated.
void ParseURL(const char* value, char* out, int size, const char* storePath, const char* htmlAlias);
/// Newly allocated value after the first '=' of text, or null.
char* GetTagAttrValue(const char* text);
/// The HTML tag table test: when a row applies, tag (in a buffer of size bytes) is replaced by
/// the ParseHTMLTag result and 1 is returned; otherwise 0 and tag is unchanged.
int HTMLTagTableTest(char* tag, int size, const char* storePath, const char* htmlAlias);

// Link prefix handlers: each writes the rewritten tag to out. prefix points at the
// prefix inside tag. 0 (DoStoreExitURL and DoStoreEnterURL: 1), or -1 when memory runs out.
int DoCategoryFileLink(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx);
int DoProductFileLink(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx);
int DoSSLSwitch(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx);
int DoNonSSLSwitch(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx);
int DoStoreExitURL(PageStream* out, const char* tag, const char* prefix, const char* cfgPath);
int DoStoreEnterURL(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx);
int DoSearchPageLink(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx);
int DoWaisLink(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx);
int DoTillvaneLink(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx);
/// The link prefix handler of name which (a HandlerName from kCategoryFile to kTillvane other
/// than the list names) on tag; 0 for any other name.
int RunLinkHandler(int which, PageStream* out, const char* tag, const char* prefix, const PageContext* ctx);
