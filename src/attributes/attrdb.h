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

AttrPool* AD_InitAttributePool(const char* path);
int AD_ShutdownAttributePool(AttrPool* pool);
int AD_AddAttributeLabel(AttrPool* pool, const char* label, int type);
int AD_AddAttributeValue(AttrPool* pool, int index, const char* value);
int AD_GetAttributeIndex(AttrPool* pool, const char* label);
int AD_GetAttributeOffset(AttrPool* pool, int index, const char* value);
char* AD_GetAttributeLabel(AttrPool* pool, int index);
char* AD_GetAttributeValue(AttrPool* pool, int index, int position);
char* AD_GetAttributeValuePTR(AttrPool* pool, int index, int position);
int AD_GetAttributeType(AttrPool* pool, int index);
char* AD_GetNextAttributeLabel(AttrPool* pool);
char* AD_GetNextAttributeLabelPTR(AttrPool* pool);
int AD_DeleteAttributeLabel(AttrPool* pool, int index);
int AD_DeleteAttributeValue(AttrPool* pool, int index, int position);
int AD_SetAttributeType(AttrPool* pool, int index, int type);
int AD_SetAttributeValue(AttrPool* pool, int index, int position, const char* value);
int AD_SetAttributeName(AttrPool* pool, int index, const char* label);
int FindFreeIndex(AttrPool* pool);
int AttributeFileName(const char* cfgPath, char* attrPath, char* workPath);
AttrPool* OpenAttributeDataSource(void* unused, int copyFlag, const char* attrPath, const char* workPath);
int iCopyFile(const char* src, const char* dst);
char* tv_fgets(char** line, FILE* f);
