// Category and product list blocks, with paging links.
#pragma once

#include "engine/scanner.h"

/// Expands a category list block whose body starts at bodyPos (uses ctx->product).
int ProcessCatListBegin(PageStream* in, PageStream* out, const PageContext* ctx, const char* comment,
                        long bodyPos);
/// Expands a product list block whose body starts at bodyPos (uses ctx->product, ctx->category).
int ProcessProdListBegin(PageStream* in, PageStream* out, const PageContext* ctx, const char* comment,
                         long bodyPos);
void CreatePrevious(PageStream* out, int page, const char* image, const char* storePath, const char* cfgPath,
                    const char* category, int perPage);
void CreateNext(PageStream* out, int page, const char* image, const char* storePath, const char* cfgPath,
                const char* category, int perPage);
void DynamicProdListHref(char* out, const char* cfgPath, const char* category, int firstIndex);
