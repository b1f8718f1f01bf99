// Generated-file tracking: the failed-page list and the written-file list,
// and the deletion list file of earlier runs.
#pragma once

#include <string>
#include <vector>

#include "engine/pagerun.h"
#include "util/filelistnode.h"

void OutputFileList(FileListNode** head);
void WriteFileList(FileListNode** head, const char* fileName);
void DeleteOldFileList(const char* fileName);
/// The paths named in a deletion list file; empty when there is none.
std::vector<std::string> ReadOldFileList(const char* fileName);
/// Removes each of old that is not named in written. With roots (resolved
/// directories), only regular files below one of them, named by an absolute
/// path without "..", are removed; other lines are skipped and reported. The
/// number of files removed.
int RemoveOldFiles(const std::vector<std::string>& old, FileListNode* written,
                   const std::vector<std::string>& roots);
/// Adds to written each of old that it does not name yet.
void KeepOldFiles(const std::vector<std::string>& old, FileListNode** written);
/// Starts the journal of a writing run in fileName (emptied); each file recorded
/// through RecordWrittenFile goes to it at once.
void BeginWrittenFileJournal(const char* fileName);
/// Adds path to the run's written-file list and to the journal, when one is open,
/// unless the run recorded it before; collects it in the run's capture, when set.
void RecordWrittenFile(PageRun& run, const char* path);
/// Names in the journal, in one write, files that the run is about to write and record in
/// this order: a run killed meanwhile leaves them named, written or not. RecordWrittenFile
/// then writes none of them to the journal again as they come, in order.
void AnnounceWrittenFiles(std::vector<std::string> paths);
/// Closes and removes the journal; nothing when none is open.
void EndWrittenFileJournal();
/// Replaces fileName with the names of head in one rename; false when it could not.
bool ReplaceFileList(FileListNode** head, const char* fileName);
