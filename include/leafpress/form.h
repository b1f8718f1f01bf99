/* CGI form decoding and URL escaping. */
#ifndef LEAFPRESS_FORM_H
#define LEAFPRESS_FORM_H

#include "leafpress/export.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One decoded form field; both strings are owned by the entry table. */
typedef struct FormEntry {
  char* name;
  char* value;
} FormEntry;

/** Decodes QUERY_STRING: number of entries, 0 without QUERY_STRING, -2 when the table is too small.
 *  Names are taken as they stand, values have '+' and escapes decoded; fields with nothing after
 *  their '=' are skipped; a name or value keeps at most 263 bytes.
 *  On -2 (and -4 below) the table holds capacity entries: FreeFormEntries(entries, capacity). */
LEAFPRESS_API int GetEncodedEntries(FormEntry* entries, int capacity);
/** Decodes a POST body from standard input: number of entries, or -1 (method), -2 (content type),
 *  -3 (no CONTENT_LENGTH), -4 (table too small). */
LEAFPRESS_API int GetFormEntries(FormEntry* entries, int capacity);
/** Stores copies of name and value at index (note the order); returns index + 1. */
LEAFPRESS_API int AddFormEntry(FormEntry* entries, int index, const char* value, const char* name);
/** Releases the strings of the first count entries and clears them. */
LEAFPRESS_API void FreeFormEntries(FormEntry* entries, int count);
/** First entry named exactly name; null when none, for a null table or count < 1. */
LEAFPRESS_API FormEntry* GetEntryPtr(FormEntry* entries, int count, const char* name);
/** First entry whose name begins with prefix; null as GetEntryPtr. */
LEAFPRESS_API FormEntry* GetEntryPtrPrefix(FormEntry* entries, int count, const char* prefix);
/** Writes an HTML page (with its CGI header) listing the entries to standard output; names and
 *  values are written as text ('&', '<', '>' and '"' as entities). */
LEAFPRESS_API void PrintAllEntries(FormEntry* entries, int count);

/** URL-escaped copy of src; dst must hold 3 * strlen(src) + 1 bytes. Returns dst. */
LEAFPRESS_API char* escape_url(const char* src, char* dst);
/** Decodes each '%' and the two characters after it in place; a '%' without two characters
 *  after it is kept. */
LEAFPRESS_API void unescape_url(char* s);
LEAFPRESS_API void plustospace(char* s);
LEAFPRESS_API void spacetoplus(char* s);
/** The byte encoded by two hexadecimal characters (not validated). */
LEAFPRESS_API char x2c(const char* what);
/** Moves the text of line before the first stop byte into word and removes it and the stop
 *  byte from line. */
LEAFPRESS_API void getword(char* word, char* line, char stop);
/** As getword, with the word in a new allocation (null when memory runs out). */
LEAFPRESS_API char* makeword(char* line, char stop);
/** Reads from f up to the stop byte (not stored), until *remaining reaches 0 (each read lowers
 *  it) or the end of the stream; the word in a new allocation, null when memory runs out. */
LEAFPRESS_API char* fmakeword(FILE* f, char stop, int* remaining);

#ifdef __cplusplus
}
#endif

#endif
