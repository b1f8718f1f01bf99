// The template set: its configuration file read into a model, and the
// look-ups the generator makes on it.
#pragma once

enum {
  PGK_PRODUCTPAGE = 1,
  PGK_SITEPAGE = 2,
  PGK_SHOPHOMEPAGE = 3,
  PGK_SEARCHPAGE = 4,
  PGK_DEFAULTPRODUCTPAGE = 5,
  PGK_TILLVANEPAGE = 6,
  PGK_SECUREFILE = 7,
};

/// One entry of a template set list; owned by its list.
struct PG_TpltNode {
  char* displayName;
  char* templateFile;
  char* outputFile;
  char flag;
  PG_TpltNode* next;
};

/// A loaded template set; released with PG_ShutdownTemplateSet.
struct PG_TemplateSet {
  char* configPath;
  char* creatorName;
  char* copyright;
  char* styleName;
  char* infoPage;
  char* copyExcludes;
  char* defaultProductGraphic;
  char* defaultProductThumbnail;
  int prodsPerPage;  ///< "MaxProdPerPage", at least 0
  PG_TpltNode* productPages;
  PG_TpltNode* defaultProductPage;
  PG_TpltNode* sitePages;
  PG_TpltNode* shopHomePages;
  PG_TpltNode* searchPage;
  PG_TpltNode* tillvanePages;
  PG_TpltNode* secureFiles;
};

PG_TemplateSet* PG_InitTemplateSet(const char* path);
void PG_ShutdownTemplateSet(PG_TemplateSet* set);
int PG_TpltGetDisplayName(PG_TemplateSet* set, const char* spec, char* dst, int size, int kind);
int PG_TpltGetNextDisplayName(PG_TemplateSet* set, char* dst, int size, int kind);
int PG_TpltGetTemplateFile(PG_TemplateSet* set, const char* name, char* dst, int size, int kind);
int PG_TpltGetOutputFile(PG_TemplateSet* set, const char* name, char* dst, int size, int kind);
int PG_TpltAreThereProdPages(PG_TemplateSet* set, const char* spec);
int PG_TpltIsSecureFile(PG_TemplateSet* set, const char* name, int kind);
int PG_TpltAddSecureFile(PG_TemplateSet* set, const char* name);
int PG_TpltIsDirCopyExcluded(PG_TemplateSet* set, const char* name);
void PrintTemplateSet(PG_TemplateSet* set);
