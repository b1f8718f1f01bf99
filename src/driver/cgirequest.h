// The words of a web request, the files they may name, and the complete answer
// to a request that produced no page.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct RunSettings;

/// Answers a web request (or an on-demand run) that produced no page with a
/// status page: 404 for 0, -7 and -15, 400 for -3, 500 otherwise. Nothing once
/// a page's CGI header is out.
void AnswerFailedPageRequest(RunSettings& run, int rc, bool cgi);
/// The status page of AnswerFailedPageRequest for rc, written to out.
void PrintFailedPageAnswer(FILE* out, int rc);
/// The words of a query without '=': split at '+', each URL-decoded (a decoded NUL kept in it).
std::vector<std::string> QueryWords(const char* query);
/// In a request, -c names a file directly in the program's directory (no backslash): a bare
/// name, or an absolute path whose directory resolves to programDir.
bool CgiConfigAllowed(const std::string& word, const char* programDir);
/// The form a request's -t word must have: relative, ".htm" or ".html" (any
/// case), no component beginning with '.'.
bool CgiTemplateWordAllowed(std::string_view word);
/// A request's -t, once the template set is loaded: a regular file inside the
/// set's own directory. 0; -7 for nothing or a directory there; -3 otherwise.
int CheckCgiTemplate(const RunSettings& run);
