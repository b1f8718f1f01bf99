// Generated-file tracking: the failed-page list and the written-file list,
// and the deletion list file of earlier runs.
#pragma once

/// One entry of a file list.
struct FileListNode {
  char* name;
  int code;
  FileListNode* next;
};

void FileListAdd(FileListNode** head, const char* name, int code);
void OutputFileList(FileListNode** head);
void FreeFileList(FileListNode** head);
void WriteFileList(FileListNode** head, const char* fileName);
void DeleteOldFileList(const char* fileName);
