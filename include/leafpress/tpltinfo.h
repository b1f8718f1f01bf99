/* The template set's information page and the report of a generation run. */
#ifndef LEAFPRESS_TPLTINFO_H
#define LEAFPRESS_TPLTINFO_H

#include "leafpress/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** CGI operation: publishes the "InfoPage" of the template set name (without ".cfg", relative to
 *  the template directory) and its images into "<HTML root>/tv_infodir" and prints, behind a CGI
 *  header, a page that opens the copy. The template directory is the store configuration's
 *  "PageGenTemplateDir", else the directory of fallbackPath. 1 when an answer was printed (also
 *  the header alone); 0 for an empty name (nothing printed), when the HTML root cannot be derived
 *  from the CGI variables, or when the published page cannot be created. A name or "InfoPage"
 *  that leaves the template directory is not followed (the header alone, or the header and the
 *  message that the page cannot be opened); image references that are absolute, carry a scheme
 *  or climb with ".." are neither copied nor rewritten. The working directory is restored on
 *  every path. */
LEAFPRESS_API int PG_TpltDisplayInfoPage(const char* name, const char* fallbackPath, const char* cfgPath);

/** Prints the HTML report of a run with result code to standard output: the headline (with the
 *  warning prefix when warn is non-zero), a link to the store after success, and a table of the
 *  "name<TAB>code" lines of details (modified in place; null or empty for none). storePath is the
 *  store's path on the non-secure server, cfgPath the store configuration (null: no
 *  "NonSecureDomain"). */
LEAFPRESS_API void PG_PrintGenError(int code, int warn, char* details, const char* storePath,
                                    const char* cfgPath);

#ifdef __cplusplus
}
#endif

#endif
