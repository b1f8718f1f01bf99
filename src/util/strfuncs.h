// The string library: byte-string routines in which '/' and '\\' count as the
// same separator, case-insensitive and from-the-end searches, trimming,
// tokenising, patterns, whole-file buffers and control-character masking.
// Bytes are compared as unsigned values.
#pragma once

#include <cstddef>
#include <cstdio>

// Routines whose names are also C library functions live in namespace lp.
namespace lp {
/// First occurrence of needle in haystack, ignoring case; an empty needle gives haystack.
char* strcasestr(const char* haystack, const char* needle);
/// Fresh copy of the first n bytes of s (all of s when n < 0 or n >= strlen); null s gives null.
char* strndup(const char* s, int n);
}  // namespace lp

/// Last '/' or '\\' in s, or null.
char* strrchr_dirslash(const char* s);
/// First '/' or '\\' in s, or null.
char* strchr_dirslash(const char* s);
/// Removes trailing space, tab, newline and carriage return in place; returns s.
char* TrimRight(char* s);
/// Tokeniser that returns empty tokens between adjacent delimiters (process-wide position).
char* strtok_noskip(char* s, const char* delimiters);
/// Splits s in place at delim into slots (capacity in bytes of the slot array); see the
/// library's contract for the count returned.
int split(char* s, char** slots, size_t capacityBytes, char delim);
/// Copies src to dst lowering the masked bytes 136, 137, 138, 141 by 128; returns dst.
char* unmaskSpecialCharsBuf(char* dst, const char* src);
char* unmaskSpecialChars(char* s);
/// Exactly n bytes of src upper-cased into dst, then a NUL at n; returns dst.
char* buffertouppercopy(char* dst, const char* src, int n);
