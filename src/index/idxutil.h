// The writers of the store's gateway and indexer configuration, the readers of
// the gateway template's settings, and the indexer run.
#pragma once

#include <cstddef>
#include <string>

/// Session values (256 bytes each), process-wide; defined with the session.
extern int Init;
extern char szCurDir[256];
extern char szCFG[256];
extern char gszHtmlOut[256];
extern char gszSelfURL[256];
extern char gszRootDir[256];
extern char gszWaisDir[256];
extern char gszCgiBin[256];
extern char szExeExtension[256];

/// The gateway configuration template, read from the session's start directory.
extern const char lpWaisCfg[];
/// The characters that separate keys from values in both configuration formats.
extern const char lpTS[];

/// Writes the store's gateway configuration outPath from the template "wwwwais.cfg",
/// replacing the lines whose keys the builders own and appending "WebURL" and
/// "StoreDir". 1 written; 0 when the template cannot be read or the output cannot
/// be created or completed (what was written stays).
int CreateWaisCfg(const char* outPath, const char* storeWcf, const char* htmlPath, const char* htmlAlias);
/// 1 at once when defaultUrl is not empty. Otherwise rewrites the template with an
/// empty "DefaultURL" line through "wwwwais.TMP"; 1 done, 0 on failure (the template
/// is then left as it was).
int WriteDefaultURL(const char* defaultUrl);
/// Writes the swish configuration (GetSwishCFGName of outBase) from lpSwishCfg,
/// replacing its "IndexDir" and "IndexFile" lines. 1 written; 0 on failure.
int CreateSwishCfg(const char* outBase, const char* htmlPath, const char* htmlAlias);

// Line builders: each writes one configuration line (no line end) into line,
// at most size - 1 bytes, always terminated.

/// "SelfURL" line; also sets gszSelfURL to the gateway URL it holds.
void SetSelfURL(char* line, size_t size, const char* cfgPath);
void SetSwishSource(char* line, size_t size, const char* cfgPath);
void SetSwishBin(char* line, size_t size);
void SetLeafpressURL(char* line, size_t size);
void SetSourceRules(char* line, size_t size, const char* htmlAlias);
void SetIconUrl(char* line, size_t size);
/// "PageTitle" line; also sets gszHtmlOut to the search page's path below the HTML root.
void SetPageTitle(char* line, size_t size, const char* storeWcf, const char* htmlPath, const char* htmlAlias);
void SetIndexDir(char* line, size_t size, const char* htmlPath, const char* htmlAlias);
void SetIndexFile(char* line, size_t size, const char* cfgPath);

/// path with the text after its last '.' replaced by "scf" (unchanged without a '.');
/// at most size - 1 bytes into name; returns name.
char* GetSwishCFGName(char* name, size_t size, const char* path);
/// As GetSwishCFGName with "ind": the index that swish writes.
char* GetSwishIndexName(char* name, size_t size, const char* path);
/// Writes path into out in a form that travels in a URL query and never holds "..":
/// pairs of dots become "%2E%2E", bytes outside letters, digits and "/~_-*." become
/// "%XX". Stops before an escape that would not fit; out is always terminated.
void escape_relative_path_URL(const char* path, char* out, size_t size);

/// Reads the gateway template's "SourceRules" and "Cgi-Bin" lines into gszRootDir,
/// gszWaisDir and gszCgiBin. 1 read; 0 when the template cannot be opened.
int GetRootDir(const char* htmlRoot);
/// Reads the template's "DefaultURL" (into defaultUrl, at most size - 1 bytes) and
/// "ExeExtension" (into szExeExtension). 1 read; 0 when the template cannot be opened.
int GetIndexWhat(char* defaultUrl, size_t size);
/// Removes one final '\\', '/', newline or carriage return from s when s is at least
/// two bytes long; returns s.
char* TrimEnd(char* s);

/// The indexer program: lpSwishDir + "swish", with "." and szExeExtension when that is set.
std::string SwishProgram();

/// Runs the indexer on the swish configuration that belongs to cfgPath (a copy of
/// szCFG), with the product settings of lpStoreCFG for stores whose product pages
/// are served on demand, and reads its output to the end. 1 when a child process was
/// started and its output has ended (whatever its exit status); 0 when none could be
/// created.
int ExecSwish(const char* cfgPath);
