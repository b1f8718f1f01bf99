#include "util/strfuncs.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

unsigned char Byte(char c) {
  return static_cast<unsigned char>(c);
}
// The program keeps the "C" locale, whose tolower folds ASCII letters only.
int Lower(char c) {
  unsigned char u = Byte(c);
  return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

// Mask bytes carry the low control character with the high bit set.
bool IsMaskable(unsigned char c) {
  // IsMasked lists these same four values plus 128, so the two lists must change together.
  return c == 8 || c == 9 || c == 10 || c == 13;
}
bool IsMasked(unsigned char c) {
  return c == 136 || c == 137 || c == 138 || c == 141;
}

// Continuation of the tokenisation in progress; null once its string is used up.
char* g_tokPos = nullptr;

}  // namespace

namespace lp {

char* strcasestr(const char* haystack, const char* needle) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  if (*needle == '\0') return const_cast<char*>(haystack);
  for (const char* h = haystack; *h != '\0'; ++h) {
    const char* a = h;
    const char* b = needle;
    while (*a != '\0' && *b != '\0' && Lower(*a) == Lower(*b)) {
      ++a;
      ++b;
    }
    // The needle is tested first, because both strings may end together, and that is a match.
    if (*b == '\0') return const_cast<char*>(h);
    // The haystack ran out inside the needle, so each later start has even fewer bytes left.
    if (*a == '\0') return nullptr;
  }
  return nullptr;
}

// A negative n copies the whole string; "abc" with 2 gives "ab". strlen runs first, so s needs a
// terminator even when n is small.
char* strndup(const char* s, int n) {
  if (s == nullptr) return nullptr;
  size_t len = std::strlen(s);
  if (n >= 0 && static_cast<size_t>(n) < len) len = static_cast<size_t>(n);
  char* out = static_cast<char*>(std::malloc(len + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, s, len);
  out[len] = '\0';
  return out;
}

}  // namespace lp

char* strrchr_dirslash(const char* s) {
  if (s == nullptr) return nullptr;
  // The C library's searches go through many bytes at a time.
  const char* slash = strrchr(s, '/');
  // Only a backslash after the last slash can beat it, so the second search starts there: in a/b\c
  // it finds the one at index 3.
  const char* back = strrchr(slash != nullptr ? slash : s, '\\');
  return const_cast<char*>(back != nullptr ? back : slash);
}

char* strchr_dirslash(const char* s) {
  if (s == nullptr) return nullptr;
  for (; *s != '\0'; ++s)
    if (IsPathSep(*s)) return const_cast<char*>(s);
  return nullptr;
}

char* TrimRight(char* s) {
  if (s == nullptr) return s;
  size_t len = std::strlen(s);
  while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t' || s[len - 1] == '\n' || s[len - 1] == '\r'))
    --len;
  s[len] = '\0';
  return s;
}

// Unlike strtok, adjacent delimiters give an empty token: "a,,b" yields "a", "" and "b", while
// "a," yields only "a". The string is cut in place and must live until the last call, and the one
// shared position allows a single tokenisation at a time.
char* strtok_noskip(char* s, const char* delimiters) {
  if (s != nullptr) g_tokPos = s;
  char* pos = g_tokPos;
  if (pos == nullptr) return nullptr;
  if (delimiters == nullptr) delimiters = "";
  // The end of the string is ruled out first because strchr also finds the terminator of
  // delimiters.
  if (*pos != '\0' && std::strchr(delimiters, *pos) != nullptr) {
    *pos = '\0';
    g_tokPos = pos + 1;
    return pos;
  }
  if (*pos == '\0') {
    g_tokPos = nullptr;
    return nullptr;
  }
  char* end = pos + std::strcspn(pos, delimiters);
  if (*end != '\0') {
    *end = '\0';
    g_tokPos = end + 1;
  } else {
    g_tokPos = nullptr;
  }
  return pos;
}

