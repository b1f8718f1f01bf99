// Fuzz harness for the form decoders: the first input byte picks the decoder, the
// rest is the query string, the form body or the text to escape.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "leafpress/form.h"

namespace {

constexpr int kCapacity = 8;

// The query goes into the environment through one buffer of the harness: setenv keeps a
// copy of every value it was ever given, which over millions of inputs is gigabytes.
void DecodeQuery(const std::string& text) {
  constexpr size_t kQueryRoom = 1 << 20;
  static std::string entry = [] {
    std::string e;
    e.reserve(kQueryRoom);
    return e;
  }();
  if (text.size() + 32 > kQueryRoom) return;
  entry.assign("QUERY_STRING=").append(text.c_str());  // the environment ends a value at a NUL
  putenv(entry.data());
  FormEntry entries[kCapacity] = {};
  int n = GetEncodedEntries(entries, kCapacity);
  if (n > kCapacity) std::abort();
  FreeFormEntries(entries, n == -2 ? kCapacity : n);
}

// Makes body the content of standard input.
bool FeedStdin(const std::string& body) {
  static int fd = memfd_create("form_fuzz_body", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, body.data(), body.size(), 0) < 0) return false;
  if (dup2(fd, 0) < 0) return false;
  std::clearerr(stdin);
  return std::fseek(stdin, 0, SEEK_SET) == 0;
}

void DecodeBody(const std::string& body, bool exactLength) {
  if (!FeedStdin(body)) return;
  setenv("REQUEST_METHOD", "POST", 1);
  setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
  std::string length = std::to_string(exactLength ? body.size() : body.size() / 2 + 3);
  setenv("CONTENT_LENGTH", length.c_str(), 1);
  FormEntry entries[kCapacity] = {};
  int n = GetFormEntries(entries, kCapacity);
  if (n > kCapacity) std::abort();
  FreeFormEntries(entries, n == -4 ? kCapacity : n < 0 ? 0 : n);
}

// Escaping and unescaping must give the text back.
void RoundTrip(const std::string& text) {
  std::string escaped(3 * text.size() + 1, '\0');
  escape_url(text.c_str(), escaped.data());
  std::string copy = escaped.c_str();
  unescape_url(copy.data());
  if (std::strcmp(copy.c_str(), text.c_str()) != 0) std::abort();
  std::string raw = text;
  unescape_url(raw.data());
  if (std::strlen(raw.c_str()) > std::strlen(text.c_str())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      DecodeQuery(text.c_str());
      break;
    case 1:
      DecodeBody(text, true);
      break;
    case 2:
      DecodeBody(text, false);
      break;
    default:
      RoundTrip(text.c_str());
      break;
  }
  return 0;
}
