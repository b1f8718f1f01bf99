#include "util/strfuncs.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

unsigned char Byte(char c) {
  return static_cast<unsigned char>(c);
}
bool IsDirSlash(char c) {
  return c == '/' || c == '\\';
}
int Lower(char c) {
  return std::tolower(Byte(c));
}

// Mask bytes carry the low control character with the high bit set.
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
    if (*b == '\0') return const_cast<char*>(h);
    if (*a == '\0') return nullptr;
  }
  return nullptr;
}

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
  const char* last = nullptr;
  for (; *s != '\0'; ++s)
    if (IsDirSlash(*s)) last = s;
  return const_cast<char*>(last);
}

char* strchr_dirslash(const char* s) {
  if (s == nullptr) return nullptr;
  for (; *s != '\0'; ++s)
    if (IsDirSlash(*s)) return const_cast<char*>(s);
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

char* strtok_noskip(char* s, const char* delimiters) {
  if (s != nullptr) g_tokPos = s;
  char* pos = g_tokPos;
  if (pos == nullptr) return nullptr;
  if (delimiters == nullptr) delimiters = "";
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
  if (*slots[assigned - 1] == '\0') --result;
  return result;
}

char* unmaskSpecialCharsBuf(char* dst, const char* src) {
  if (dst == nullptr || src == nullptr || *src == '\0') return dst;
  size_t i = 0;
  for (; src[i] != '\0'; ++i) {
    unsigned char c = Byte(src[i]);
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