// Cuts s in place and points the slots into it, so s must outlive them. capacityBytes is the
// array's size in bytes. When slots run out the last keeps the uncut rest: "a,b,c" with two slots
// gives "a" and "b,c".
int split(char* s, char** slots, size_t capacityBytes, char delim) {
  size_t nslots = capacityBytes / sizeof(char*);
  if (s == nullptr || slots == nullptr || nslots == 0) return 0;
  size_t assigned = 1;
  slots[0] = s;
  for (char* p = s; assigned < nslots && *p != '\0'; ++p) {
    if (*p == delim) {
      *p = '\0';
      slots[assigned++] = p + 1;
    }
  }
  int result = static_cast<int>(assigned);
  // An empty last field is not counted, though its slot is set: "a,b," fills three slots and
  // returns 2, and an empty s returns 0.
  if (*slots[assigned - 1] == '\0') --result;
  return result;
}

char* unmaskSpecialCharsBuf(char* dst, const char* src) {
  if (dst == nullptr || src == nullptr || *src == '\0') return dst;
  size_t i = 0;
  for (; src[i] != '\0'; ++i) {
    unsigned char c = Byte(src[i]);
    // A masked 138 becomes 10 again. Each byte gives one byte, so dst may be src.
    if (IsMasked(c))
      dst[i] = static_cast<char>(c - 128);
    else if (dst != src)
      dst[i] = src[i];
  }
  dst[i] = '\0';
  return dst;
}

char* unmaskSpecialChars(char* s) {
  return unmaskSpecialCharsBuf(s, s);
}

// Copies n bytes without stopping at a terminator, so src must hold n bytes and dst n + 1. src may
// equal dst.
char* buffertouppercopy(char* dst, const char* src, int n) {
  if (dst == nullptr) return dst;
  if (n <= 0 || src == nullptr) {
    *dst = '\0';
    return dst;
  }
  for (int i = 0; i < n; ++i) dst[i] = static_cast<char>(std::toupper(Byte(src[i])));
  dst[n] = '\0';
  return dst;
}

int rind(const char* s, int ch) {
  if (s == nullptr) return -1;
  int found = -1;
  for (int i = 0; s[i] != '\0'; ++i)
    if (Byte(s[i]) == static_cast<unsigned char>(ch)) found = i;
  return found;
}

// Unlike strchr, a ch of zero is not found, because the loop stops at the terminator.
char* is_in(int ch, const char* set) {
  if (set == nullptr) return nullptr;
  for (; *set != '\0'; ++set)
    if (Byte(*set) == static_cast<unsigned char>(ch)) return const_cast<char*>(set);
  return nullptr;
}

int is_in_X(int ch, const char* set) {
  const char* p = is_in(ch, set);
  return p == nullptr ? -1 : static_cast<int>(p - set);
}

int is_white(int ch) {
  return ch == ' ' || ch == '\t' ? 1 : 0;
}

int str_hastab(const char* s) {
  return s != nullptr && std::strchr(s, '\t') != nullptr ? 1 : 0;
}

namespace {

// An empty string gives 0, and so do the str_is functions built on this one.
template <typename Pred>
int AllBytes(const char* s, Pred pred) {
  if (s == nullptr || *s == '\0') return 0;
  for (; *s != '\0'; ++s)
    if (!pred(Byte(*s))) return 0;
  return 1;
}

// Digits after an optional sign, with up to maxPoints '.' among them.
int SignedDigits(const char* s, int maxPoints) {
  if (s == nullptr || *s == '\0') return 0;
  if (*s == '+' || *s == '-') ++s;
  int points = 0;
  for (; *s != '\0'; ++s) {
    if (*s == '.' && points < maxPoints)
      ++points;
    else if (!std::isdigit(Byte(*s)))
      return 0;
  }
  return 1;
}

const char* SkipSpace(const char* s) {
  while (*s != '\0' && std::isspace(Byte(*s))) ++s;
  return s;
}

bool IsDigit(char c) {
  return std::isdigit(Byte(c)) != 0;
}

}  // namespace

