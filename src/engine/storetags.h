// Store-wide tags: store name, body tag, logo, contact data, currency,
// welcome text, text blocks and the card type list.
#pragma once

#include "engine/scanner.h"

/// The number (1..13, in test order) of the first store-wide tag name in the comment, or 0.
int FindStoreWideTag(const char* comment);
/// The text that store-wide tag number which puts into a page of ctx when it is one of the
/// tags that write one configuration value as it stands; null for the others.
const char* StoreWideTagValue(int which, const PageContext* ctx);
/// Whether store-wide tag number which begins or ends a text block.
bool IsTextBlockTag(int which);
/// Handles store-wide tag number which for the closed comment. 0, -1 or -8.
int DoStoreWideTag(int which, PageStream* in, PageStream* out, const PageContext* ctx, ScanInvocation* inv,
                   const char* comment);
/// Ends a text block that is still open when its invocation returns: the page gets its stream back.
void CloseOpenTextBlock(PageStream* out, ScanInvocation* inv);
int OutputCardtypeDropdown(PageStream* out, const char* cfgPath, const char* name);
