// Copying of the template set's asset directories and of the secure files.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/paths.h"
#include "config/storecfg.h"
#include "driver/leafpress.h"
#include "driver/runsettings.h"
#include "templateset/pgtpltset.h"
#include "util/strfuncs.h"

namespace {

std::string Join(const char* dir, const char* name) {
  std::string path(dir);
  if (path.empty() || !IsPathSep(path.back())) path += '/';
  return path + name;
}

/// Restores the working directory noted at construction when it goes out of scope.
struct WorkingDirectory {
  char saved[PATH_MAX];
  bool ok;
  WorkingDirectory() { ok = getcwd(saved, sizeof saved) != nullptr; }
  ~WorkingDirectory() {
    if (ok && chdir(saved) != 0) {
      // nothing better can be done than to stay where we are
    }
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
};

/// An open directory enumeration, closed when it goes out of scope.
struct Enumeration {
  intptr_t handle;
  explicit Enumeration(intptr_t h) : handle(h) {}
  ~Enumeration() {
    if (handle != -1) tv_findclose(handle);
  }
  Enumeration(const Enumeration&) = delete;
  Enumeration& operator=(const Enumeration&) = delete;
};

bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

int tv_CopyDirectory(const char* source, const char* destination) {
  if (PG_TpltIsDirCopyExcluded(pTpltSet, source)) return 0;
  WorkingDirectory here;
  // A directory that cannot be entered counts as empty: enumerating the
  // directory we are in instead would copy the wrong files.
  bool entered = chdir(source) == 0;
  if (tv_mkdir(destination, 0755) != 0) {
    vprint("Unable to create directory: %s\n", destination);
    return -4;
  }
  if (!entered) return 0;
  tv_finddata entry;
  Enumeration dir(tv_findfirst("*", &entry));
  if (dir.handle == -1) return 0;
  do {
    if (IsDotEntry(entry.name)) continue;
    std::string target = Join(destination, entry.name);
    if (entry.attrib == 16) {
      if (tv_CopyDirectory(entry.name, target.c_str()) != 0) break;
    } else {
      int rc = tv_CopyFile(entry.name, target.c_str());
      if (rc == -1) vprint("Unable to open file %s\n", entry.name);
      if (rc == -2) vprint("Unable to open file %s\n", target.c_str());
      if (rc != 0) break;
    }
  } while (tv_findnext(dir.handle, &entry) == 0);
  return 0;
}

int CopyDirs() {
  // The template set's directory: its configuration path without the extension.
  std::string setDir(szTmpltSet);
  size_t dot = setDir.rfind('.');
  if (dot != std::string::npos) setDir.resize(dot);

  WorkingDirectory here;
  if (chdir(setDir.c_str()) != 0) return 0;
  tv_finddata entry;
  Enumeration dir(tv_findfirst("*", &entry));
  if (dir.handle == -1) return 0;
  int rc = 0;
  do {
    if (IsDotEntry(entry.name) || entry.attrib != 16) continue;
    rc = tv_CopyDirectory(entry.name, Join(szOutPath, entry.name).c_str());
    if (rc != 0) break;
  } while (tv_findnext(dir.handle, &entry) == 0);
  return rc;
}

int CopySecureFiles() {
  char secureDir[256] = "";
  if (GetConfigItem(szConfig, "SecureContentPath", secureDir, sizeof secureDir, 1) != 1 || secureDir[0] == '\0') {
    vprint("No SecureContentPath entry in store config file, skipping SecureFiles\n");
    return 0;
  }
  int rc = 0;
  char name[2048];
  for (int more = PG_TpltGetNextDisplayName(pTpltSet, name, sizeof name, PGK_SECUREFILE); more;
       more = PG_TpltGetNextDisplayName(nullptr, name, sizeof name, PGK_SECUREFILE)) {
    const char* rel = IsPathSep(name[0]) ? name + 1 : name;
    // Secure file names come from the template set: none may reach outside
    // the output directory or the secure content directory.
    if (HasDotDotComponent(rel)) {
      vprint("File not found: %s\n", rel);
      continue;
    }
    std::string source = std::string(szOutPath) + rel;
    std::string target = Join(secureDir, rel);
    if (const char* sep = strrchr_dirslash(target.c_str())) {
      tv_mkdir(target.substr(0, static_cast<size_t>(sep - target.c_str())).c_str(), 0755);
    }
    int copy = tv_CopyFile(source.c_str(), target.c_str());
    if (copy == -1) vprint("File not found: %s\n", source.c_str());
    if (copy == -2) {
      vprint("Unable to open file %s\n", target.c_str());
      rc = -12;
    }
  }
  return rc;
}