int str_isalpha(const char* s) {
  return AllBytes(s, [](int c) { return std::isalpha(c); });
}
int str_isalnum(const char* s) {
  return AllBytes(s, [](int c) { return std::isalnum(c); });
}
int str_iscntrl(const char* s) {
  return AllBytes(s, [](int c) { return std::iscntrl(c); });
}
int str_isdigit(const char* s) {
  return AllBytes(s, [](int c) { return std::isdigit(c); });
}
int str_isxdigit(const char* s) {
  return AllBytes(s, [](int c) { return std::isxdigit(c); });
}
int str_isgraph(const char* s) {
  return AllBytes(s, [](int c) { return std::isgraph(c); });
}
int str_islower(const char* s) {
  return AllBytes(s, [](int c) { return std::islower(c); });
}
int str_isprint(const char* s) {
  return AllBytes(s, [](int c) { return std::isprint(c); });
}
int str_ispunct(const char* s) {
  return AllBytes(s, [](int c) { return std::ispunct(c); });
}
int str_isspace(const char* s) {
  return AllBytes(s, [](int c) { return std::isspace(c); });
}
int str_isupper(const char* s) {
  return AllBytes(s, [](int c) { return std::isupper(c); });
}
int str_isint(const char* s) {
  return SignedDigits(s, 0);
}
int str_isreal(const char* s) {
  return SignedDigits(s, 1);
}

// Returns 1 for a valid text, 0 for a malformed one and -1 for more than maxDecimals decimals; a
// negative maxDecimals sets no limit. "12.345" with a limit of 2 stops at the 5, returning -1 with
// a count of 3, and what follows is not looked at.
int IsValidFloat(const char* s, int maxDecimals, int* count) {
  int decimals = 0;
  int result = 1;
  if (s == nullptr) {
    result = 0;
  } else {
    const char* start = SkipSpace(s);
    bool point = false;
    for (const char* p = start; *p != '\0'; ++p) {
      if (IsDigit(*p)) {
        if (point) ++decimals;
        if (point && maxDecimals >= 0 && decimals > maxDecimals) {
          result = -1;
          break;
        }
      } else if (*p == '-' && p == start) {
        continue;
      } else if (*p == '.' && !point) {
        point = true;
      } else {
        result = 0;
        break;
      }
    }
  }
  if (count != nullptr) *count = decimals;
  return result;
}

// Takes leading white space, digits and one point, but no sign, so "-1" fails here while
// IsValidFloat and IsValidInteger accept it.
int IsValidNumber(const char* s) {
  if (s == nullptr || *s == '\0') return 0;
  bool point = false;
  for (const char* p = SkipSpace(s); *p != '\0'; ++p) {
    if (*p == '.' && !point)
      point = true;
    else if (!IsDigit(*p))
      return 0;
  }
  return 1;
}

int IsValidInteger(const char* s) {
  if (s == nullptr) return 0;
  const char* start = SkipSpace(s);
  for (const char* p = start; *p != '\0'; ++p)
    if (!IsDigit(*p) && !(*p == '-' && p == start)) return 0;
  return 1;
}

int IsPositiveInteger(const char* s) {
  return IsStringHasNumberandOnly(s, "");
}

// Digits pass without being listed in allowed. An empty s has no byte to reject and gives 1, also
// through IsPositiveInteger.
int IsStringHasNumberandOnly(const char* s, const char* allowed) {
  if (s == nullptr) return 0;
  for (; *s != '\0'; ++s)
    if (!IsDigit(*s) && is_in(Byte(*s), allowed) == nullptr) return 0;
  return 1;
}

int IsStringNullOrEmpty(const char* s) {
  return s == nullptr || *SkipSpace(s) == '\0' ? 1 : 0;
}

int IsValidEmail(const char* s) {
  return IsStringNullOrEmpty(s) ? 0 : 1;
}

