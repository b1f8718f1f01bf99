// A watch on one file that tells, without asking the file system, whether the file may have
// changed since it was last looked at. The system reports every change in the file's
// directory (a write, a rename over it, a removal) by raising SIGIO, whose handler only takes
// note; asking the note is a load from memory, and only after a note are the changes read to
// see whether the file was among them. One file per process is watched.
#pragma once

/// Starts watching the file at path (which stays as the caller's). False, and nothing
/// watched, where the watch cannot tell: the path names a symbolic link, SIGIO is blocked or
/// handled by someone else, or the system has no watch to give.
bool StartFileWatch(const char* path);
/// Ends the watch and gives SIGIO back its earlier handling; nothing when none runs.
void StopFileWatch();
/// After a fork, in the child: the watch inherited reports to the parent, so the child takes
/// one of its own (and treats the file as changed once).
void RestartFileWatchAfterFork();
/// Whether the file at path may have changed since the previous call: true unless path is the
/// watched file and nothing happened to it (its content, its mode, the entry of its name)
/// meanwhile. Takes the note away.
bool WatchedFileMayHaveChanged(const char* path);

/// Whether the file at path is the one being watched.
bool WatchingFile(const char* path);

/// Watches path from its construction to its destruction (one generation run).
struct FileWatchScope {
  bool active = false;
  explicit FileWatchScope(const char* path) : active(StartFileWatch(path)) {}
  ~FileWatchScope() {
    if (active) StopFileWatch();
  }
  FileWatchScope(const FileWatchScope&) = delete;
  FileWatchScope& operator=(const FileWatchScope&) = delete;
};
