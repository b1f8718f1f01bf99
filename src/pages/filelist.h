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
/// Starts the journal of a writing run in fileName; each file recorded through
/// RecordWrittenFile goes to it at once, a line in one write(2) (what a killed process wrote
/// is there, also without fsync; a machine that stops is not provided for). The journal
/// begins with carried, the files of a killed run that this run takes over: it replaces the
/// one it was read from in one rename, so that a kill at any moment leaves them named.
void BeginWrittenFileJournal(const char* fileName, const std::vector<std::string>& carried = {});
/// Before count page workers are forked: EndWrittenFileJournal removes their journals too.
void ExpectWorkerJournals(int count);
/// In page worker number worker (from 1), forked while the journal is open: the worker's
/// records go to a journal of its own, fileName.N beside the run's, so that no two processes
/// write one file. True when it is open or the run keeps no journal; false when it cannot be
/// made, and the worker must then write no file.
bool BeginWorkerJournal(int worker);
/// The files named in the journals that a killed run left: fileName and its workers'
/// (fileName.N). Only whole lines count: a line that a kill cut names no file written yet.
/// The paths of the worker journals found go to *workerJournals.
std::vector<std::string> ReadWrittenFileJournals(const char* fileName,
                                                 std::vector<std::string>* workerJournals);
/// Adds path to the run's written-file list and to the journal, when one is open,
/// unless the run recorded it before; collects it in the run's capture, when set. True when
/// the run had recorded it before (a file written again).
bool RecordWrittenFile(PageRun& run, const char* path);
/// Names in the journal, in one write, files that the run is about to write and record in
/// this order: a run killed meanwhile leaves them named, written or not. RecordWrittenFile
/// then writes none of them to the journal again as they come, in order.
/// Records a file that the run keeps as the previous run left it, as RecordWrittenFile does,
/// but not in the journal: a killed run has not changed it.
void RecordKeptFile(PageRun& run, const char* path);
void AnnounceWrittenFiles(std::vector<std::string> paths);
/// Closes and removes the journal and its workers'; nothing when none is open.
void EndWrittenFileJournal();
/// Replaces fileName with the names of head in one rename; false when it could not.
bool ReplaceFileList(FileListNode** head, const char* fileName);
