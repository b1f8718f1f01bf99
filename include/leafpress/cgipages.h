/* CGI error, alert and file-read pages. Every page starts with its own CGI header. */
#ifndef LEAFPRESS_CGIPAGES_H
#define LEAFPRESS_CGIPAGES_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

const char* GetCgiLibVersion(void);
void ReportError(const char* title, const char* line1, const char* line2, const char* arg2,
                 const char* contact);
void RequestMethodError(const char* method);
void ContentTypeError(const char* type);
void ContentLengthError(void);
void DumpEnv(char** list);
/** Reads a whole file: its length, with *buffer and *upper (an upper-cased copy) allocated;
 *  0 after writing an error page (also for an empty file, then both hold ""). */
long ReadFileToBuffer(const char* path, char** buffer, char** upper, const char* contact);
void ReadFileMemoryError(const char* contact);
void ReadFileOpenError(const char* contact, const char* path);
void PrintKeyNameToBrowser(const char* text);
void JavaScriptAlert(const char* message);
/** The library's line reader (named apart from the C library's getline):
 *  1 when the stream has reached its end, else 0. */
int cgi_getline(char* buffer, int size, FILE* f);
void send_fd(FILE* in, FILE* out);

#ifdef __cplusplus
}
#endif

#endif
