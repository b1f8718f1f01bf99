// The store configuration file (TAB-separated name/value lines) and the
// in-memory config item lists read from and written to such files.
#pragma once

#include <sys/stat.h>

/// Looks one item up directly in the file. 1 found (value in dst, cut to size - 1);
/// 0 not found; -2 not found and required == 1; -1 file not readable. dst untouched unless 1.
int GetConfigItem(const char* path, const char* name, char* dst, int size, int required);
/// Look-ups answer from the content of the store configuration as last read; the
/// first look-up after this call checks the file again (device, inode, size,
/// modification time) and reads it again when it changed. The page writer calls
/// it before each page, so an outside change is seen from the next page on. While
/// the file is watched (filewatch.h), it is looked at again only after a change in
/// its directory.
void RecheckStoreConfig();
/// Starts a run: its first look-up in a file checks the file's identity (and reads it again when
/// it changed), later look-ups in the same file take it as then read, until the page writer's
/// first RecheckStoreConfig. The content read in earlier runs of the process is kept by identity.
void BeginConfigLookUps();
/// The identity of the store configuration at path (device, inode, size and modification time
/// in *id) as its look-ups see it: looked at again as GetConfigItem looks, at most once per
/// page file after RecheckStoreConfig. False, *id cleared, when the file does not exist.
bool StoreConfigIdentity(const char* path, struct stat* id);

/// One configuration item; owned by its list.
struct CIL_Item {
  char* name;
  char* value;
  int written;
  CIL_Item* next;
};

/// An in-memory list of configuration items.
struct CIL_List {
  CIL_Item* first;
  CIL_Item** tail;
  int count;
};

CIL_List* CIL_CreateList();
int CIL_IsListEmpty(CIL_List* list);
CIL_List* CIL_CreateListFromFile(const char* path);
int CIL_AddItem(CIL_List* list, const char* name, const char* value);
int CIL_AddItemAtStart(CIL_List* list, const char* name, const char* value);
int CIL_SetItem(CIL_List* list, const char* name, const char* value);
int CIL_GetItemValueP(CIL_List* list, const char* name, char** value, int required);
int CIL_GetItem(CIL_List* list, const char* name, char* dst, int size, int required);
/// With a list: first item; with null: next item. 1 with the outs set, 0 at the end.
int CIL_GetNextNVP(CIL_List* list, char** name, char** value);
void CIL_PushGetNextNVP();
void CIL_PopGetNextNVP();
void CIL_FreeList(CIL_List* list);

/// Writes the list's items into the file (replacing, dropping, appending lines), keeping a
/// ".bak" backup. 0 ok; -5 null list; -3 backup failed; -1 backup not readable; -2 not writable.
int SetConfigItems(const char* path, CIL_List* list);
/// 0 no such file; 1 moved to its ".bak" name (copied to backupName when not null); -1 failed.
int BackupFile(const char* path, char* backupName);
/// Creates the directory that is to hold the file.
void EnsurePGPDir(const char* path);
