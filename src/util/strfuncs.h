// The string library: byte-string routines in which '/' and '\\' count as the
// same separator, case-insensitive and from-the-end searches, trimming,
// tokenising, patterns, whole-file buffers and control-character masking.
// Bytes are compared as unsigned values.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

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
/// True for the path separators this system accepts in names: '/' and '\\'.
inline bool IsPathSep(char c) {
  return c == '/' || c == '\\';
}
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

// Byte lookups. A byte argument is taken as an unsigned value; NUL never matches.

/// Index of the last ch in s; -1 for null or empty s or when ch does not occur.
int rind(const char* s, int ch);
/// First occurrence of ch in set; null for null or empty set or when ch does not occur.
char* is_in(int ch, const char* set);
/// Index of the first occurrence of ch in set, or -1.
int is_in_X(int ch, const char* set);
/// 1 for space or tab only.
int is_white(int ch);
/// 1 when s contains a tab; 0 for null or empty s.
int str_hastab(const char* s);

// Whole-string class tests: 1 when s is non-null, non-empty and every byte is in the class.
int str_isalpha(const char* s);
int str_isalnum(const char* s);
int str_iscntrl(const char* s);
int str_isdigit(const char* s);
int str_isxdigit(const char* s);
int str_isgraph(const char* s);
int str_islower(const char* s);
int str_isprint(const char* s);
int str_ispunct(const char* s);
int str_isspace(const char* s);
int str_isupper(const char* s);
/// Optional leading sign, then only digits; a lone sign passes; null or empty fails.
int str_isint(const char* s);
/// As str_isint, with at most one '.' among the digits.
int str_isreal(const char* s);

// Validators. The first three skip leading white space; nothing after it is valid.

/// 1 valid, 0 invalid, -1 more decimals than maxDecimals (negative: no limit). An optional
/// '-' first, digits, one '.'. count (may be null) receives the decimals counted.
int IsValidFloat(const char* s, int maxDecimals, int* count);
/// Digits with at most one '.', no sign; null or empty gives 0.
int IsValidNumber(const char* s);
/// Digits with an optional leading '-'; null gives 0.
int IsValidInteger(const char* s);
/// Only digits (the empty string passes); null gives 0.
int IsPositiveInteger(const char* s);
/// Only digits and bytes of allowed; empty passes, null fails.
int IsStringHasNumberandOnly(const char* s, const char* allowed);
/// 1 for null, empty or all-white-space s.
int IsStringNullOrEmpty(const char* s);
/// 1 when s has a non-blank byte; no address syntax is checked.
int IsValidEmail(const char* s);
/// 0 when a byte of s occurs in forbidden (or s is null); empty passes.
int IsValidString(const char* s, const char* forbidden);

// Comparisons in which '/' and '\\' match each other. Mismatch results are the
// difference of the unsigned bytes (lower-cased for the case-insensitive ones).

int strncmp_dirslash(const char* a, const char* b, size_t n);
int strncasecmp_dirslash(const char* a, const char* b, size_t n);
/// First position of haystack where needle matches; an empty needle gives haystack.
char* strstr_dirslash(const char* haystack, const char* needle);
char* strcasestr_dirslash(const char* haystack, const char* needle);

// From-the-end searches and tail comparisons.

/// Last occurrence of needle; an empty needle gives the terminator's position.
char* strrstr(const char* haystack, const char* needle);
char* strrcasestr(const char* haystack, const char* needle);
/// length(a) - length(b) when a is shorter; else compares a's last length(b) bytes with b
/// (0 when a ends with b).
int strrcmp(const char* a, const char* b);
int strrcasecmp(const char* a, const char* b);

/// Fresh copy of s (released with free); a null s gives a fresh empty string.
char* tv_strdup(const char* s);

// Padding: n is a count of spaces, not a field width. dst may be src.

/// n spaces (none for n <= 0), then src.
char* strpadleft(char* dst, const char* src, int n);
/// src, then n spaces (none for n <= 0).
char* strpadright(char* dst, const char* src, int n);
/// src centred in exactly width bytes (left padding rounded down); a plain copy when
/// src is at least width long.
char* strcenter(char* dst, const char* src, int width);

