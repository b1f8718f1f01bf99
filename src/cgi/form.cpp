// CGI form decoding and URL escaping: the one place where query strings and
// form bodies from the web server are taken apart.
#include "leafpress/form.h"

#include "cgi/form.h"
#include "util/escape.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util/strfuncs.h"

namespace {

// Query-string names and values are gathered in buffers of this size (terminator
// included); bytes beyond it are dropped.
constexpr size_t kFieldBuffer = 264;
constexpr size_t kWordStep = 1024;

constexpr bool IsUnescaped(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '~' ||
         c == '_' || c == '-' || c == '.' || c == '*';
}

const char* OrEmpty(const char* s) {
  return s == nullptr ? "" : s;
}

// Reads a word as fmakeword does; *sawByte tells whether anything at all was read
// before the word ended. Null when memory runs out.
char* ReadWord(FILE* f, char stop, int* remaining, bool* sawByte) {
  *sawByte = false;
  if (f == nullptr) return nullptr;
  size_t cap = kWordStep;
  char* word = static_cast<char*>(std::malloc(cap + 1));
  if (word == nullptr) return nullptr;
  size_t len = 0;
  for (;;) {
    int c = std::fgetc(f);
    if (remaining != nullptr) --*remaining;
    if (c == EOF) break;
    *sawByte = true;
    if (c == static_cast<unsigned char>(stop)) break;
    if (len == cap) {
      cap += kWordStep;
      char* grown = static_cast<char*>(std::realloc(word, cap + 1));
      if (grown == nullptr) {
        std::free(word);
        return nullptr;
      }
      word = grown;
    }
    word[len++] = static_cast<char>(c);
    if (remaining != nullptr && *remaining == 0) break;
  }
  word[len] = '\0';
  return word;
}

// Length of the word of line before the first stop byte (all of line without one).
size_t WordLength(const char* line, char stop) {
  size_t len = 0;
  while (line[len] != '\0' && line[len] != stop) ++len;
  return len;
}

// Leaves in line only what follows the word of length len and its stop byte.
void DropWord(char* line, size_t len) {
  if (line[len] == '\0')
    line[0] = '\0';
  else
    std::memmove(line, line + len + 1, std::strlen(line + len + 1) + 1);
}

// The first entry named name, or with prefix, the first whose name starts with it.
FormEntry* FindEntry(FormEntry* entries, int count, const char* name, bool prefix) {
  if (entries == nullptr || count < 1 || name == nullptr) return nullptr;
  size_t len = std::strlen(name);
  for (int i = 0; i < count; ++i) {
    const char* n = entries[i].name;
    if (n != nullptr && std::strncmp(n, name, len) == 0 && (prefix || n[len] == '\0')) return &entries[i];
  }
  return nullptr;
}

}  // namespace

