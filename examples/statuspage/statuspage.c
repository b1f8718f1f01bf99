/* statuspage: the page generator's status for the store administrator, as a
 * CGI program built on the leafpress library.
 *
 * It lives in the directory of the generator (beside "leafpress" and the
 * store configuration "tvstore.cfg") and changes into it first, since the run
 * lock "pgstatus.pid" and the log "pgstatus.log" are kept there.
 *
 *   statuspage                 running, not run yet, or the report of the last run
 *   statuspage?action=start    starts a background run of every page and answers at once
 *
 * The background run inherits the request's CGI variables, from which the
 * generator derives the HTML root that receives the pages. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "leafpress/leafpress.h"

#define CONFIG_FILE "tvstore.cfg"
#define LOG_FILE "pgstatus.log"
#define RESULT_KEY "ReturnCode="

static void page_top(const char* title, const char* refresh) {
  printf("Content-type: text/html\n\n");
  printf("<HTML><HEAD><TITLE>%s</TITLE>%s</HEAD><BODY>\n", title, refresh);
}

static void page_bottom(void) {
  printf("</BODY></HTML>\n");
}

/* Changes into the directory that holds this program; 0 when that fails. */
static int enter_own_directory(const char* argv0) {
  const char* slash = strrchr(argv0, '/');
  char dir[4096];
  size_t len;
  if (slash == NULL) return 1;
  len = (size_t)(slash - argv0);
  if (len == 0) len = 1; /* the root directory */
  if (len >= sizeof dir) return 0;
  memcpy(dir, argv0, len);
  dir[len] = '\0';
  return chdir(dir) == 0;
}

/* The store's "StoreDir" from the store configuration (TAB-separated name
 * and value lines, names without regard to case); "" when it is not there. */
static void read_store_dir(char* dst, size_t size) {
  char line[4096];
  FILE* f = fopen(CONFIG_FILE, "r");
  dst[0] = '\0';
  if (f == NULL) return;
  while (fgets(line, sizeof line, f) != NULL) {
    char* tab = strchr(line, '\t');
    if (tab == NULL) continue;
    *tab = '\0';
    if (strcasecmp(line, "StoreDir") == 0) {
      char* value = tab + 1;
      value[strcspn(value, "\r\n")] = '\0';
      snprintf(dst, size, "%s", value);
      break;
    }
  }
  fclose(f);
}

static int start_run(void) {
  /* Words are split at spaces; the program path is taken as it stands. */
  char command[] = "./leafpress -b -s 0 -c " CONFIG_FILE;
  if (PG_ExecutionStatus() == 1) {
    JavaScriptAlert("Page generation is already running.");
    return 0;
  }
  page_top("Page generation", "");
  printf("<P>Page generation has started. <A HREF=\"?\">Show its status</A></P>\n");
  page_bottom();
  PG_LaunchAndForget(command);
  return 0; /* not reached: the launch ends this process */
}

static int show_status(void) {
  char storeDir[256];
  char* log = NULL;
  char* upper = NULL;
  char* result;

  if (PG_ExecutionStatus() == 1) {
    page_top("Page generation", "<META HTTP-EQUIV=\"refresh\" CONTENT=\"5\">");
    printf("<P>Page generation is running.</P>\n");
    page_bottom();
    return 0;
  }
  if (access(LOG_FILE, F_OK) != 0) {
    page_top("Page generation", "");
    printf("<P>Page generation has not run yet. <A HREF=\"?action=start\">Start it</A></P>\n");
    page_bottom();
    return 0;
  }
  ReadFileToBuffer(LOG_FILE, &log, &upper, "");
  if (log == NULL) return 0; /* the error page is written */
  free(upper);

  /* A run that was stopped before its end leaves no result line. */
  result = strstr(log, RESULT_KEY);
  while (result != NULL && result != log && result[-1] != '\n') result = strstr(result + 1, RESULT_KEY);
  page_top("Page generation", "");
  if (result == NULL) {
    printf("<P>The last run of the page generator did not finish.</P>\n");
  } else {
    read_store_dir(storeDir, sizeof storeDir);
    PG_PrintGenError(atoi(result + strlen(RESULT_KEY)), 0, log, storeDir, CONFIG_FILE);
  }
  printf("<P><A HREF=\"?action=start\">Generate the pages again</A></P>\n");
  page_bottom();
  free(log);
  return 0;
}

int main(int argc, char** argv) {
  FormEntry entries[8];
  FormEntry* action;
  int count;
  int starting;

  if (argc < 1 || !enter_own_directory(argv[0])) {
    ReportError("Page generation", "The page generator's directory cannot be entered.", "", NULL, "");
    return 0;
  }
  count = GetEncodedEntries(entries, 8);
  if (count < 0) count = 8;
  action = GetEntryPtr(entries, count, "action");
  starting = action != NULL && strcmp(action->value, "start") == 0;
  FreeFormEntries(entries, count);
  return starting ? start_run() : show_status();
}
