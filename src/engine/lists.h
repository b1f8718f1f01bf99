// Category and product list blocks, with paging links.
#pragma once

#include "engine/scanner.h"

/// The deepest nesting of list blocks a page may have: a list block inside this many list
/// blocks being expanded ends the page with -50.
constexpr int kListNestingLimit = 256;

/// Expands a category list block whose body starts at bodyPos (uses ctx->product): once per
/// category record, writing a category page per record when the block names a CategoryTemplate.
/// 0; -18 when a category field had no value (the list still ran to its end); -11 when the
/// category database yields no record; -1 out of memory; otherwise the first failing result.
int ProcessCatListBegin(PageStream* in, PageStream* out, const PageContext* ctx, const char* comment,
                        long bodyPos);
/// Expands a product list block whose body starts at bodyPos (uses ctx->category as filter):
/// once per product of ctx->skuList on this page file, with the paging links. 0; -18 as above;
/// -11 when a product lacks its category while filtering; -1; otherwise the first failing result.
int ProcessProdListBegin(PageStream* in, PageStream* out, const PageContext* ctx, const char* comment,
                         long bodyPos);
/// Writes the link to the previous page of a paged product list: for pages written to files
/// the page file of number page - 1 (nothing on page 0), for pages served on demand the
/// generator URL with the first index szFirstSkuIdx - perPage. image (or null) is its content.
void CreatePrevious(const PageRun& run, PageStream* out, int page, const char* image, const char* storePath,
                    const char* cfgPath, const char* category, int perPage);
/// Writes the link to the next page: page file page + 1, or first index szFirstSkuIdx + perPage.
void CreateNext(const PageRun& run, PageStream* out, int page, const char* image, const char* storePath,
                const char* cfgPath, const char* category, int perPage);
/// The URL of the on-demand list page for category (or null) from firstIndex (negative gives 0)
/// into out, cut to size - 1 bytes and always terminated. A null out receives nothing.
void DynamicProdListHref(char* out, int size, const char* cfgPath, const char* category, int firstIndex);
