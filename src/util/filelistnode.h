// A list of (name, code) entries, in the order they were added: the run's
// failed-page list (`errlist`) and its written-file list (`dellist`).
#pragma once

/// One entry of a file list.
struct FileListNode {
  char* name;
  int code;
  FileListNode* next;
};

/// Appends (copy of name, code) at the end of *head. Nothing is added when the
/// entry cannot be allocated; an entry whose name could not be copied keeps a
/// null name and is skipped by every reader.
void FileListAdd(FileListNode** head, const char* name, int code);
/// Releases every entry and its name; *head becomes null.
void FreeFileList(FileListNode** head);