/// Upper-cases s in place.
char* strtoupper(char* s);
/// Upper-cased copy of src in dst.
char* strtouppercopy(char* dst, const char* src);

/// Reverses the first n bytes of s in place (all of s for negative n or n beyond its length).
char* strnreverse(char* s, int n);
char* strreverse(char* s);

/// Removes every white-space byte in place.
char* squeeze(char* s);
/// Removes leading and trailing white space in place.
char* squish(char* s);

/// Splits a copy of s at every byte of delimiters into one block (released with one free):
/// a null-terminated slot array followed by the text. Returns the number of fields (0 for an
/// empty s); *out receives the block, or null when memory runs out.
int str2array(char*** out, const char* s, const char* delimiters);

/// Copies src to dst with every occurrence of key (ignoring case) replaced by value and
/// returns dst; when key does not occur (or is empty), dst is untouched and src is returned.
char* replaceKeyBuf(char* dst, const char* src, const char* key, const char* value);
/// Copies into dst the first span of src matching pattern, where wildcard stands for one
/// or more bytes; case is ignored unless exact. Returns dst, or null with dst emptied.
char* findPatternStr(char* dst, const char* src, const char* pattern, char wildcard, int exact);
/// As findPatternStr, but dst receives only the bytes taken by wildcards (at least one is
/// needed); position and length (either may be null) receive the matched span, or -1 and 0.
char* extractPatternStr(char* dst, const char* src, const char* pattern, char wildcard, int exact,
                        int* position, int* length);

/// The rest of stream in a fresh NUL-terminated buffer; null when memory runs out.
char* CreateBufferFromFilePtr(FILE* stream);
/// As CreateBufferFromFilePtr; length (may be null) receives the number of bytes read,
/// which may include NUL bytes.
char* ReadWholeStream(FILE* stream, size_t* length);
/// The file read in binary with its carriage returns removed; null for a null or empty path,
/// an unreadable file or no memory.
char* CreateBufferFromFile(const char* path);

/// Removes a final CR LF pair, or else the last byte.
char* chop(char* s);
/// Removes a final CR LF pair, or else a final newline.
char* chomp(char* s);
/// Copies src to dst without each carriage return that precedes a newline; dst may be src.
char* cleanupNewlineBuf(char* dst, const char* src);
char* cleanupNewline(char* s);

/// bits[0..7] receive 0 or 1 for the bits of b, most significant first.
void byte2binary(unsigned char* bits, unsigned char b);
/// Inverse of byte2binary: a non-zero entry sets its bit.
int binary2byte(const unsigned char* bits);
/// Each of the n bytes as eight '0'/'1' characters and a space. At most limit characters;
/// when the limit is reached dst is not terminated.
char* snbinary(char* dst, size_t limit, const void* data, size_t n);
char* sbinary(char* dst, const void* data, size_t n);
/// Each byte as a space and two lower-case hex digits; at most limit characters besides the
/// terminator, which is always written.
char* snhexadecimal(char* dst, size_t limit, const void* data, size_t n);
char* shexadecimal(char* dst, const void* data, size_t n);
/// Reads a binary rendering from its end: spaces skipped, '1' a set bit, anything else a
/// clear one, the last character least significant. Bits beyond the 32nd are dropped.
int sbin_to_int(const char* s);

/// cleanupNewlineBuf, then raises the bytes 8, 9, 10 and 13 by 128 so that a value
/// survives a tab- and line-separated file; dst may be src.
char* maskSpecialCharsBuf(char* dst, const char* src);
char* maskSpecialChars(char* s);
/// 1 when s holds a masked byte (136, 137, 138, 141).
int hasSpecialChars(const char* s);

namespace lp {
/// Copies src into dst (a buffer of size bytes): at most size - 1 bytes, always
/// terminated; nothing for a null dst or a size below 1. The one bounded copy
/// of the code base.
void CopyBounded(char* dst, long long size, std::string_view src);
/// The path without its extension: cut at its last '.' when that '.' lies in the
/// file's own name (after the last '/' or '\\'); otherwise the whole path.
std::string WithoutExtension(std::string_view path);
}  // namespace lp
