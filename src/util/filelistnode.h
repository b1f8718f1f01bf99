// A list of (name, code) entries, in the order they were added: the run's
// failed-page list (`errlist`) and its written-file list (`dellist`).
#pragma once

/// One entry of a file list.
struct FileListNode {
  char* name;
  int code;
  FileListNode* next;
};

/// Appends (copy of name, code) at the end of *head; the copy goes with the entry.
/// Nothing is added when the entry cannot be allocated. An entry may have a null
/// name (one added without a name), which every reader skips.
void FileListAdd(FileListNode** head, const char* name, int code);
/// Appends (copy of name, 0) unless *head already names it; true when it was
/// added. The names of the list last passed here are kept in a hash set, so
/// that a run recording many files does not compare each with the whole list.
bool FileListAddOnce(FileListNode** head, const char* name);
/// Whether *head names name, looked up as FileListAddOnce does.
bool FileListNames(FileListNode** head, const char* name);
/// Releases the entries after last (every entry when last is null) and their names: the
/// list ends at last.
void FileListCut(FileListNode** head, FileListNode* last);
/// Releases every entry and its name; *head becomes null.
void FreeFileList(FileListNode** head);
