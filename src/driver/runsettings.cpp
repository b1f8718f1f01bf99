/*
 * Defines the process-wide settings and puts the text and number settings back to their starting
 * values. vprint reads the shared verbose flag on each call, so its output to stdout stops once
 * that is reset.
 */
#include "driver/runsettings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

int verbose = 0;
int dynamic = 0;
char szConfig[256];
char szOutPath[256];
char szHtmlPath[256];
char szHtmlAlias[256];
char szTmpltSet[256];
char szDbName[256];
char szAttrDb[256];
char szAPILib[256];
char szAPIConfig[256];
char szCartDir[256];
char* pszShopHome = nullptr;
char szSitePageIdx[200];
char szFirstSkuIdx[200];
char szTemplateFile[256];
char szCategory[2048];
char szAllowIndex[2048];
char szShopHomeName[256];
char lpStoreCFG[256] = "tvstore.cfg";
SkuListNode* pSkuList = nullptr;
PG_TemplateSet* pTpltSet = nullptr;
AttrPool* ad_handle = nullptr;
int sitepages = 0;
int copydirs = 0;
FileListNode* errlist = nullptr;
FileListNode* dellist = nullptr;
int nCgiHeaderSent = 0;

void vprint(const char* format, ...) {
  if (!verbose) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(stdout, format, ap);
  va_end(ap);
}

// The pointer globals (pszShopHome, the lists, the template set, ad_handle) keep their values
// here, so this call releases nothing.
void ResetRunSettings() {
  verbose = 0;
  dynamic = 0;
  char* texts[] = {szConfig, szOutPath, szHtmlPath, szHtmlAlias, szTmpltSet, szDbName, szAttrDb,
                   szAPILib, szAPIConfig, szCartDir, szTemplateFile, szShopHomeName};
  // Writing only the first byte makes each text empty; old bytes stay behind the terminator.
  for (char* t : texts) t[0] = '\0';
  szSitePageIdx[0] = szFirstSkuIdx[0] = szCategory[0] = szAllowIndex[0] = '\0';
  std::strcpy(lpStoreCFG, "tvstore.cfg");
  sitepages = copydirs = 0;
  nCgiHeaderSent = 0;
}
