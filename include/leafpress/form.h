/* CGI form decoding and URL escaping. */
#ifndef LEAFPRESS_FORM_H
#define LEAFPRESS_FORM_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One decoded form field; both strings are owned by the entry table. */
typedef struct FormEntry {
  char* name;
  char* value;
} FormEntry;

/** Decodes QUERY_STRING: number of entries, 0 without QUERY_STRING, -2 when the table is too small. */
int GetEncodedEntries(FormEntry* entries, int capacity);
/** Decodes a POST body from standard input: number of entries, or -1 (method), -2 (content type),
 *  -3 (no CONTENT_LENGTH), -4 (table too small). */
int GetFormEntries(FormEntry* entries, int capacity);
/** Stores copies of name and value at index; returns index + 1. */
int AddFormEntry(FormEntry* entries, int index, const char* value, const char* name);
void FreeFormEntries(FormEntry* entries, int count);
FormEntry* GetEntryPtr(FormEntry* entries, int count, const char* name);
FormEntry* GetEntryPtrPrefix(FormEntry* entries, int count, const char* prefix);
void PrintAllEntries(FormEntry* entries, int count);

/** URL-escaped copy of src; dst must hold 3 * strlen(src) + 1 bytes. Returns dst. */
char* escape_url(const char* src, char* dst);
void unescape_url(char* s);
void plustospace(char* s);
void spacetoplus(char* s);
char x2c(const char* what);
void getword(char* word, char* line, char stop);
char* makeword(char* line, char stop);
char* fmakeword(FILE* f, char stop, int* remaining);

#ifdef __cplusplus
}
#endif

#endif
