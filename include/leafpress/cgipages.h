/* CGI error, alert and file-read pages. Every page starts with its own CGI header. */
#ifndef LEAFPRESS_CGIPAGES_H
#define LEAFPRESS_CGIPAGES_H

#include "leafpress/export.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The library's version text. */
LEAFPRESS_API const char* GetCgiLibVersion(void);
/** Error page: title, first line, the second line (when non-empty) with the first "%s" in it
 *  replaced by arg2 when arg2 is given, and a contact paragraph when contact is non-empty.
 *  Each of them is written as text: '&', '<', '>' and '"' become entities, nothing is markup. */
LEAFPRESS_API void ReportError(const char* title, const char* line1, const char* line2, const char* arg2,
                               const char* contact);
/** Error pages for a request that is not a form POST; the client's value is shown as text. */
LEAFPRESS_API void RequestMethodError(const char* method);
LEAFPRESS_API void ContentTypeError(const char* type);
LEAFPRESS_API void ContentLengthError(void);
/** Writes each string of a null-terminated list as text (as ReportError does) in a line ending
 *  in <br>. */
LEAFPRESS_API void DumpEnv(char** list);
/** Reads a whole file: its length, with *buffer and *upper (an upper-cased copy) allocated;
 *  0 after writing an error page (also for an empty file, then both hold ""). */
LEAFPRESS_API long ReadFileToBuffer(const char* path, char** buffer, char** upper, const char* contact);
LEAFPRESS_API void ReadFileMemoryError(const char* contact);
/** Open error page for path (written as text), with the current errno. */
LEAFPRESS_API void ReadFileOpenError(const char* contact, const char* path);
/** Writes text with '<' and '>' as entities. */
LEAFPRESS_API void PrintKeyNameToBrowser(const char* text);
/** A page that alerts the message and goes back to the previous page. The message is written
 *  as a script string: backslashes and quotes escaped with a backslash, newline and carriage
 *  return as \n and \r, '<', '>', '&', other control bytes and U+2028/U+2029 as \uXXXX; its
 *  escaped copy ends once it holds 255 bytes. */
LEAFPRESS_API void JavaScriptAlert(const char* message);
/** The library's line reader (named apart from the C library's getline): stores at most
 *  size - 1 bytes up to a newline or byte 4 (neither stored), dropping carriage returns, and
 *  terminates; 1 when the stream has reached its end, else 0. */
LEAFPRESS_API int cgi_getline(char* buffer, int size, FILE* f);
/** Copies the rest of in to out. */
LEAFPRESS_API void send_fd(FILE* in, FILE* out);

#ifdef __cplusplus
}
#endif

#endif
