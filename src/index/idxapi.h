// The search index session and the message catalogue.
#pragma once

/// Settings filled by the entry from the store configuration (256 bytes each).
extern char lpSwishCfg[256];
extern char lpSwishDir[256];
extern char lpWaisDir[256];
extern char lpIconDir[256];
/// The store configuration as the command line named it (-c), for the indexer's product
/// settings and the generator's URL in the gateway configuration.
extern char lpStoreCFG[256];

/// Starts the session in the current directory and writes the store's gateway
/// configuration (lpSwishDir + storeName + ".wcf") and swish configuration from the
/// templates. 1 started; 0 when a template cannot be read or a file not written.
int InitIndex(const char* storeName, const char* htmlPath, const char* htmlAlias, const char* htmlRoot);
/// Starts the session without writing any file: only the search page path and the
/// gateway URL are computed. 1 started; 0 when the gateway template cannot be read.
int InitIndexNoCreate(const char* storeName, const char* htmlPath, const char* htmlAlias,
                      const char* htmlRoot);
/// Runs the indexer from the session's start directory when a session was started.
void ShutdownIndex();
/// Ends a session started without files: nothing to do.
void ShutdownIndexNoCreate();
/// The search page path below the HTML root, or null without a session.
const char* GetIndexHtmlOut();
/// The gateway URL in link-action form, or null without a session.
const char* GetIndexSelfURL();
/// The catalogue text for the number (never null).
const char* GetMessageStr(int number);
/// Removes everything up to and including the first occurrence of the session's
/// HTML root from path (in place); no root, or no occurrence, leaves it unchanged.
void ApplySourceRule(char* path);
/// Returns the session and the index settings to their start values (for tests
/// that run the code in-process).
void ResetIndexSession();
