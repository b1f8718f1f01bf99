// The run settings: process-wide values filled at start-up from the command
// line and the store configuration, read by the generation code.
#pragma once

struct SkuListNode;
struct PG_TemplateSet;
struct AttrPool;
struct FileListNode;

enum {
  DYN_PAGE_REQUEST = 1,   ///< one page on demand to standard output
  DYN_PRODUCT_PAGES = 2,  ///< product pages are served on demand
  DYN_LIST_REQUEST = 4,   ///< the on-demand page is a product-list page
  DYN_LIST_PAGES = 8,     ///< product-list pages are served on demand
};

extern int verbose;
extern int dynamic;
extern char szConfig[256];
extern char szOutPath[256];
extern char szHtmlPath[256];
extern char szHtmlAlias[256];
extern char szTmpltSet[256];
extern char szDbName[256];
extern char szAttrDb[256];
extern char szAPILib[256];
extern char szAPIConfig[256];
extern char szCartDir[256];
extern char* pszShopHome;
extern char szSitePageIdx[200];
extern char szFirstSkuIdx[200];
extern char szTemplateFile[256];
extern char szCategory[2048];
extern char szAllowIndex[2048];
extern char szShopHomeName[256];
extern char lpStoreCFG[256];
extern SkuListNode* pSkuList;
extern PG_TemplateSet* pTpltSet;
extern AttrPool* ad_handle;
extern int sitepages;
extern int copydirs;
extern FileListNode* errlist;
extern FileListNode* dellist;

/// Set by the page writer once it has sent the CGI header of a page produced on demand.
extern int nCgiHeaderSent;

/// printf to standard output when verbose is set.
void vprint(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Clears every run setting back to its start value (for tests that run the code in-process).
void ResetRunSettings();
