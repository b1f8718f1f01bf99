// Complete CGI response pages for errors and script alerts, a whole-file reader
// that reports its failures as pages, and small stream helpers.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "leafpress/cgipages.h"
#include "util/escape.h"
#include "util/strfuncs.h"

namespace {

// The alert text is cut once its escaped copy holds this many bytes.
constexpr size_t kAlertLimit = 255;

bool Given(const char* s) {
  return s != nullptr && *s != '\0';
}

// Writes text as HTML text: whatever it holds shows as written, never as markup.
void PrintText(const char* text) {
  std::fputs(lp::HtmlEscaped(text == nullptr ? "" : text).c_str(), stdout);
}

// Writes line with its first "%s" replaced by arg and "%%" as '%'; other '%'
// sequences are written as they stand, so the text can never act as a format.
// Both are written as text.
void PrintWithArgument(const char* line, const char* arg) {
  std::string out;
  bool used = false;
  for (const char* p = line; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && !used) {
      out += arg;
      used = true;
      ++p;
    } else {
      out += *p;
    }
  }
  PrintText(out.c_str());
}

void RequestError(const char* title, const char* line1, const char* line2, const char* missing,
                  const char* value) {
  if (Given(value)) {
    ReportError(title, line1, line2, value, nullptr);
  } else {
    ReportError(title, line1, missing, nullptr, nullptr);
  }
}

// The response header and the page head of an error page titled "Error - <title>".
void PrintErrorHead(const char* title) {
  std::printf("Content-type: text/html\n\n");
  std::printf("<HTML>\n");
  std::printf("<HEAD>\n");
  std::printf("<TITLE>Error - %s</TITLE>\n", lp::HtmlEscaped(title).c_str());
  std::printf("</HEAD>\n");
}

// The request to mail the shop about the error.
void PrintContact(const char* contact) {
  const std::string shown = lp::HtmlEscaped(contact);
  std::printf("Please send E-Mail to <A HREF=\"mailto:%s\">\n", shown.c_str());
  std::printf("%s</A> and note the Browser you are using and the\n", shown.c_str());
  std::printf("page you were on that caused the error\n");
}

void ReadFileErrorTop(const char* name) {
  std::string title = std::string("Tillvane ReadFile ") + name + " Error";
  PrintErrorHead(title.c_str());
  std::printf("<BODY>\n");
  std::printf("<H1>%s</H1>\n", title.c_str());
}

void ReadFileErrorBottom(const char* contact) {
  if (Given(contact)) {
    std::printf("<p>\n");
    PrintContact(contact);
  }
  std::printf("</BODY>\n");
  std::printf("</HTML>\n");
}

}  // namespace

