// The sitemap files of a full run: the URLs of the pages it wrote, split into parts of
// the protocol's size, each file replacing its previous version whole.
#include "driver/sitemap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/paths.h"
#include "config/storecfg.h"
#include "driver/runsettings.h"
#include "engine/tagtext.h"
#include "leafpress/results.h"
#include "pages/filelist.h"
#include "util/escape.h"
#include "util/strfuncs.h"

namespace {

constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr char kUrlsetOpen[] = "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr char kUrlsetClose[] = "</urlset>\n";
constexpr char kIndexOpen[] = "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr char kIndexClose[] = "</sitemapindex>\n";

bool IsHtmlPage(const std::string& path) {
  static constexpr char kSuffix[] = ".html";
  const size_t n = sizeof kSuffix - 1;
  // The name must be longer than the suffix, and the comparison is case-sensitive: a file ending
  // in ".HTML" is not listed.
  return path.size() > n && path.compare(path.size() - n, n, kSuffix) == 0;
}

// "<url><loc>URL</loc></url>" (or with "sitemap"), one line.
std::string Entry(const char* element, const std::string& url) {
  // The URL is escaped for markup here even though its path was escaped as a URL before: the
  // domain and the store directory are in it as configured.
  return std::string("<") + element + "><loc>" + lp::HtmlEscaped(url, true) + "</loc></" + element + ">\n";
}

// Writes head, the entries and tail as the file at path, recorded as written first, so
// that a file that cannot be written keeps its previous version. False when it failed.
bool WriteXmlFile(RunSettings& run, const std::string& path, const char* open,
                  const std::vector<std::string>& entries, size_t from, size_t to, const char* close) {
  RecordWrittenFile(run, path.c_str());
  ReplacingFile file;
  bool ok = file.Open(path.c_str());
  if (ok) {
    ok = std::fputs(kXmlHead, file.fp) >= 0 && std::fputs(open, file.fp) >= 0;
    // Writes the entries from "from" up to but not including "to", and stops at the first one that
    // is not written in full.
    for (size_t i = from; ok && i < to; ++i)
      ok = std::fwrite(entries[i].data(), 1, entries[i].size(), file.fp) == entries[i].size();
    ok = ok && std::fputs(close, file.fp) >= 0;
    // Commit stands on the left so that it also runs after a failed write; ok then keeps the
    // earlier failure.
    ok = file.Commit() && ok;
  }
  if (!ok)
    std::fprintf(stderr, "leafpress: cannot write the sitemap %s: %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

}  // namespace

std::string SitemapUrl(const std::string& domain, const std::string& storeDir, const std::string& outDir,
                       const std::string& path) {
  // The '/' at the end of outDir makes this a test for whole directory names:
  // "/srv/out/storefront.html" does not begin with "/srv/out/store/". A path equal to outDir has
  // no file part and gives no URL either.
  if (path.size() <= outDir.size() || path.compare(0, outDir.size(), outDir) != 0) return std::string();
  std::string url = domain;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += '/';
  // Leading slashes are skipped and trailing ones cut, so "//store//" becomes "store/". For "" or
  // "/" nothing is found, and the '/' already added after the domain is the only one. The loop
  // that cuts cannot run into the domain, since the appended part begins with another character.
  size_t start = storeDir.find_first_not_of('/');
  if (start != std::string::npos) {
    url.append(storeDir, start, std::string::npos);
    while (url.back() == '/') url.pop_back();
    url += '/';
  }
  return url + tagtext::EscapeURL(path.substr(outDir.size()));
}

int WriteSitemap(RunSettings& run) {
  char wanted[256] = "";
  // A missing key leaves the sitemap switched off, without a message.
  if (GetConfigItem(run.szConfig, "PageGenSitemap", wanted, sizeof wanted, 0) != 1) return 0;
  if (wanted[0] != 'Y' && wanted[0] != 'y') return 0;
  std::vector<char> domain(65536, '\0');
  if (GetConfigItem(run.szConfig, "NonSecureDomain", domain.data(), static_cast<int>(domain.size()), 0) !=
          1 ||
      domain[0] == '\0') {
    std::fprintf(stderr, "leafpress: PageGenSitemap without NonSecureDomain: no sitemap written\n");
    return 0;
  }
  const std::string outDir = tagtext::SlashEnded(run.szOutPath);
  std::vector<std::string> entries;
  size_t tooLong = 0;
  for (const FileListNode* n = run.dellist; n != nullptr; n = n->next) {
    if (n->name == nullptr || !IsHtmlPage(n->name)) continue;
    std::string url = SitemapUrl(domain.data(), run.szHtmlPath, outDir, n->name);
    // Measures the URL before it is escaped for markup. An empty URL, from a page outside the
    // output directory, is dropped by the next branch and is not counted as too long.
    if (url.size() > kSitemapMaxUrlLength) {
      ++tooLong;
    } else if (!url.empty()) {
      entries.push_back(Entry("url", url));
    }
  }
  if (tooLong != 0)
    std::fprintf(stderr, "leafpress: %zu pages left out of the sitemap: URL longer than %zu characters\n",
                 tooLong, kSitemapMaxUrlLength);
  // Where each sitemap file's entries begin, each within both limits with its frame.
  const size_t frame = sizeof kXmlHead - 1 + sizeof kUrlsetOpen - 1 + sizeof kUrlsetClose - 1;
  // File p takes the entries from starts[p] up to starts[p + 1]. With 120000 short entries the
  // list ends up as 0, 50000, 100000, 120000, which makes three files.
  std::vector<size_t> starts{0};
  size_t bytes = frame;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The first condition gives each file at least one entry before the next may begin. The sizes
    // are those of the finished lines, markup and line end included, so the sum with the frame is
    // the size of the file.
    if (i > starts.back() &&
        (i - starts.back() == kSitemapMaxUrls || bytes + entries[i].size() > kSitemapMaxBytes)) {
      starts.push_back(i);
      bytes = frame;
    }
    bytes += entries[i].size();
  }
  // The end mark closes the last range. Two values therefore mean one file, and that also holds
  // without any entry: 0, 0 writes a sitemap with an empty list.
  starts.push_back(entries.size());
  const std::string index = outDir + "sitemap.xml";
  if (starts.size() == 2)
    return WriteXmlFile(run, index, kUrlsetOpen, entries, 0, entries.size(), kUrlsetClose)
               ? 0
               : LP_PAGE_NOT_WRITTEN;

  int rc = 0;
  std::vector<std::string> parts;
  for (size_t p = 0; p + 1 < starts.size(); ++p) {
    std::string name = tagtext::NumberedPageName("sitemap.xml", static_cast<int>(p + 1));
    // A part that fails sets the result but does not stop the others, and it keeps its place in
    // the index.
    if (!WriteXmlFile(run, outDir + name, kUrlsetOpen, entries, starts[p], starts[p + 1], kUrlsetClose))
      rc = LP_PAGE_NOT_WRITTEN;
    parts.push_back(Entry("sitemap", SitemapUrl(domain.data(), run.szHtmlPath, outDir, outDir + name)));
  }
  // The index is written last, so that a new one does not appear before the parts it names have
  // been attempted.
  if (!WriteXmlFile(run, index, kIndexOpen, parts, 0, parts.size(), kIndexClose)) rc = LP_PAGE_NOT_WRITTEN;
  return rc;
}
