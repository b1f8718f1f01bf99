// A writing run's new output directory, built out of sight: when the directory is not
// there yet, the run writes it under a hidden name beside it, and the whole directory
// takes its name when the run has written it. Nobody can read a page of it before then,
// so its files are created under their names straight away (no unnamed file to link;
// SetStagedFilesUnnamed turns that off while several processes write it), and the store
// appears at once, with every page whole.
#pragma once

#include <string>

/// Starts building dir out of sight when it does not exist yet (its parents are made
/// now): true when it does so. An absolute path without "." or ".." components, "//"
/// or backslashes is needed. A hidden directory left by a killed run is removed first.
bool BeginStagedDirectory(const char* dir);
/// The path under which path is written while its directory is built out of sight:
/// path itself when it lies outside it (scratch is then untouched).
const char* StagedPath(const char* path, std::string& scratch);
/// Sets out to the path under which path is written, as StagedPath; false (out untouched)
/// when that is path itself.
bool StagedPathInto(const char* path, std::string& out);
/// True when a path returned by StagedPath lies inside the hidden directory.
bool InStagedDirectory(const char* path);
/// Gives the hidden directory its name; where another directory of that name has
/// appeared meanwhile, the hidden one's files are moved into it. 0 when done or nothing
/// was being built (also in a process forked from the run, which leaves it to the run);
/// -1, with a message on standard error, when files had to stay in the hidden directory.
int EndStagedDirectory();
/// True when LEAFPRESS_NO_STAGING is set (read once per process): every file is then
/// written as into a directory that others read, for comparing the two.
bool StagingTurnedOff();
/// The hidden name of dir: ".NAME.leafpress-new" beside it.
std::string StagedNameFor(const std::string& dir);