extern "C" {

const char* GetCgiLibVersion(void) {
  return "cgilib - Version 2.2.0.0";
}

void ReportError(const char* title, const char* line1, const char* line2, const char* arg2,
                 const char* contact) try {
  if (title == nullptr) title = "";
  PrintErrorHead(title);
  std::printf("<BODY BGCOLOR=\"ffffff\">%c", 10);
  std::printf("<H1>");
  PrintText(title);
  std::printf("</H1>");
  PrintText(line1);
  std::printf("<br>\n");
  if (Given(line2)) {
    if (arg2 != nullptr) {
      PrintWithArgument(line2, arg2);
    } else {
      PrintText(line2);
    }
    std::printf("<br>\n");
  }
  std::printf("<p>\n");
  if (Given(contact)) {
    PrintContact(contact);
    std::printf("<p>\n");
    std::printf("Note that in some browsers you may have to \"reload\" the source page to\n");
    std::printf("get your browser to post the request correctly\n");
  }
  std::printf("</BODY>%c", 10);
  std::printf("</HTML>%c", 10);
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

void RequestMethodError(const char* method) try {
  RequestError("Bad Script Referencing Method; REQUEST_METHOD",
               "This script should be referenced with a METHOD of POST.", "Requested method was %s",
               "Request method was missing", method);
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

void ContentTypeError(const char* type) try {
  RequestError("Bad Content Type; CONTENT_TYPE", "This program can only be used to decode form results.",
               "Passed Content Type was %s", "Content type was missing", type);
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

void ContentLengthError(void) try {
  ReportError("Missing Content Length", "Content length environment variable was missing.", nullptr, nullptr,
              nullptr);
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

void DumpEnv(char** list) try {
  for (; list != nullptr && *list != nullptr; ++list) {
    PrintText(*list);
    std::printf("<br>\n");
  }
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

void ReadFileMemoryError(const char* contact) try {
  ReadFileErrorTop("Memory");
  std::printf("Tillvane's ReadFile was unable to allocate memory<br>\n");
  ReadFileErrorBottom(contact);
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

void ReadFileOpenError(const char* contact, const char* path) try {
  int err = errno;
  ReadFileErrorTop("Open");
  std::printf("Tillvane's ReadFile was unable to open the file ");
  PrintText(path);
  std::printf("<br>\n");
  std::printf("Error Number was %i", err);
  ReadFileErrorBottom(contact);
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

long ReadFileToBuffer(const char* path, char** buffer, char** upper, const char* contact) try {
  if (buffer == nullptr || upper == nullptr) return 0;
  *buffer = nullptr;
  *upper = nullptr;
  std::unique_ptr<FILE, int (*)(FILE*)> f(path == nullptr ? nullptr : std::fopen(path, "r"), &std::fclose);
  if (!f) {
    if (path == nullptr) errno = EINVAL;
    ReadFileOpenError(contact, path);
    return 0;
  }
  size_t total = 0;
  std::unique_ptr<char, void (*)(void*)> data(ReadWholeStream(f.get(), &total), &std::free);
  if (!data) {
    ReadFileMemoryError(contact);
    return 0;
  }
  f.reset();
  std::unique_ptr<char, void (*)(void*)> caps(static_cast<char*>(std::malloc(total + 1)), &std::free);
  if (!caps) {
    ReadFileMemoryError(contact);
    return 0;
  }
  buffertouppercopy(caps.get(), data.get(), static_cast<int>(total));
  *buffer = data.release();
  *upper = caps.release();
  return static_cast<long>(total);
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return -1;
}

void PrintKeyNameToBrowser(const char* text) try {
  if (text == nullptr) return;
  for (const char* p = text; *p != '\0';) {
    size_t run = std::strcspn(p, "<>");
    std::fwrite(p, 1, run, stdout);
    p += run;
    if (*p == '<') std::fputs("&lt;", stdout);
    if (*p == '>') std::fputs("&gt;", stdout);
    if (*p != '\0') ++p;
  }
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

void JavaScriptAlert(const char* message) try {
  std::string copy = lp::ScriptStringEscaped(message == nullptr ? "" : message, kAlertLimit);
  std::printf("Content-type: text/html\n\n");
  std::printf("<HTML>\n");
  std::printf("<HEAD>\n");
  std::printf("<SCRIPT>\n");
  std::printf("alert(\"%s\")\n", copy.c_str());
  std::printf("history.back()\n");
  std::printf("</SCRIPT>");
  std::printf("</HTML>\n");
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

int cgi_getline(char* buffer, int size, FILE* f) {
  if (f == nullptr) return 1;
  if (buffer == nullptr || size <= 0) return std::feof(f) ? 1 : 0;
  int stored = 0;
  while (stored < size - 1) {
    int c = std::fgetc(f);
    if (c == EOF || c == '\n' || c == 4) break;
    if (c == '\r') continue;
    buffer[stored++] = static_cast<char>(c);
  }
  buffer[stored] = '\0';
  return std::feof(f) ? 1 : 0;
}

void send_fd(FILE* in, FILE* out) try {
  if (in == nullptr || out == nullptr) return;
  for (int c; (c = std::fgetc(in)) != EOF;) std::fputc(c, out);
} catch (const std::bad_alloc&) {
  // memory ran out: nothing escapes to the calling C program
  return;
}

}  // extern "C"