int IsValidString(const char* s, const char* forbidden) {
  if (s == nullptr) return 0;
  for (; *s != '\0'; ++s)
    if (is_in(Byte(*s), forbidden) != nullptr) return 0;
  return 1;
}

namespace {

// The byte as the dir-slash comparisons see it: both separators as '/'.
int SlashKey(char c, bool fold) {
  if (IsPathSep(c)) return '/';
  return fold ? Lower(c) : Byte(c);
}

// A null argument compares as an empty string. The two separators count as equal, but a mismatch
// returns the difference of the real bytes, lowered when fold is set.
int CompareDirSlash(const char* a, const char* b, size_t n, bool fold) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (size_t i = 0; i < n; ++i) {
    if (SlashKey(a[i], fold) != SlashKey(b[i], fold))
      return fold ? Lower(a[i]) - Lower(b[i]) : Byte(a[i]) - Byte(b[i]);
    // The keys are equal here, so both strings end together; without this a large n would read
    // past them.
    if (a[i] == '\0') return 0;
  }
  return 0;
}

char* FindDirSlash(const char* haystack, const char* needle, bool fold) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  size_t nlen = std::strlen(needle);
  for (const char* h = haystack;; ++h) {
    size_t i = 0;
    while (i < nlen && h[i] != '\0' && SlashKey(h[i], fold) == SlashKey(needle[i], fold)) ++i;
    if (i == nlen) return const_cast<char*>(h);
    // The rest of the haystack is shorter than the needle.
    if (h[i] == '\0') return nullptr;
  }
}

char* FindLast(const char* haystack, const char* needle, bool fold) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  size_t hlen = std::strlen(haystack);
  size_t nlen = std::strlen(needle);
  if (nlen > hlen) return nullptr;
  // Runs from the last possible start down to 0, testing before the decrement because pos is
  // unsigned. With lengths 5 and 2 it tries 3, 2, 1, 0. An empty needle matches at the end of
  // haystack.
  for (size_t pos = hlen - nlen + 1; pos-- > 0;) {
    size_t i = 0;
    while (i < nlen && (fold ? Lower(haystack[pos + i]) == Lower(needle[i]) : haystack[pos + i] == needle[i]))
      ++i;
    if (i == nlen) return const_cast<char*>(haystack + pos);
  }
  return nullptr;
}

// Compares the last strlen(b) bytes of a with b, so "page.html" against ".html" gives 0. An a
// shorter than b gives the negative length difference without a look at the bytes.
int CompareTail(const char* a, const char* b, bool fold) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  size_t alen = std::strlen(a);
  size_t blen = std::strlen(b);
  if (alen < blen) return static_cast<int>(alen) - static_cast<int>(blen);
  const char* tail = a + alen - blen;
  for (size_t i = 0;; ++i) {
    int x = fold ? Lower(tail[i]) : Byte(tail[i]);
    int y = fold ? Lower(b[i]) : Byte(b[i]);
    if (x != y || x == 0) return x - y;
  }
}

}  // namespace

int strncmp_dirslash(const char* a, const char* b, size_t n) {
  return CompareDirSlash(a, b, n, false);
}
int strncasecmp_dirslash(const char* a, const char* b, size_t n) {
  return CompareDirSlash(a, b, n, true);
}
char* strstr_dirslash(const char* haystack, const char* needle) {
  return FindDirSlash(haystack, needle, false);
}
char* strcasestr_dirslash(const char* haystack, const char* needle) {
  return FindDirSlash(haystack, needle, true);
}
char* strrstr(const char* haystack, const char* needle) {
  return FindLast(haystack, needle, false);
}
char* strrcasestr(const char* haystack, const char* needle) {
  return FindLast(haystack, needle, true);
}
int strrcmp(const char* a, const char* b) {
  return CompareTail(a, b, false);
}
int strrcasecmp(const char* a, const char* b) {
  return CompareTail(a, b, true);
}

