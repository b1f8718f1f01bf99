// A database file rebuilt beside the one that readers use and moved over it
// in one rename, so that readers see the old file or the new one and never a
// half-written or half-rolled-back one.
#pragma once

#include <sys/stat.h>

#include <string>

namespace lpimport {

/// The file PATH.lp-import that one import at a time builds for PATH. A
/// leftover of an import that was killed is emptied by the next one; a failed
/// import removes its own.
struct BesideFile {
  std::string path;
  std::string temp;
  int fd = -1;  ///< open on temp; its flock keeps other imports out
  bool committed = false;

  /// Takes the file (waiting up to 30 s for another import), empty. False,
  /// reported on standard error, when it cannot.
  bool Begin(const std::string& target);
  /// Gives the file the mode and owner of old (the file it replaces; null for
  /// none: the mode a new SQLite file gets), writes it to the disk and
  /// renames it over path, then writes the directory. False, reported, when a
  /// step fails; the temporary file is then removed.
  bool Commit(const struct stat* old);
  ~BesideFile();
};

}  // namespace lpimport
