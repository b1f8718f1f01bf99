// Copying of the template set's asset directories and of the secure files.
// Sources are read through their paths; the working directory is never changed.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/paths.h"
#include "config/storecfg.h"
#include "driver/leafpress.h"
#include "driver/runsettings.h"
#include "leafpress/results.h"
#include "templateset/pgtpltset.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

namespace {

std::string Join(const std::string& dir, const char* name) {
  std::string path(dir);
  if (path.empty() || !IsPathSep(path.back())) path += '/';
  return path + name;
}

/// An open directory enumeration, closed when it goes out of scope.
struct Enumeration {
  intptr_t handle;
  tv_finddata entry;
  explicit Enumeration(const std::string& dir) { handle = tv_findfirst(Join(dir, "*").c_str(), &entry); }
  ~Enumeration() {
    if (handle != -1) tv_findclose(handle);
  }
  bool Next() { return tv_findnext(handle, &entry) == 0; }
  Enumeration(const Enumeration&) = delete;
  Enumeration& operator=(const Enumeration&) = delete;
};

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The first copy of a run that failed is named on standard error (the run then fails as a
// whole); the others with -v.
void CopyFailed(const std::string& what, const char* path) {
  static bool named = false;
  if (!named) Fatal("%s %s", what.c_str(), path);
  named = true;
}

// Copies the directory at sourcePath, whose own name is name, into destination.
int CopyTree(PG_TemplateSet* set, const std::string& sourcePath, const char* name, const char* destination) {
  if (PG_TpltIsDirCopyExcluded(set, name)) return 0;
  if (tv_mkdir(destination, 0755) != 0) {
    vprint("Unable to create directory: %s\n", destination);
    CopyFailed("cannot create the asset directory", destination);
    return LP_NO_OUTPUT_DIRECTORY;
  }
  // A directory that cannot be read counts as empty. A file that cannot be
  // copied fails the copying; the other files are still copied.
  Enumeration dir(sourcePath);
  if (dir.handle == -1) return 0;
  int result = 0;
  do {
    const tv_finddata& entry = dir.entry;
    if (IsDotEntry(entry.name)) continue;
    std::string source = Join(sourcePath, entry.name);
    std::string target = Join(destination, entry.name);
    if (entry.attrib == 16) {
      int rc = CopyTree(set, source, entry.name, target.c_str());
      if (rc != 0) result = rc;
    } else {
      int rc = tv_CopyFile(source.c_str(), target.c_str());
      if (rc == -1) vprint("Unable to open file %s\n", entry.name);
      if (rc == -2) vprint("Unable to open file %s\n", target.c_str());
      if (rc != 0) {
        CopyFailed("cannot copy " + source + " to", target.c_str());
        result = LP_COPY_FAILED;
      }
    }
  } while (dir.Next());
  return result;
}

}  // namespace

int tv_CopyDirectory(PG_TemplateSet* set, const char* source, const char* destination) {
  const char* sep = strrchr_dirslash(source);
  return CopyTree(set, source, sep != nullptr ? sep + 1 : source, destination);
}

int CopyDirs(const RunSettings& run) {
  // The template set's directory: its configuration path without the extension.
  std::string setDir = lp::WithoutExtension(run.szTmpltSet);
  Enumeration dir(setDir);
  if (dir.handle == -1) return 0;
  int rc = 0;
  do {
    const tv_finddata& entry = dir.entry;
    if (IsDotEntry(entry.name) || entry.attrib != 16) continue;
    rc =
        CopyTree(run.pTpltSet, Join(setDir, entry.name), entry.name, Join(run.szOutPath, entry.name).c_str());
    if (rc != 0) break;
  } while (dir.Next());
  return rc;
}

int CopySecureFiles(const RunSettings& run) {
  char secureDir[256] = "";
  if (GetConfigItem(run.szConfig, "SecureContentPath", secureDir, sizeof secureDir, 1) != 1 ||
      secureDir[0] == '\0') {
    vprint("No SecureContentPath entry in store config file, skipping SecureFiles\n");
    return 0;
  }
  int rc = 0;
  char name[2048];
  for (int more = PG_TpltGetNextDisplayName(run.pTpltSet, name, sizeof name, PGK_SECUREFILE); more;
       more = PG_TpltGetNextDisplayName(nullptr, name, sizeof name, PGK_SECUREFILE)) {
    const char* rel = IsPathSep(name[0]) ? name + 1 : name;
    // Secure file names come from the template set: none may reach outside
    // the output directory or the secure content directory.
    if (HasDotDotComponent(rel)) {
      vprint("File not found: %s\n", rel);
      continue;
    }
    std::string source = std::string(run.szOutPath) + rel;
    std::string target = Join(secureDir, rel);
    if (const char* sep = strrchr_dirslash(target.c_str())) {
      tv_mkdir(target.substr(0, static_cast<size_t>(sep - target.c_str())).c_str(), 0755);
    }
    int copy = tv_CopyFile(source.c_str(), target.c_str());
    if (copy == -1) vprint("File not found: %s\n", source.c_str());
    if (copy == -2) {
      vprint("Unable to open file %s\n", target.c_str());
      CopyFailed("cannot copy " + source + " to", target.c_str());
      rc = LP_COPY_FAILED;
    }
  }
  return rc;
}