// A null s gives an allocated empty string, so a null result means that malloc failed.
char* tv_strdup(const char* s) {
  return lp::strndup(s == nullptr ? "" : s, -1);
}

char* strpadleft(char* dst, const char* src, int n) {
  if (src == nullptr) src = "";
  size_t pad = n > 0 ? static_cast<size_t>(n) : 0;
  // The text moves before the blanks are written, so dst may be src; memmove allows the overlap.
  std::memmove(dst + pad, src, std::strlen(src) + 1);
  std::memset(dst, ' ', pad);
  return dst;
}

char* strpadright(char* dst, const char* src, int n) {
  if (src == nullptr) src = "";
  size_t len = std::strlen(src);
  size_t pad = n > 0 ? static_cast<size_t>(n) : 0;
  std::memmove(dst, src, len);
  std::memset(dst + len, ' ', pad);
  dst[len + pad] = '\0';
  return dst;
}

char* strcenter(char* dst, const char* src, int width) {
  if (src == nullptr) src = "";
  size_t len = std::strlen(src);
  if (width <= 0 || len >= static_cast<size_t>(width)) {
    std::memmove(dst, src, len + 1);
    return dst;
  }
  size_t w = static_cast<size_t>(width);
  // An odd blank goes to the right: 4 bytes in a width of 7 get 1 blank on the left and 2 on the
  // right.
  size_t left = (w - len) / 2;
  std::memmove(dst + left, src, len);
  std::memset(dst, ' ', left);
  std::memset(dst + left + len, ' ', w - left - len);
  dst[w] = '\0';
  return dst;
}

char* strtoupper(char* s) {
  if (s == nullptr) return s;
  for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(Byte(*p)));
  return s;
}

char* strtouppercopy(char* dst, const char* src) {
  if (src == nullptr) src = "";
  return buffertouppercopy(dst, src, static_cast<int>(std::strlen(src)));
}

char* strnreverse(char* s, int n) {
  if (s == nullptr) return s;
  size_t len = std::strlen(s);
  if (n >= 0 && static_cast<size_t>(n) < len) len = static_cast<size_t>(n);
  // j is one past the right byte, so the loop ends when fewer than two bytes are left, and an
  // empty string needs no test of its own.
  for (size_t i = 0, j = len; j > i + 1; ++i, --j) std::swap(s[i], s[j - 1]);
  return s;
}

char* strreverse(char* s) {
  return strnreverse(s, -1);
}

char* squeeze(char* s) {
  if (s == nullptr) return s;
  char* out = s;
  for (const char* p = s; *p != '\0'; ++p)
    if (!std::isspace(Byte(*p))) *out++ = *p;
  *out = '\0';
  return s;
}

// White space at both ends goes and that between words stays, whereas squeeze removes it
// everywhere.
char* squish(char* s) {
  if (s == nullptr) return s;
  const char* start = SkipSpace(s);
  size_t len = std::strlen(start);
  while (len > 0 && std::isspace(Byte(start[len - 1]))) --len;
  std::memmove(s, start, len);
  s[len] = '\0';
  return s;
}

// Builds the pointer array and the text in one block, so freeing it releases both. "a,b" split at
// a comma gives 2 fields, 3 slots with the last one null, and 4 bytes of text. A null out asks for
// the count alone.
int str2array(char*** out, const char* s, const char* delimiters) {
  if (s == nullptr) s = "";
  if (delimiters == nullptr) delimiters = "";
  size_t len = std::strlen(s);
  size_t fields = 0;
  if (len > 0) {
    fields = 1;
    for (const char* p = s; *p != '\0'; ++p)
      if (is_in(Byte(*p), delimiters) != nullptr) ++fields;
  }
  // An empty s still gets a block: its one slot, null, ends the array.
  size_t nslots = len > 0 ? fields + 1 : 1;
  char** block = static_cast<char**>(std::calloc(1, nslots * sizeof(char*) + len + 1));
  if (out != nullptr) *out = block;
  if (block == nullptr || len == 0) return static_cast<int>(fields);
  char* text = reinterpret_cast<char*>(block + nslots);
  size_t slot = 0;
  block[slot++] = text;
  // calloc already zeroed the last slot and the byte after the text, so the loop writes neither.
  for (size_t i = 0; i < len; ++i) {
    if (is_in(Byte(s[i]), delimiters) != nullptr) {
      text[i] = '\0';
      block[slot++] = text + i + 1;
    } else {
      text[i] = s[i];
    }
  }
  if (out == nullptr) std::free(block);
  return static_cast<int>(fields);
}

