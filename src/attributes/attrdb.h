// The attribute database: the pool of product option labels, types and
// values kept in the attribute file.
#pragma once

#include <cstdio>

/// One value of an attribute; an empty string is a deleted value that keeps its place.
struct StrList {
  char* str;
  StrList* next;
};

/// One attribute.
struct AttrEntry {
  int index;
  int type;
  char* label;
  StrList* values;
  AttrEntry* next;
};

/// The attribute pool behind ad_handle.
struct AttrPool {
  char* path;
  int modified;
  AttrEntry* attributes;  ///< sorted by ascending index
};

// Every operation taking a pool does nothing and answers 0 (or null) for a
// null pool. Positions of values count from 1; labels and values compare
// exactly.

/// A new pool with the attributes of the file at path; an empty pool when the
/// file cannot be opened; null for a null path or when memory runs out.
AttrPool* AD_InitAttributePool(const char* path);
/// Loads a pool for path from the open stream f (an empty pool for a null f);
/// null for a null path or when memory runs out. The stream stays open.
AttrPool* AD_ReadAttributePool(const char* path, FILE* f);
/// Writes the pool in file format to f. 1 when every write succeeded, else 0.
int AD_WriteAttributePool(AttrPool* pool, FILE* f);
/// Rewrites the file when the pool was modified (through a temporary file and
/// a rename, so a failed rewrite leaves the old file), then frees the pool and
/// everything it holds. 1; 0 when the rewrite failed.
int AD_ShutdownAttributePool(AttrPool* pool);
/// Creates an attribute with the next free index; the index, or 0 when the
/// label exists already or memory runs out.
int AD_AddAttributeLabel(AttrPool* pool, const char* label, int type);
/// Puts a copy of value into the first deleted place, or appends it. 1; 0 when
/// there is no such attribute, the value is there already or memory runs out.
int AD_AddAttributeValue(AttrPool* pool, int index, const char* value);
/// Index of the first attribute with the label, or 0.
int AD_GetAttributeIndex(AttrPool* pool, const char* label);
/// Position of the first value equal to value, or 0.
int AD_GetAttributeOffset(AttrPool* pool, int index, const char* value);
/// A copy of the label (the caller frees it), or null.
char* AD_GetAttributeLabel(AttrPool* pool, int index);
/// A copy of the value at position (the caller frees it), or null.
char* AD_GetAttributeValue(AttrPool* pool, int index, int position);
/// The pool's own value at position, or null.
char* AD_GetAttributeValuePTR(AttrPool* pool, int index, int position);
/// The attribute's type, or 0.
int AD_GetAttributeType(AttrPool* pool, int index);
/// With a pool: starts a walk in index order; with null: continues it. A copy
/// of the label ("" for none, the caller frees it); null after the last.
char* AD_GetNextAttributeLabel(AttrPool* pool);
/// The same walk with a cursor of its own, answering the pool's own label.
char* AD_GetNextAttributeLabelPTR(AttrPool* pool);
/// Removes the attribute and its values. 1, or 0 when there is none.
int AD_DeleteAttributeLabel(AttrPool* pool, int index);
/// Empties the value at position, keeping its place. 1, or 0 when there is none.
int AD_DeleteAttributeValue(AttrPool* pool, int index, int position);
/// 1 after setting the type; 0 when there is no such attribute.
int AD_SetAttributeType(AttrPool* pool, int index, int type);
/// 1 after replacing the value at position with a copy; else 0.
int AD_SetAttributeValue(AttrPool* pool, int index, int position, const char* value);
/// 1 after replacing the label with a copy; else 0.
int AD_SetAttributeName(AttrPool* pool, int index, const char* label);
/// One more than the run of indexes 1, 2, 3, ... at the start of the pool
/// (never an index in use); 0 for a null pool.
int FindFreeIndex(AttrPool* pool);
/// Fills attrPath (256 bytes) with "ProductDatabase" of the store configuration
/// with its extension made ".adb", and workPath (256 bytes) with that path
/// ending in '_'. Without the key, prints message 3018 and fills nothing; a
/// path that would not fit is not filled either. Always 0.
int AttributeFileName(const char* cfgPath, char* attrPath, char* workPath);
/// Loads the working copy when it exists; else, with copyFlag, copies the
/// attribute file to the working copy and loads that; else loads attrPath.
AttrPool* OpenAttributeDataSource(void* unused, int copyFlag, const char* attrPath, const char* workPath);
/// 0 after copying src to dst; 1 when the copy failed.
int iCopyFile(const char* src, const char* dst);
/// Reads one line (CRs dropped, the line feed kept) into a new buffer stored in
/// *line and returned; null with *line null at the end of input, on a read
/// error or when memory runs out.
char* tv_fgets(char** line, FILE* f);
