// Generated-file tracking: the failed-page list and the written-file list,
// and the deletion list file of earlier runs.
#pragma once

#include "util/filelistnode.h"

void OutputFileList(FileListNode** head);
void WriteFileList(FileListNode** head, const char* fileName);
void DeleteOldFileList(const char* fileName);