// Replaces each occurrence of key, ignoring ASCII case. With nothing to replace it returns src and
// leaves dst untouched, so callers must use the result. dst must not overlap src.
char* replaceKeyBuf(char* dst, const char* src, const char* key, const char* value) {
  if (src == nullptr || key == nullptr || *key == '\0') return const_cast<char*>(src);
  const char* hit = lp::strcasestr(src, key);
  if (hit == nullptr) return const_cast<char*>(src);
  if (value == nullptr) value = "";
  size_t klen = std::strlen(key);
  size_t vlen = std::strlen(value);
  char* out = dst;
  const char* from = src;
  // The search resumes after the hit in src, so a value that contains key is not replaced again.
  for (; hit != nullptr; hit = lp::strcasestr(from, key)) {
    std::memcpy(out, from, static_cast<size_t>(hit - from));
    out += hit - from;
    std::memcpy(out, value, vlen);
    out += vlen;
    from = hit + klen;
  }
  std::strcpy(out, from);
  return dst;
}

namespace {

// Walks src from start against pattern; the span length on success, -1 otherwise.
// capture (when non-null) receives the bytes that wildcards took.
long MatchPattern(const char* src, size_t start, const char* pattern, char wildcard, bool exact,
                  std::string* capture) {
  auto fold = [exact](char c) { return exact ? Byte(c) : std::toupper(Byte(c)); };
  size_t si = start;
  size_t pi = 0;
  bool inWildcard = false;
  // A wildcard takes at least one byte and goes on until a byte matches the next pattern byte,
  // with no going back. "ab12cd" from index 1 against "b?c" with wildcard '?': b matches, the
  // wildcard takes 1 and then 2, and c ends it, for a span of 4 and a capture of "12".
  while (src[si] != '\0') {
    char p = pattern[pi];
    // A used-up pattern ends the walk, unless its last byte was a wildcard, which then takes the
    // rest of src.
    if (p == '\0' && !inWildcard) break;
    if (p != '\0' && p == wildcard) {
      if (capture != nullptr) capture->push_back(src[si]);
      ++si;
      ++pi;
      inWildcard = true;
    } else if (p != '\0' && fold(src[si]) == fold(p)) {
      ++si;
      ++pi;
      inWildcard = false;
    } else if (inWildcard) {
      if (capture != nullptr) capture->push_back(src[si]);
      ++si;
    } else {
      return -1;
    }
  }
  if (pattern[pi] != '\0') return -1;
  return static_cast<long>(si - start);
}

// The first start position of src whose walk succeeds (with a capture when asked), or -1.
long FindPattern(const char* src, const char* pattern, char wildcard, int exact, std::string* capture,
                 long* span) {
  // Each pattern byte uses up at least one byte of src, so a longer pattern cannot match.
  if (src == nullptr || pattern == nullptr || *src == '\0' || std::strlen(pattern) > std::strlen(src))
    return -1;
  for (size_t i = 0; src[i] != '\0'; ++i) {
    if (capture != nullptr) capture->clear();
    long n = MatchPattern(src, i, pattern, wildcard, exact != 0, capture);
    // An empty capture is no hit, so a pattern without a wildcard finds nothing for
    // extractPatternStr.
    if (n >= 0 && (capture == nullptr || !capture->empty())) {
      *span = n;
      return static_cast<long>(i);
    }
  }
  return -1;
}

}  // namespace

