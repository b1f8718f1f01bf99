// The template set: its configuration file read into a model, and the
// look-ups the generator makes on it.
#pragma once

#include <vector>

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

// Kinds outside 1 to 7 address no list. Copies into dst take at most size - 1
// bytes and are always terminated; an absent text is copied as "". Display
// names compare exactly, case counting.

/// Loads the template set configuration at path (the caller releases it with
/// PG_ShutdownTemplateSet); null for an empty path, a missing, directory or
/// empty file, a file without item line, or no memory. Saves and restores the
/// config item list cursor around its own walk.
PG_TemplateSet* PG_InitTemplateSet(const char* path);
/// Releases the set and everything it owns; null is ignored.
void PG_ShutdownTemplateSet(PG_TemplateSet* set);
/// 1 with the display name of the entry that selector picks ('3', 'SitePage3'; an
/// empty or other selector picks the first); 0 when there is no such entry.
int PG_TpltGetDisplayName(PG_TemplateSet* set, const char* selector, char* dst, int size, int kind);
/// With a set: the first display name of the kind's list; with null: the next
/// one of the walk in progress. 1, or 0 at the end.
int PG_TpltGetNextDisplayName(PG_TemplateSet* set, char* dst, int size, int kind);
/// 1 with the template file of the entry called name; 0 when there is none.
int PG_TpltGetTemplateFile(PG_TemplateSet* set, const char* name, char* dst, int size, int kind);
/// 1 with the output file of the entry called name; 0 when there is none.
int PG_TpltGetOutputFile(PG_TemplateSet* set, const char* name, char* dst, int size, int kind);
/// 0 when the shop home entry that selector picks carries the flag 'n' or 'N'; else 1.
int PG_TpltAreThereProdPages(PG_TemplateSet* set, const char* selector);
/// 1 when the entry called name exists and is flagged 's' or 'S'; else 0.
int PG_TpltIsSecureFile(PG_TemplateSet* set, const char* name, int kind);
/// Appends name to the secure files unless an entry of that display name is
/// there already. Always 1.
int PG_TpltAddSecureFile(PG_TemplateSet* set, const char* name);
/// A key of the template set file: the loader compares it without case, a numbered entry's
/// keyword ("ProductPage" of "ProductPage1") by the beginning of the line's name.
struct PG_TpltSetKey {
  const char* name;
  bool prefix;
};
/// Every key the loader acts on; a line with another name is passed over.
const std::vector<PG_TpltSetKey>& PG_TpltSetKeys();
/// 1 when name is one of the ';'-separated "CopyExcludesDirs" names; else 0.
int PG_TpltIsDirCopyExcluded(PG_TemplateSet* set, const char* name);
/// Prints the set's texts and page lists (not the secure files) to standard output.
void PrintTemplateSet(PG_TemplateSet* set);
