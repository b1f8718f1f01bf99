// The store's sitemap for search engines: the pages a full run wrote, as
// absolute URLs in the sitemaps.org 0.9 format ("PageGenSitemap").
#pragma once

#include <cstddef>
#include <string>

struct RunSettings;

/// The most URLs, and the most bytes, of one sitemap file the format allows.
constexpr size_t kSitemapMaxUrls = 50000;
constexpr size_t kSitemapMaxBytes = 50u * 1024 * 1024;
/// The longest URL a sitemap may name; a page with a longer one is left out.
constexpr size_t kSitemapMaxUrlLength = 2048;

/// The absolute URL of the page at path (a file below outDir, which ends in '/') on the
/// server domain with the store at storeDir ("StoreDir"): the domain without a final '/',
/// the store directory between single '/', the page's path below outDir URL-escaped.
/// Empty when path is not below outDir.
std::string SitemapUrl(const std::string& domain, const std::string& storeDir, const std::string& outDir,
                       const std::string& path);

/// When "PageGenSitemap" begins with 'Y' or 'y': writes sitemap.xml into the output
/// directory, listing every HTML page of run.dellist below it (the files the run wrote,
/// in the order of their first write) on "NonSecureDomain", but for those whose URL is
/// longer than kSitemapMaxUrlLength (their number named on standard error). Above kSitemapMaxUrls URLs
/// (or kSitemapMaxBytes bytes) the pages go into sitemap1.xml, sitemap2.xml, ... and
/// sitemap.xml is their index. Each file replaces its previous version whole and is
/// recorded as written. 0; LP_PAGE_NOT_WRITTEN when a file could not be written (named
/// on standard error; its previous version stays). Without "NonSecureDomain" nothing is
/// written, which standard error names, and the result is 0.
int WriteSitemap(RunSettings& run);