char* findPatternStr(char* dst, const char* src, const char* pattern, char wildcard, int exact) {
  long span = 0;
  long at = FindPattern(src, pattern, wildcard, exact, nullptr, &span);
  if (at < 0) {
    *dst = '\0';
    return nullptr;
  }
  std::memcpy(dst, src + at, static_cast<size_t>(span));
  dst[span] = '\0';
  return dst;
}

char* extractPatternStr(char* dst, const char* src, const char* pattern, char wildcard, int exact,
                        int* position, int* length) {
  std::string capture;
  long span = 0;
  long at = FindPattern(src, pattern, wildcard, exact, &capture, &span);
  // Position and length describe the full span in src, not the captured bytes: for "ab12cd" and
  // "b?c" they are 1 and 4, while dst gets "12".
  if (position != nullptr) *position = at < 0 ? -1 : static_cast<int>(at);
  if (length != nullptr) *length = at < 0 ? 0 : static_cast<int>(span);
  if (at < 0) {
    *dst = '\0';
    return nullptr;
  }
  std::memcpy(dst, capture.data(), capture.size());
  dst[capture.size()] = '\0';
  return dst;
}

// Reads in chunks until one comes back short, keeping a spare byte for the terminator. The caller
// frees the result. The length can exceed strlen when the data holds zero bytes.
char* ReadWholeStream(FILE* stream, size_t* length) {
  constexpr size_t kReadChunk = 1024;
  if (stream == nullptr) return nullptr;
  size_t capacity = kReadChunk;
  char* buf = static_cast<char*>(std::malloc(capacity + 1));
  if (buf == nullptr) return nullptr;
  size_t total = std::fread(buf, 1, kReadChunk, stream);
  for (size_t got = total; got == kReadChunk; total += got) {
    capacity += kReadChunk;
    char* grown = static_cast<char*>(std::realloc(buf, capacity + 1));
    if (grown == nullptr) {
      std::free(buf);
      return nullptr;
    }
    buf = grown;
    got = std::fread(buf + total, 1, kReadChunk, stream);
  }
  buf[total] = '\0';
  if (length != nullptr) *length = total;
  return buf;
}

char* CreateBufferFromFilePtr(FILE* stream) {
  return ReadWholeStream(stream, nullptr);
}

char* CreateBufferFromFile(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), &std::fclose);
  if (!f) return nullptr;
  size_t len = 0;
  char* buf = ReadWholeStream(f.get(), &len);
  if (buf == nullptr) return nullptr;
  char* out = buf;
  // Drops each CR, not only one before an LF. It runs to len rather than to a terminator, so zero
  // bytes do not end the copy.
  for (size_t i = 0; i < len; ++i)
    if (buf[i] != '\r') *out++ = buf[i];
  *out = '\0';
  return buf;
}

namespace {
bool EndsWithCrLf(const char* s, size_t len) {
  return len >= 2 && s[len - 2] == '\r' && s[len - 1] == '\n';
}
}  // namespace

// Removes the last byte whatever it is, with CR LF counted as one; chomp removes only a line end.
char* chop(char* s) {
  if (s == nullptr) return s;
  size_t len = std::strlen(s);
  if (EndsWithCrLf(s, len))
    s[len - 2] = '\0';
  else if (len > 0)
    s[len - 1] = '\0';
  return s;
}

char* chomp(char* s) {
  if (s == nullptr) return s;
  size_t len = std::strlen(s);
  if (EndsWithCrLf(s, len))
    s[len - 2] = '\0';
  else if (len > 0 && s[len - 1] == '\n')
    s[len - 1] = '\0';
  return s;
}

// Only the CR of a CR LF pair goes; a lone CR is kept. Writing stays at or behind p, so dst may be
// src.
char* cleanupNewlineBuf(char* dst, const char* src) {
  if (dst == nullptr) return dst;
  if (src == nullptr) src = "";
  char* out = dst;
  for (const char* p = src; *p != '\0'; ++p)
    if (!(p[0] == '\r' && p[1] == '\n')) *out++ = *p;
  *out = '\0';
  return dst;
}