extern "C" {

int AddFormEntry(FormEntry* entries, int index, const char* value, const char* name) {
  if (entries == nullptr || index < 0) return index;
  entries[index].name = tv_strdup(name);
  entries[index].value = tv_strdup(value);
  return index + 1;
}

void FreeFormEntries(FormEntry* entries, int count) {
  if (entries == nullptr) return;
  for (int i = 0; i < count; ++i) {
    std::free(entries[i].name);
    std::free(entries[i].value);
    entries[i].name = nullptr;
    entries[i].value = nullptr;
  }
}

int GetEncodedEntries(FormEntry* entries, int capacity) try {
  const char* query = std::getenv("QUERY_STRING");
  if (query == nullptr) return 0;
  if (entries == nullptr) capacity = 0;
  std::string name;
  std::string value;
  bool inValue = false;
  size_t gathered = 0;  // bytes since the last '=' or '&'
  int count = 0;
  for (const char* p = query;; ++p) {
    if (*p == '&' || *p == '\0') {
      if (gathered > 0) {
        if (count >= capacity) return -2;
        // Decoding only shortens the value; its first NUL ends it.
        plustospace(value.data());
        unescape_url(value.data());
        count = AddFormEntry(entries, count, value.c_str(), name.c_str());
      }
      if (*p == '\0') break;
      name.clear();
      value.clear();
      inValue = false;
      gathered = 0;
    } else if (*p == '=') {
      // A further '=' inside a value starts the value again.
      value.clear();
      inValue = true;
      gathered = 0;
    } else {
      std::string& field = inValue ? value : name;
      if (field.size() < kFieldBuffer - 1) field.push_back(*p);
      ++gathered;
    }
  }
  return count;
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return -1;
}

int GetFormEntries(FormEntry* entries, int capacity) try {
  const char* method = std::getenv("REQUEST_METHOD");
  if (method == nullptr || std::strcmp(method, "POST") != 0) return -1;
  const char* type = std::getenv("CONTENT_TYPE");
  if (type == nullptr || std::strcmp(type, "application/x-www-form-urlencoded") != 0) return -2;
  const char* length = std::getenv("CONTENT_LENGTH");
  if (length == nullptr) return -3;
  int remaining = std::atoi(length);
  if (entries == nullptr) capacity = 0;
  int count = 0;
  while (remaining != 0 && !std::feof(stdin)) {
    if (count >= capacity) return -4;
    bool sawByte = false;
    char* word = ReadWord(stdin, '&', &remaining, &sawByte);
    if (word == nullptr) break;
    // A body that ends before its announced length holds no further field.
    if (!sawByte) {
      std::free(word);
      break;
    }
    plustospace(word);
    unescape_url(word);
    char* name = makeword(word, '=');
    if (name != nullptr) count = AddFormEntry(entries, count, word, name);
    std::free(name);
    std::free(word);
  }
  return count;
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return -1;
}

FormEntry* GetEntryPtr(FormEntry* entries, int count, const char* name) {
  return FindEntry(entries, count, name, false);
}

FormEntry* GetEntryPtrPrefix(FormEntry* entries, int count, const char* prefix) {
  return FindEntry(entries, count, prefix, true);
}

void PrintAllEntries(FormEntry* entries, int count) try {
  std::printf("Content-type: text/html%c%c", 10, 10);
  std::printf("<HTML>%c", 10);
  std::printf("<HEAD>%c", 10);
  std::printf("<TITLE>Entries</TITLE>%c", 10);
  std::printf("</HEAD>%c", 10);
  std::printf("<BODY>%c", 10);
  std::printf("<H1>Entries</H1>");
  // Names and values are the client's: shown as text, never as markup.
  for (int i = 0; entries != nullptr && i < count; ++i) {
    std::printf("%s = %s<br>\n", lp::HtmlEscaped(OrEmpty(entries[i].name)).c_str(),
                lp::HtmlEscaped(OrEmpty(entries[i].value)).c_str());
  }
  std::printf("</BODY>%c", 10);
  std::printf("</HTML>%c", 10);
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

namespace {

// The bytes a URL carries as they are, by value: one look-up a byte.
struct UnescapedBytes {
  bool is[256] = {};
  constexpr UnescapedBytes() {
    for (int c = 0; c < 256; ++c) is[c] = IsUnescaped(static_cast<unsigned char>(c));
  }
};
constexpr UnescapedBytes kUnescaped;

}  // namespace

char* escape_url(const char* src, char* dst) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* out = dst;
  for (const char* p = OrEmpty(src); *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (kUnescaped.is[c]) {
      *out++ = *p;
    } else {
      out[0] = '%';
      out[1] = kHex[c >> 4];
      out[2] = kHex[c & 15];
      out += 3;
    }
  }
  *out = '\0';
  return dst;
}

char x2c(const char* what) {
  auto digit = [](unsigned char c) { return c < 'A' ? c - '0' : (c & ~0x20) - 55; };
  int value = 16 * digit(static_cast<unsigned char>(what[0])) + digit(static_cast<unsigned char>(what[1]));
  return static_cast<char>(value & 0xFF);
}

void unescape_url(char* s) {
  lp::UnescapeUrlCounted(s);
}

void plustospace(char* s) {
  for (; s != nullptr && *s != '\0'; ++s)
    if (*s == '+') *s = ' ';
}

void spacetoplus(char* s) {
  for (; s != nullptr && *s != '\0'; ++s)
    if (*s == ' ') *s = '+';
}

void getword(char* word, char* line, char stop) {
  size_t len = WordLength(line, stop);
  std::memcpy(word, line, len);
  word[len] = '\0';
  DropWord(line, len);
}

char* makeword(char* line, char stop) {
  size_t len = WordLength(line, stop);
  char* word = lp::strndup(line, static_cast<int>(len));
  if (word != nullptr) DropWord(line, len);
  return word;
}

char* fmakeword(FILE* f, char stop, int* remaining) {
  bool sawByte = false;
  return ReadWord(f, stop, remaining, &sawByte);
}

}  // extern "C"

namespace lp {

size_t UnescapeUrlCounted(char* s) {
  if (s == nullptr) return 0;
  char* out = s;
  for (const char* p = s; *p != '\0'; ++p) {
    // A '%' too near the end to carry two characters stays as it is.
    if (p[0] == '%' && p[1] != '\0' && p[2] != '\0') {
      *out++ = x2c(p + 1);
      p += 2;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - s);
}

}  // namespace lp
