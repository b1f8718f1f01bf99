// The template set: its configuration file read into a PG_TemplateSet, and
// the look-ups the generator makes on it (display names, template and output
// files, secure pages, excluded asset directories).
#include "templateset/pgtpltset.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/storecfg.h"
#include "util/strfuncs.h"

namespace {

// The cursor of PG_TpltGetNextDisplayName; one walk at a time.
PG_TpltNode* pNode = nullptr;

constexpr int kDisplayNameSize = 2048;

// Ties a kind to the keyword that names it in the configuration file and to the set member that
// heads its list. The member pointer belongs to no particular set, so one constant table serves
// them all.
struct KindInfo {
  const char* keyword;
  PG_TpltNode* PG_TemplateSet::*list;
};

// Indexed by kind; entry 0 stands for every kind outside 1 to 7.
const KindInfo kKinds[] = {
    {nullptr, nullptr},
    {"ProductPage", &PG_TemplateSet::productPages},
    {"SitePage", &PG_TemplateSet::sitePages},
    {"ShopHomePage", &PG_TemplateSet::shopHomePages},
    {"SearchPage", &PG_TemplateSet::searchPage},
    {"DefaultProductPage", &PG_TemplateSet::defaultProductPage},
    {"TillvanePage", &PG_TemplateSet::tillvanePages},
    {"SecureFile", &PG_TemplateSet::secureFiles},
};

// The rows of kKinds must stand in the order of the PGK_ values, since the kind is used directly
// as the index. The range check comes first, so 0, 8 or a negative kind gets the row of null
// pointers.
const KindInfo& kindInfo(int kind) {
  return kind >= 1 && kind <= PGK_SECUREFILE ? kKinds[kind] : kKinds[0];
}

// Gives the address of the head pointer, not the head itself, so that callers can replace the
// first entry or append to an empty list. Null means no set or no such kind; an empty list is a
// non-null result that points to a null head.
PG_TpltNode** listOf(PG_TemplateSet* set, int kind) {
  const KindInfo& k = kindInfo(kind);
  return set != nullptr && k.list != nullptr ? &(set->*k.list) : nullptr;
}

// Leading decimal number (optional blanks and sign), saturating at the 32-bit
// range; 0 when there is none.
int leadingNumber(const char* s) {
  // strtol stops at the first character that is no digit, so "12abc" gives 12 and "abc" gives 0.
  // The result is clamped before the cast because long can be wider than int.
  long v = strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Copies src (null as "") into dst of the given size, cut to size - 1 bytes.
int copyOut(char* dst, int size, const char* src) {
  if (dst == nullptr || size < 1) return 0;
  if (src == nullptr) src = "";
  // The scan stops at size - 1 bytes, leaving room for the terminator: with size 4, "home.tpl"
  // becomes "hom". A cut copy still returns 1, so callers cannot tell it from a whole one.
  size_t n = strnlen(src, static_cast<size_t>(size - 1));
  memcpy(dst, src, n);
  dst[n] = '\0';
  return 1;
}

// Replaces *field with a copy of value.
void setText(char** field, const char* value) {
  // The old text goes first, so value must not point into *field. When a key occurs twice in the
  // file, the later line wins.
  free(*field);
  *field = value != nullptr ? strdup(value) : nullptr;
}

void freeList(PG_TpltNode* node) {
  while (node != nullptr) {
    // The link has to be read before the node is freed.
    PG_TpltNode* next = node->next;
    // A walk standing on this entry ends here; otherwise the next PG_TpltGetNextDisplayName call
    // with a null set would read freed memory.
    if (pNode == node) pNode = nullptr;
    free(node->displayName);
    free(node->templateFile);
    free(node->outputFile);
    free(node);
    node = next;
  }
}

// Builds one entry from "display;template;output;flag". Runs of ';' are one
// separator and a leading ';' is skipped, so an empty field moves the next
// one into its place. Null when memory runs out.
PG_TpltNode* parseEntry(const char* value) {
  // Zeroed memory matters: fields that the text does not reach stay null, the flag stays 0, and
  // freeList can release a half-filled node.
  auto* node = static_cast<PG_TpltNode*>(calloc(1, sizeof(PG_TpltNode)));
  if (node == nullptr) return nullptr;
  char** texts[] = {&node->displayName, &node->templateFile, &node->outputFile};
  std::string_view rest = value != nullptr ? value : "";
  // "Home;home.tpl;;y" gives display name "Home" and template "home.tpl"; the double separator is
  // then skipped, so "y" becomes the output file and the flag stays 0. An empty or null value
  // still yields a node, with no texts at all.
  for (int field = 0; field < 4; ++field) {
    size_t start = rest.find_first_not_of(';');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t len = std::min(rest.find(';'), rest.size());
    if (field == 3) {
      // Only the first character of the fourth field counts, so "secure" is stored as 's'.
      node->flag = rest[0];
      break;
    }
    *texts[field] = lp::strndup(rest.data(), static_cast<int>(len));
    if (*texts[field] == nullptr) {
      freeList(node);
      return nullptr;
    }
    rest.remove_prefix(len);
  }
  return node;
}

PG_TpltNode* findByName(PG_TemplateSet* set, const char* name, int kind) {
  PG_TpltNode** list = listOf(set, kind);
  if (list == nullptr || name == nullptr) return nullptr;
  // The search runs in list order, so of several entries with the same display name the first one
  // answers.
  for (PG_TpltNode* n = *list; n != nullptr; n = n->next) {
    // An entry without display name answers to the empty name that
    // PG_TpltGetDisplayName gives for it.
    if (strcmp(n->displayName != nullptr ? n->displayName : "", name) == 0) return n;
  }
  return nullptr;
}

// Appends at the end of a list whose last link is *tail.
void appendAt(PG_TpltNode*** tail, PG_TpltNode* node) {
  while (**tail != nullptr) *tail = &(**tail)->next;
  **tail = node;
  *tail = &node->next;
}

// Link fields of the lists while a set is being loaded, so that a set of
// many entries loads in linear time.
struct ListTails {
  // Each element first points to the head pointer of its list and moves on to the last node's next
  // field as entries are appended. The loader appends only for the kinds in kNumberedKinds.
  PG_TpltNode** of[PGK_SECUREFILE + 1];
};

// The table drives both the loader and PG_TpltSetKeys, so a key added here reaches both. A new
// text member must also be added to the array in PG_ShutdownTemplateSet, or it is never freed.
struct TextKey {
  const char* name;
  char* PG_TemplateSet::*field;
};
const TextKey kTextKeys[] = {
    {"CreatorName", &PG_TemplateSet::creatorName},
    {"Copyright", &PG_TemplateSet::copyright},
    {"StyleName", &PG_TemplateSet::styleName},
    {"InfoPage", &PG_TemplateSet::infoPage},
    {"CopyExcludesDirs", &PG_TemplateSet::copyExcludes},
    {"DefaultProductGraphic", &PG_TemplateSet::defaultProductGraphic},
    {"DefaultProductThumbnail", &PG_TemplateSet::defaultProductThumbnail},
};
const char kProdsPerPageKey[] = "MaxProdPerPage";
// The kinds of entries a line names by the keyword's beginning; the others by the whole name.
const int kNumberedKinds[] = {PGK_PRODUCTPAGE, PGK_SITEPAGE, PGK_SHOPHOMEPAGE, PGK_TILLVANEPAGE,
                              PGK_SECUREFILE};

// Handles one line of the file: the first key that matches takes it, and a name that matches none
// changes nothing.
void applyItem(PG_TemplateSet* set, ListTails& tails, const char* name, const char* value) {
  for (const TextKey& key : kTextKeys) {
    if (strcasecmp(name, key.name) == 0) {
      setText(&(set->*key.field), value);
      return;
    }
  }
  if (strcasecmp(name, kProdsPerPageKey) == 0) {
    int n = leadingNumber(value);
    set->prodsPerPage = n < 0 ? 0 : n;
    return;
  }
  // Whole-name keys whose single entry a later line replaces.
  for (int kind : {PGK_DEFAULTPRODUCTPAGE, PGK_SEARCHPAGE}) {
    if (strcasecmp(name, kindInfo(kind).keyword) != 0) continue;
    PG_TpltNode** list = listOf(set, kind);
    // The old entry is released before the new one is parsed, so the list never holds more than
    // one and is empty if memory runs out.
    freeList(*list);
    *list = parseEntry(value);
    return;
  }
  // Keys matched by their beginning; whatever follows the keyword is free.
  for (int kind : kNumberedKinds) {
    const char* keyword = kindInfo(kind).keyword;
    if (strncasecmp(name, keyword, strlen(keyword)) != 0) continue;
    // Entries keep the order of the file, and the digits in the key are not read: if "SitePage7"
    // is the first such line, it becomes entry 1 and the selector "1" picks it. An entry that
    // could not be allocated is left out.
    if (PG_TpltNode* node = parseEntry(value)) appendAt(&tails.of[kind], node);
    return;
  }
}

bool isLoadableFile(const char* path) {
  struct stat st;
  return path != nullptr && path[0] != '\0' && stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && st.st_size > 0;
}

// The heading appears only when the list has an entry, and absent fields print no line.
void printList(const char* heading, PG_TpltNode* node) {
  if (node == nullptr) return;
  printf("%s", heading);
  for (; node != nullptr; node = node->next) {
    if (node->displayName != nullptr) printf("DisplayName: %s\n", node->displayName);
    if (node->templateFile != nullptr) printf("FilePath: %s\n", node->templateFile);
    if (node->outputFile != nullptr) printf("OutputFile: %s\n", node->outputFile);
  }
}

}  // namespace

PG_TemplateSet* PG_InitTemplateSet(const char* path) {
  if (!isLoadableFile(path)) return nullptr;
  CIL_List* items = CIL_CreateListFromFile(path);
  if (items == nullptr) return nullptr;
  if (CIL_IsListEmpty(items)) {
    CIL_FreeList(items);
    return nullptr;
  }
  auto* set = static_cast<PG_TemplateSet*>(calloc(1, sizeof(PG_TemplateSet)));
  // The set is tested before the copy is stored in it. If only the copy fails, configPath is null
  // and nothing else is owned yet, so a plain free is enough.
  if (set == nullptr || (set->configPath = strdup(path)) == nullptr) {
    free(set);
    CIL_FreeList(items);
    return nullptr;
  }
  ListTails tails{};
  for (int kind = PGK_PRODUCTPAGE; kind <= PGK_SECUREFILE; ++kind) tails.of[kind] = listOf(set, kind);

  // From here to the matching pop there is no return, so the caller's walk over another item list
  // is restored however the loop ends.
  CIL_PushGetNextNVP();
  char* name = nullptr;
  char* value = nullptr;
  // The first call names the list to start on; the null in later calls continues the same walk.
  for (int more = CIL_GetNextNVP(items, &name, &value); more; more = CIL_GetNextNVP(nullptr, &name, &value)) {
    if (name != nullptr) applyItem(set, tails, name, value);
  }
  CIL_PopGetNextNVP();
  CIL_FreeList(items);
  return set;
}

void PG_ShutdownTemplateSet(PG_TemplateSet* set) {
  if (set == nullptr) return;
  char* texts[] = {set->configPath,
                   set->creatorName,
                   set->copyright,
                   set->styleName,
                   set->infoPage,
                   set->copyExcludes,
                   set->defaultProductGraphic,
                   set->defaultProductThumbnail};
  for (char* t : texts) free(t);
  // Each kind from 1 to 7 has a list member and set is not null here, so listOf cannot return
  // null. freeList also ends a display name walk that stands in this set.
  for (int kind = PGK_PRODUCTPAGE; kind <= PGK_SECUREFILE; ++kind) freeList(*listOf(set, kind));
  free(set);
}

int PG_TpltGetDisplayName(PG_TemplateSet* set, const char* selector, char* dst, int size, int kind) {
  PG_TpltNode** list = listOf(set, kind);
  if (list == nullptr) return 0;
  if (selector == nullptr) selector = "";
  int n = leadingNumber(selector);
  const char* keyword = kindInfo(kind).keyword;
  size_t keyLen = strlen(keyword);
  // A selector that does not start with a number may start with the kind's own keyword: for site
  // pages "SitePage3" gives 3, while "ShopHomePage3" stays 0 and so picks the first entry.
  if (n == 0 && strncasecmp(selector, keyword, keyLen) == 0) n = leadingNumber(selector + keyLen);
  PG_TpltNode* node = *list;
  // Entries count from 1, so 3 takes two steps, and both 0 and 1 stay on the first. A number
  // beyond the end runs the list out and leaves node null.
  for (int steps = 0; node != nullptr && steps < n - 1; ++steps) node = node->next;
  if (node == nullptr) return 0;
  return copyOut(dst, size, node->displayName);
}

int PG_TpltGetNextDisplayName(PG_TemplateSet* set, char* dst, int size, int kind) {
  // Passing a set drops any walk in progress, even when the kind has no list. With a null set,
  // kind is ignored and the walk stays on the list it began with.
  if (set != nullptr) {
    PG_TpltNode** list = listOf(set, kind);
    pNode = list != nullptr ? *list : nullptr;
  }
  if (pNode == nullptr) return 0;
  PG_TpltNode* node = pNode;
  // The cursor moves on before the copy, so an entry is used up even when dst is refused.
  pNode = node->next;
  return copyOut(dst, size, node->displayName);
}

int PG_TpltGetTemplateFile(PG_TemplateSet* set, const char* name, char* dst, int size, int kind) {
  PG_TpltNode* node = findByName(set, name, kind);
  return node != nullptr ? copyOut(dst, size, node->templateFile) : 0;
}

int PG_TpltGetOutputFile(PG_TemplateSet* set, const char* name, char* dst, int size, int kind) {
  PG_TpltNode* node = findByName(set, name, kind);
  return node != nullptr ? copyOut(dst, size, node->outputFile) : 0;
}

int PG_TpltAreThereProdPages(PG_TemplateSet* set, const char* selector) {
  char name[kDisplayNameSize];
  // Without a matching shop home entry the answer is 1: product pages count as present unless an
  // entry's flag says otherwise.
  if (!PG_TpltGetDisplayName(set, selector, name, sizeof name, PGK_SHOPHOMEPAGE)) return 1;
  PG_TpltNode* node = findByName(set, name, PGK_SHOPHOMEPAGE);
  return node != nullptr && (node->flag == 'n' || node->flag == 'N') ? 0 : 1;
}

int PG_TpltIsSecureFile(PG_TemplateSet* set, const char* name, int kind) {
  // This reads the same flag field in which PG_TpltAreThereProdPages looks for 'n'; an entry holds
  // one flag character, so it cannot carry both.
  PG_TpltNode* node = findByName(set, name, kind);
  return node != nullptr && (node->flag == 's' || node->flag == 'S') ? 1 : 0;
}

int PG_TpltAddSecureFile(PG_TemplateSet* set, const char* name) {
  if (set == nullptr || name == nullptr || findByName(set, name, PGK_SECUREFILE) != nullptr) return 1;
  // The tails kept during loading are gone by now, so appendAt starts at the head and walks to the
  // end.
  PG_TpltNode** tail = &set->secureFiles;
  if (PG_TpltNode* node = parseEntry(name)) appendAt(&tail, node);
  return 1;
}

const std::vector<PG_TpltSetKey>& PG_TpltSetKeys() {
  // Built once, on the first call, from the tables the loader itself uses. The names point to
  // string constants and stay valid for the whole run.
  static const std::vector<PG_TpltSetKey> keys = [] {
    std::vector<PG_TpltSetKey> all;
    for (const TextKey& key : kTextKeys) all.push_back({key.name, false});
    all.push_back({kProdsPerPageKey, false});
    for (int kind : {PGK_DEFAULTPRODUCTPAGE, PGK_SEARCHPAGE}) all.push_back({kindInfo(kind).keyword, false});
    for (int kind : kNumberedKinds) all.push_back({kindInfo(kind).keyword, true});
    return all;
  }();
  return keys;
}

int PG_TpltIsDirCopyExcluded(PG_TemplateSet* set, const char* name) {
  if (set == nullptr || set->copyExcludes == nullptr || name == nullptr) return 0;
  std::string_view rest = set->copyExcludes;
  while (!rest.empty()) {
    size_t len = std::min(rest.find(';'), rest.size());
    if (len > 0 && rest.substr(0, len) == name) return 1;
    // The separator is dropped along with its piece, except after the last one, where there is
    // none to remove. "css;;img" yields "css", an empty piece that matches nothing, and "img".
    rest.remove_prefix(len < rest.size() ? len + 1 : len);
  }
  return 0;
}

// The configuration path, the excluded directories, the default graphic and thumbnail and
// prodsPerPage are not printed.
void PrintTemplateSet(PG_TemplateSet* set) {
  if (set == nullptr) return;
  if (set->creatorName != nullptr) printf("CreatorName: %s\n", set->creatorName);
  if (set->copyright != nullptr) printf("Copyright: %s\n", set->copyright);
  if (set->styleName != nullptr) printf("StyleName: %s\n", set->styleName);
  if (set->infoPage != nullptr) printf("InfoPage: %s\n", set->infoPage);
  printList("\nDefaultProdPage\n", set->defaultProductPage);
  printList("\nProdPages\n", set->productPages);
  printList("\nSitePages\n", set->sitePages);
  printList("\nShopHomePages\n", set->shopHomePages);
  printList("\nSearchPage\n", set->searchPage);
  printList("\nTillvanePages\n", set->tillvanePages);
}