char* cleanupNewline(char* s) {
  return cleanupNewlineBuf(s, s);
}

// The highest bit comes first, as in binary2byte: 5 becomes 0 0 0 0 0 1 0 1.
void byte2binary(unsigned char* bits, unsigned char b) {
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<unsigned char>((b >> (7 - i)) & 1);
}

int binary2byte(const unsigned char* bits) {
  int b = 0;
  for (int i = 0; i < 8; ++i)
    if (bits[i] != 0) b |= 1 << (7 - i);
  return b;
}

// Each byte takes nine characters, eight digits and a blank, so 5 gives "00000101 ". The
// terminator is added only when there is room under limit.
char* snbinary(char* dst, size_t limit, const void* data, size_t n) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t written = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 0; bit < 9; ++bit) {
      if (written == limit) return dst;
      dst[written++] = bit == 8 ? ' ' : static_cast<char>('0' + ((bytes[i] >> (7 - bit)) & 1));
    }
  }
  if (written < limit) dst[written] = '\0';
  return dst;
}

char* sbinary(char* dst, const void* data, size_t n) {
  return snbinary(dst, SIZE_MAX, data, n);
}

// Each byte gives a blank and two digits: 10 and 255 give " 0a ff". The limit leaves out the
// terminator, so a full text needs limit + 1 bytes.
char* snhexadecimal(char* dst, size_t limit, const void* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t written = 0;
  for (size_t i = 0; i < n && written < limit; ++i) {
    const char text[3] = {' ', kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
    for (size_t k = 0; k < 3 && written < limit; ++k) dst[written++] = text[k];
  }
  dst[written] = '\0';
  return dst;
}

char* shexadecimal(char* dst, const void* data, size_t n) {
  return snhexadecimal(dst, SIZE_MAX, data, n);
}

// Reads from the right, so the last digit is bit 0, and skips blanks, which lets it take the text
// snbinary writes: "00000001 00000010" gives 258.
int sbin_to_int(const char* s) {
  if (s == nullptr) return 0;
  unsigned int value = 0;
  unsigned int bit = 0;
  for (size_t i = std::strlen(s); i-- > 0;) {
    if (s[i] == ' ') continue;
    // Digits past the 32nd are dropped, as shifting a 32-bit value that far is undefined.
    if (s[i] == '1' && bit < 32) value |= 1u << bit;
    ++bit;
  }
  return static_cast<int>(value);
}

// CR LF shrinks to LF before masking, so the pair becomes the one byte 138 and unmasking gives
// back a lone LF.
char* maskSpecialCharsBuf(char* dst, const char* src) {
  cleanupNewlineBuf(dst, src);
  if (dst == nullptr) return dst;
  for (char* p = dst; *p != '\0'; ++p)
    if (IsMaskable(Byte(*p))) *p = static_cast<char>(Byte(*p) + 128);
  return dst;
}

char* maskSpecialChars(char* s) {
  return maskSpecialCharsBuf(s, s);
}

int hasSpecialChars(const char* s) {
  if (s == nullptr) return 0;
  for (; *s != '\0'; ++s)
    if (IsMasked(Byte(*s))) return 1;
  return 0;
}

namespace lp {

// size counts the terminator: 5 with "abcdef" stores "abcd". A size below 1 writes nothing at all.
void CopyBounded(char* dst, long long size, std::string_view src) {
  if (dst == nullptr || size < 1) return;
  size_t room = static_cast<size_t>(size - 1);
  size_t n = src.size() < room ? src.size() : room;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

std::string WithoutExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t sep = path.find_last_of("/\\");
  // A dot before the last separator belongs to a directory: "a.b/c" stays whole, while "a/b.c"
  // gives "a/b".
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return std::string(path);
  return std::string(path.substr(0, dot));
}


}  // namespace lp
