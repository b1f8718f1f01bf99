// Paths, directories and file helpers: HTML root and alias from the CGI
// environment, the program name, absolute paths, safe file names, recursive
// mkdir, directory enumeration with its wildcard rule, binary file copy.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/strfuncs.h"

int GetHTMLRoot(char* dst, int size);
int GetHTMLRootAlias(char* dst, int size);
void GetPathInfo(char* dst);
void GetExeName(const char* path, char* dst, int size);
void ResolvePath(char* path, int size);
void GetSafeFileName(const char* name, char* dst, int size, const char* prefix, const char* suffix);
/// 0 when the directory exists or was created with its missing parents; -1 on failure.
int tv_mkdir(const char* path, mode_t mode);

/// The record that the directory enumeration fills.
struct tv_finddata {
  uint32_t attrib;  ///< 16 for a directory, 0 otherwise
  int32_t time_create;
  char name[256];
};

/// A handle (not -1) with rec filled from the first match; -1 on failure or no match.
intptr_t tv_findfirst(const char* selector, tv_finddata* rec);
/// 0 with rec filled from the next match; -1 at the end.
int tv_findnext(intptr_t handle, tv_finddata* rec);
int tv_findclose(intptr_t handle);
/// 1 when name matches the enumeration pattern ('*' any run of bytes, without backtracking), else 0.
int tv_matchpattern(const char* pattern, const char* name);
/// 0 ok; -1 source not readable; -2 destination not writable (or a write failed).
int tv_CopyFile(const char* src, const char* dst);
/// The directory part of path: up to its last separator, "." for a bare name.
std::string DirectoryOf(const char* path);
/// True when path names a regular file (symbolic links followed).
bool RegularFileExists(const char* path);
int LookupExtInReg();
/// Closes the directories that file replacements hold open; the next replacement in each
/// looks its directory up again.
void ForgetHeldDirectories();

/// While several processes write into one directory built out of sight, its new files are
/// made unnamed and named when committed, as elsewhere: the directory's lock, which every
/// process waits for, is then held for the name alone instead of for making the whole file.
/// Off (the default, one process, or no /proc to name unnamed files through): a new file
/// there is made under its name at once.
void SetStagedFilesUnnamed(bool on);

/// True when some '/'- or '\\'-separated component of path is exactly "..".
bool HasDotDotComponent(std::string_view path);

/// A file that replaces the one at its destination only once it is complete: it is
/// written under a temporary name in the destination's directory (or without any name,
/// where the file system allows) and renamed over the destination by Commit. Until
/// then, and when anything fails, the destination keeps its previous content; a file
/// given up (not committed) leaves no temporary file behind. In a directory built out of
/// sight (config/staging.h) a file the run has not written yet is made under its name, and
/// one given up is removed.
struct ReplacingFile {
  FILE* fp = nullptr;              ///< the stream to write, null when Open failed
  std::string dest;                ///< the destination path
  std::string tempName;            ///< the temporary name, empty while the file has none
  bool direct = false;             ///< the destination is no regular file and is written as it is
  bool created = false;            ///< made under its own name (in a directory built out of sight)
  int fileFd = -1;                 ///< the descriptor under fp (kept: a stream need not tell it)
  void* target = nullptr;          ///< where the kept stream under fp writes
  std::unique_ptr<char[]> buffer;  ///< the stream's buffer, released after the stream
  ReplacingFile() = default;
  ~ReplacingFile() { Abandon(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  /// The temporary name of a file replacing destination: ".NAME.lptmp" beside it.
  static std::string TempNameFor(const char* destination);
  /// Opens the temporary file for dest; false (errno set) when it cannot be created.
  bool Open(const char* destination);
  /// Closes the stream and renames the file over the destination. False when writing,
  /// closing or renaming failed: the temporary file is then removed.
  bool Commit();
  /// Closes the stream and removes the temporary file; nothing when none is open.
  void Abandon();

 private:
  bool NameUnnamed();
  /// Closes the descriptor and gives the stream back; false when the close failed.
  bool CloseStream();
};
