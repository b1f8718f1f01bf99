// The report of a generation run: headline with the meaning of the run's
// result code, the store link after success, and a table of the pages that
// had problems, built from the run's failed-page lines.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/paths.h"
#include "config/storecfg.h"
#include "index/idxapi.h"
#include "leafpress/results.h"
#include "leafpress/tpltinfo.h"
#include "util/strfuncs.h"

namespace {

constexpr int kDomainSize = 65536;

// "NonSecureDomain" joined with the store path; always ends in a separator.
std::string storeAddress(const char* storePath, const char* cfgPath) {
  std::string address;
  std::vector<char> domain(kDomainSize, '\0');
  if (cfgPath != nullptr && GetConfigItem(cfgPath, "NonSecureDomain", domain.data(), kDomainSize, 0) == 1 &&
      domain[0] != '\0') {
    address = domain.data();
    if (!IsPathSep(address.back())) address += '/';
    const char* path = storePath != nullptr ? storePath : "";
    if (IsPathSep(*path)) ++path;
    address += path;
  } else if (storePath != nullptr) {
    address = storePath;
  }
  if (address.empty() || !IsPathSep(address.back())) address += '/';
  return address;
}

// The message that explains a result code; 0 for the codes shown as a
// number or not at all.
int meaningMessage(int code) {
  static const int kByCode[] = {
      0,     3000,  18014, 0,     18015, 18016, 18017, 18018, 18019, 18020,
      18021, 18022, 18023, 18024, 18025, 0,     18013, 18029, 18030, 0,
  };
  if (code > 0 || code < LP_DEFAULT_IMAGE) return 0;
  return kByCode[-code];
}

// Ends a table row with the page's name and a message; lead opens the row's
// first cell or continues it.
void printRow(const char* lead, const char* name, int message) {
  printf("%s<B>%s:</B> %s</TD><TD>%s</TD></TR>\n", lead, GetMessageStr(18033), name, GetMessageStr(message));
}

}  // namespace

extern "C" void PG_PrintGenError(int code, int warn, char* details, const char* storePath,
                                 const char* cfgPath) try {
  std::string address = storeAddress(storePath, cfgPath);
  int meaning = meaningMessage(code);

  printf("<CENTER>\n");
  if (code == 0) {
    printf("<B>%s</B>\n", GetMessageStr(18012));
    printf("<P><A HREF=\"%s\">%s</A>\n", address.c_str(), GetMessageStr(18031));
  } else {
    if (warn != 0) printf("<B>%s </B>", GetMessageStr(18026));
    fputs(GetMessageStr(18008), stdout);
    fputs(": ", stdout);
    if (meaning != 0) {
      fputs(GetMessageStr(meaning), stdout);
    } else if (code != LP_DEFAULT_IMAGE) {
      printf("%d", code);
    }
  }
  printf("<P><TABLE BORDER=1>\n");

  bool rowOpen = false;
  bool graphic = false;
  bool thumbnail = false;
  char* p = details;
  while (p != nullptr && *p != '\0') {
    while (*p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    char* line = p;
    char* lf = strchr(p, '\n');
    if (lf != nullptr) {
      *lf = '\0';
      p = lf + 1;
    } else {
      p = line + strlen(line);
    }

    char* fields[2] = {nullptr, nullptr};
    if (split(line, fields, sizeof fields, '\t') < 2 || fields[1] == nullptr || fields[1][0] == '\0')
      continue;
    const char* name = fields[0];
    long parsed = strtol(fields[1], nullptr, 10);
    int lineCode = parsed < INT_MIN ? INT_MIN : parsed > INT_MAX ? INT_MAX : static_cast<int>(parsed);
    bool isTag = strncmp(name, "%%", 2) == 0;

    if (lineCode == LP_FIELD_WITHOUT_VALUE) {
      if (isTag) {
        fputs(rowOpen ? "<BR>" : "<TR><TD>", stdout);
        fputs(name, stdout);
        rowOpen = true;
      } else if (rowOpen) {
        printRow("<BR>", name, 18032);
        rowOpen = false;
      }
    } else if (lineCode == LP_DEFAULT_IMAGE) {
      if (isTag) {
        if (lp::strcasestr(name, "GRAPHIC") != nullptr) {
          graphic = true;
        } else if (lp::strcasestr(name, "THUMBNAIL") != nullptr) {
          thumbnail = true;
        }
      } else {
        if (graphic) printRow("<TR><TD>", name, 18034);
        if (thumbnail) printRow("<TR><TD>", name, 18035);
        graphic = false;
        thumbnail = false;
      }
    } else if (lineCode != LP_NO_TEMPLATE && meaning != 0) {
      printRow("<TR><TD>", name, meaning);
    }
  }

  printf("</TABLE>\n");
  printf("</CENTER>\n");
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}
