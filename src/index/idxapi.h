// The search index session and the message catalogue.
#pragma once

/// Settings filled by the entry from the store configuration (256 bytes each).
extern char lpSwishCfg[256];
extern char lpSwishDir[256];
extern char lpWaisDir[256];
extern char lpIconDir[256];

int InitIndex(const char* storeName, const char* htmlPath, const char* htmlAlias, const char* htmlRoot);
int InitIndexNoCreate(const char* storeName, const char* htmlPath, const char* htmlAlias, const char* htmlRoot);
void ShutdownIndex();
void ShutdownIndexNoCreate();
/// The search page path below the HTML root, or null without a session.
const char* GetIndexHtmlOut();
/// The gateway URL in link-action form, or null without a session.
const char* GetIndexSelfURL();
/// The catalogue text for the number (never null).
const char* GetMessageStr(int number);
void ApplySourceRule(char* path);
