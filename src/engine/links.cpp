// Link prefixes: every page's PG_ prefixes become real URLs built from the
// store configuration. Link attributes of pages produced on demand become
// paths under the store, keeping the cart program's link-action marker in
// front of them.
#include "engine/links.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "config/paths.h"
#include "engine/tagnames.h"
#include "engine/tagtext.h"
#include "index/idxapi.h"
#include "leafpress/cart.h"
#include "leafpress/results.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

const HTMLTagEntry HTMLTagTable[] = {
    {"<IMG", 4, 'I', "SRC"},         {"<A", 2, 'A', "HREF"},    {"<FORM", 5, 'F', "ACTION"},
    {"<BODY", 5, 'B', "BACKGROUND"}, {"<FRAME", 6, 'R', "SRC"}, {"<AREA", 5, 'M', "HREF"},
    {"<BASE", 5, 'S', "HREF"},
};
const int nHTMLTags = 7;

const LinkActionEntry LinkActionTable[] = {
    {"ADDTOCART#", 10, 'A'},     {"CLEARCART#", 10, 'C'},   {"GEOGRAPHY#", 10, 'G'}, {"USERGEN#", 8, 'R'},
    {"USERPROG#", 9, 'U'},       {"IMAGEMAP#", 9, 'I'},     {"TAKEORDER#", 10, 'T'}, {"MAILFORM#", 9, 'S'},
    {"ADDPRODUCT#", 11, 'P'},    {"CYBERCASH#", 10, 'Y'},   {"WALLET#", 7, 'Y'},     {"NOPARSE#", 8, 'N'},
    {"PWAY_USERPROG#", 14, 'V'}, {"PWAY_WALLET#", 12, 'W'},
};
const int nLinkActionTableEntries = 14;

namespace {

using tagtext::BaseName;
using tagtext::ConfigValue;
using tagtext::Emit;
using tagtext::EndsInSep;
using tagtext::EscapeURL;
using tagtext::SlashEnded;
using tagtext::SlashEndedIfSet;
using tagtext::StartsWithSep;
using tagtext::WithoutLead;

/// The base name of the path without its extension.
std::string BaseNameNoExt(const char* path) {
  return BaseName(lp::WithoutExtension(path ? path : ""));
}

std::string CartProgramName(const char* cfgPath) {
  char buf[256] = {};
  GetTillvaneName(cfgPath ? cfgPath : "", buf, sizeof buf);
  buf[sizeof buf - 1] = '\0';
  return std::string(buf);
}

/// The tag text from its '<' up to the prefix.
std::string Head(const char* tag, const char* prefix) {
  return std::string(tag, static_cast<size_t>(prefix - tag));
}

/// The tag text after the first '#' at or after the prefix.
std::string Tail(const char* prefix) {
  const char* hash = std::strchr(prefix, '#');
  return hash ? std::string(hash + 1) : std::string();
}

/// The cart program's directory as the running CGI program sees it: SCRIPT_NAME up to its
/// last separator when the variable is set, otherwise CGIBinDirectory.
std::string CurrentCgiDir(const char* cfgPath) {
  const char* script = std::getenv("SCRIPT_NAME");
  if (!script) return ConfigValue(cfgPath, "CGIBinDirectory", 256, 1);
  std::string s = script;
  size_t pos = s.find_last_of("/\\");
  return pos == std::string::npos ? s : s.substr(0, pos);
}

/// The search page below the HTML root alias.
std::string SearchPagePath(const PageContext* ctx) {
  std::string s = RunOf(ctx).szHtmlAlias;
  if (const char* html = GetIndexHtmlOut()) s += html;
  return s;
}

/// The cart program's entry to the shop home page, up to its affiliate part: the program,
/// the home page below an absolute store path and the configuration's name.
std::string ShopHomeEntry(const PageContext* ctx) {
  const char* cfgPath = ctx->configPath;
  const char* storePath = ctx->storePath;
  std::string s = CartProgramName(cfgPath);
  s += StartsWithSep(storePath) ? storePath : "/";
  s += RunOf(ctx).szShopHomeName;
  s += "?E+";
  s += BaseNameNoExt(cfgPath);
  return s;
}

/// The start of a switch link: the cart program on the given server, not parsed again by
/// the cart program.
std::string SwitchProgramURL(const std::string& domain, const std::string& cgiDir, const char* cfgPath) {
  std::string s = "NOPARSE#";
  s += SlashEndedIfSet(domain);
  s += domain.empty() ? cgiDir : WithoutLead(cgiDir);
  if (!EndsInSep(cgiDir)) s += "/";
  s += CartProgramName(cfgPath);
  return s;
}

/// Target and rest of a switch link. The character after the tag's first '=' decides
/// whether the target ends at a quote or at a space or '>'.
struct SwitchTarget {
  bool present = false;
  std::string target;
  std::string rest;
};

SwitchTarget SplitSwitchTarget(const char* tag, const char* prefix) {
  SwitchTarget st;
  const char* eq = std::strchr(tag, '=');
  if (!eq) return st;
  st.present = true;
  const char* hash = std::strchr(prefix, '#');
  const char* start = hash ? hash + 1 : prefix + std::strlen(prefix);
  const char* end = nullptr;
  if (eq[1] == '"' || eq[1] == '\'') {
    end = std::strchr(start, eq[1]);
  } else {
    end = std::strpbrk(start, " >");
  }
  if (!end) {
    // An unclosed quote: the target runs to the tag's closing '>' so that the tag stays closed.
    end = std::strrchr(start, '>');
    if (!end) end = start + std::strlen(start);
  }
  st.target.assign(start, static_cast<size_t>(end - start));
  st.rest = end;
  return st;
}

/// Runs a handler body; running out of memory gives -1.
template <class Body>
int Guarded(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return LP_OUT_OF_MEMORY;
  }
}

std::string ConfigName(const PageContext* ctx) {
  return ctx->configPath ? ctx->configPath : "";
}

/// A link to one of the store's pages: served on demand, a call of the generator with the
/// query; otherwise the page's file (its name made by the caller) below an absolute store path.
/// Always 0.
int WritePageLink(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx, bool onDemand,
                  const std::string& query, const char* file) {
  if (!onDemand) {
    // The link of every listed product and category: written in its parts, without a copy.
    const char* hash = std::strchr(prefix, '#');
    WriteOutput(out, tag, static_cast<size_t>(prefix - tag));
    if (StartsWithSep(ctx->storePath)) WriteOutputStr(out, ctx->storePath);
    WriteOutputStr(out, file);
    if (hash) WriteOutputStr(out, hash + 1);
    return 0;
  }
  std::string s = Head(tag, prefix);
  s += tagtext::GeneratorURL(ctx->configPath);
  s += query;
  s += Tail(prefix);
  return Emit(out, s);
}

bool IsTagSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// ParseURL: an absolute value is kept; a relative one is placed under the alias and the
// store path. The output holds at most size - 1 characters and is always terminated.
void ParseURL(const char* value, char* out, int size, const char* storePath, const char* htmlAlias) try {
  if (!out || size <= 0) return;
  if (!value) value = "";
  if (IsPathSep(value[0])) {
    lp::CopyBounded(out, size, value);
    return;
  }
  if (!htmlAlias) htmlAlias = "";
  std::string url = htmlAlias;
  const char* sp = storePath ? storePath : "";
  size_t aliasLen = std::strlen(htmlAlias);
  if (aliasLen && std::strncmp(sp, htmlAlias, aliasLen) == 0) sp += aliasLen;
  url += sp;
  url += value;
  lp::CopyBounded(out, size, url);
} catch (const std::bad_alloc&) {
  lp::CopyBounded(out, size, value);
}

// ParseHTMLTag: 0 when the row's attribute or its '=' is missing (or the tag before the
// value does not fit) and the tag was copied; 1 when the attribute was found. Output is
// cut at size - 1 characters and always terminated.
int ParseHTMLTag(const char* tag, char* out, int size, int row, const char* storePath,
                 const char* htmlAlias) try {
  if (!out || size <= 0) return 0;
  if (!tag) tag = "";
  if (row < 0 || row >= nHTMLTags) {
    lp::CopyBounded(out, size, tag);
    return 0;
  }
  const char* attr = lp::strcasestr(tag, HTMLTagTable[row].attr);
  const char* eq = attr ? std::strchr(attr + std::strlen(HTMLTagTable[row].attr), '=') : nullptr;
  if (!eq) {
    lp::CopyBounded(out, size, tag);
    return 0;
  }
  const char* p = eq + 1;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  char quote = 0;
  if (*p == '"' || *p == '\'') quote = *p++;
  const char* stops = quote == '"' ? ">\r\n\"" : quote == '\'' ? ">\r\n'" : "> \t\r\n";
  const char* vend = p + std::strcspn(p, stops);
  size_t before = static_cast<size_t>(p - tag);
  if (before >= static_cast<size_t>(size - 1)) {
    lp::CopyBounded(out, size, tag);
    return 0;
  }
  std::string value(p, static_cast<size_t>(vend - p));
  if (value.size() > 2399) value.resize(2399);

  std::string result(tag, before);
  // An empty value links to the page itself and is left alone.
  if (value.empty()) {
    lp::CopyBounded(out, size, tag);
    return 1;
  }
  for (int i = 0; i < nLinkActionTableEntries; ++i) {
    const LinkActionEntry& e = LinkActionTable[i];
    if (value.compare(0, static_cast<size_t>(e.len), e.action) == 0) {
      result += e.action;
      value.erase(0, static_cast<size_t>(e.len));
      break;
    }
  }
  size_t colon = value.find(':');
  size_t question = value.find('?');
  // A value with a scheme is left alone.
  if (colon != std::string::npos && (question == std::string::npos || colon < question)) {
    lp::CopyBounded(out, size, tag);
    return 1;
  }
  char url[2400];
  ParseURL(value.c_str(), url, sizeof url, storePath, htmlAlias);
  result += url;
  if (quote) {
    const char* close = std::strchr(vend, quote);
    if (close) result += close;
  } else {
    result += vend;
  }
  lp::CopyBounded(out, size, result);
  return 1;
} catch (const std::bad_alloc&) {
  lp::CopyBounded(out, size, tag);
  return 0;
}

// GetTagAttrValue: the value after the first '=' of text, in a malloc'd string that the
// caller frees; null for null text, text without '=', or no memory.
char* GetTagAttrValue(const char* text) {
  if (!text) return nullptr;
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  if (!copy) {
    vprint("Out of memory\n");
    return nullptr;
  }
  std::strcpy(copy, text);
  char* eq = std::strchr(copy, '=');
  if (!eq) {
    std::free(copy);
    return nullptr;
  }
  char* p = eq + 1;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  const char* delims = " ->\t\r\n";
  if (*p == '"' || *p == '\'') {
    // An empty quoted value stays empty rather than running on into the next attribute.
    delims = *p == '"' ? ">\r\n\"" : ">\r\n'";
    ++p;
    if (*p != p[-1]) p += std::strspn(p, delims);
  } else {
    p += std::strspn(p, delims);
  }
  size_t n = std::strcspn(p, delims);
  std::memmove(copy, p, n);
  copy[n] = '\0';
  return copy;
}

// HTMLTagTableTest: the first row whose opening starts the tag (any case) followed by white
// space rewrites the tag in place (size bytes); 1 when a row applied, else 0.
int HTMLTagTableTest(char* tag, int size, const char* storePath, const char* htmlAlias) {
  if (!tag || size <= 0) return 0;
  for (int i = 0; i < nHTMLTags; ++i) {
    const HTMLTagEntry& row = HTMLTagTable[i];
    if (strncasecmp(tag, row.tag, static_cast<size_t>(row.tagLen)) != 0) continue;
    if (!IsTagSpace(tag[row.tagLen])) continue;
    std::unique_ptr<char[]> result(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!result) return 0;
    ParseHTMLTag(tag, result.get(), size, i, storePath, htmlAlias);
    std::memcpy(tag, result.get(), std::strlen(result.get()) + 1);
    return 1;
  }
  return 0;
}

// DoCategoryFileLink: the link to the category's page, static or served on demand. Without
// any category (argument or the product's TILLVANECATEGORY) the tag is dropped. 0, or -1.
int DoCategoryFileLink(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx) {
  return Guarded([&] {
    const char* category = ctx->category;
    if (!category && ctx->product) {
      ProdAttr* a = FindProdAttr(ctx->product->record, "TILLVANECATEGORY");
      if (a && a->value && a->value[0] && strcasecmp(a->value, "NA") != 0) category = a->value;
    }
    if (!category) return 0;
    bool onDemand = RunOf(ctx).dynamic & DYN_LIST_PAGES;
    std::string query =
        onDemand ? "?-c+" + BaseName(ConfigName(ctx)) + "+-f+0+-C+" + EscapeURL(category) : "";
    // A category list has made the name of its body's category already; a link served on
    // demand is its query alone.
    tagtext::PageNameBuffer page;
    const char* file = page;
    if (!onDemand) {
      if (category == ctx->category && ctx->categoryPage != nullptr) {
        file = ctx->categoryPage;
      } else {
        tagtext::SafePageName(category, "c-", page);
      }
    }
    return WritePageLink(out, tag, prefix, ctx, onDemand, query, file);
  });
}

// DoProductFileLink: the link to the product's page, static or served on demand. 0, or -1.
int DoProductFileLink(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx) {
  return Guarded([&] {
    const char* sku = ctx->product && ctx->product->sku ? ctx->product->sku : "";
    bool onDemand = RunOf(ctx).dynamic & DYN_PRODUCT_PAGES;
    std::string query = onDemand ? "?-p+-c+" + BaseName(ConfigName(ctx)) + "+" + sku : "";
    // A product list keeps the name of its body's product for the product's other links; a
    // link served on demand is its query alone.
    tagtext::PageNameBuffer page;
    const char* file = page;
    PageNameMemo* memo = ctx->productPage;
    if (!onDemand) {
      if (memo != nullptr && ctx->product != nullptr && sku == ctx->product->sku) {
        if (memo->of != sku) {
          tagtext::SafePageName(sku, "p-", memo->name);
          memo->of = sku;
        }
        file = memo->name;
      } else {
        tagtext::SafePageName(sku, "p-", page);
      }
    }
    return WritePageLink(out, tag, prefix, ctx, onDemand, query, file);
  });
}

// DoSSLSwitch: the link through the cart program on the secure server. 0, or -1.
int DoSSLSwitch(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx) {
  return Guarded([&] {
    const char* cfg = ctx->configPath;
    const char* userprog = lp::strcasestr(tag, "USERPROG#");
    SwitchTarget st = SplitSwitchTarget(tag, prefix);

    std::string domain = ConfigValue(cfg, "SecureDomain", 65536, 1);
    std::string cgiDir = ConfigValue(cfg, "SecureCGIBinDirectory", 256, 1);
    if (cgiDir.empty()) cgiDir = ConfigValue(cfg, "CGIBinDirectory", 256, 1);
    std::string storeDir = ConfigValue(cfg, "SecureStoreDir", 65536, 1);
    if (storeDir.empty()) storeDir = ConfigValue(cfg, "StoreDir", 65536, 1);
    std::string cfgName = ConfigValue(cfg, "SecureConfig", 256, 1);
    if (cfgName.empty()) cfgName = tagtext::WithoutCfgSuffix(BaseName(cfg ? cfg : ""));

    std::string s = userprog ? Head(tag, userprog) : Head(tag, prefix);
    s += SwitchProgramURL(domain, cgiDir, cfg);
    s += "/";
    s += WithoutLead(SlashEndedIfSet(storeDir));
    s += WithoutLead(st.target);
    s += userprog ? "?U+" : "?L+";
    s += cfgName;
    s += "+%%tillvane.sessionid%%";
    s += st.rest;
    Emit(out, s);
    return 0;
  });
}

// DoNonSSLSwitch: the link through the cart program on the non-secure server; a target
// PG_SEARCHPAGE# points at the search page. 0, or -1.
int DoNonSSLSwitch(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx) {
  return Guarded([&] {
    const char* cfg = ctx->configPath;
    const char* geo = lp::strcasestr(tag, "GEOGRAPHY#");
    const char* userprog = geo ? nullptr : lp::strcasestr(tag, "USERPROG#");
    const char* chooser = geo ? geo : userprog;
    SwitchTarget st = SplitSwitchTarget(tag, prefix);

    std::string domain = ConfigValue(cfg, "NonSecureDomain", 65536, 1);
    std::string cgiDir = ConfigValue(cfg, "CGIBinDirectory", 256, 1);

    std::string s = chooser ? Head(tag, chooser) : Head(tag, prefix);
    s += SwitchProgramURL(domain, cgiDir, cfg);
    if (st.present) {
      if (strncasecmp(st.target.c_str(), "PG_SEARCHPAGE#", 14) == 0) {
        s += SearchPagePath(ctx);
      } else {
        std::string storeDir = ConfigValue(cfg, "StoreDir", 256, 1);
        if (storeDir.empty() || !IsPathSep(storeDir[0])) s += "/";
        s += SlashEnded(storeDir);
        s += WithoutLead(st.target);
      }
    }
    s += geo ? "?R+" : userprog ? "?U+" : "?L+";
    s += BaseNameNoExt(cfg);
    s += "+%%tillvane.sessionid%%";
    s += st.rest;
    Emit(out, s);
    return 0;
  });
}

// DoStoreExitURL: the link back to the store's pages on the non-secure server. 1, or -1.
int DoStoreExitURL(PageStream* out, const char* tag, const char* prefix, const char* cfgPath) {
  return Guarded([&] {
    std::string domain = ConfigValue(cfgPath, "NonSecureDomain", 65536, 1);
    std::string storeDir = ConfigValue(cfgPath, "StoreDir", 256, 1);
    std::string s = Head(tag, prefix);
    s += "NOPARSE#";
    s += SlashEndedIfSet(domain);
    s += domain.empty() ? storeDir : WithoutLead(storeDir);
    if (!EndsInSep(storeDir)) s += "/";
    s += WithoutLead(Tail(prefix));
    Emit(out, s);
    return 1;
  });
}

// DoStoreEnterURL: the cart program's entry to the shop home page on the non-secure
// server. 1, or -1.
int DoStoreEnterURL(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx) {
  return Guarded([&] {
    const char* cfgPath = ctx->configPath;
    std::string domain = ConfigValue(cfgPath, "NonSecureDomain", 65536, 1);
    std::string cgiDir = CurrentCgiDir(cfgPath);
    std::string s = Head(tag, prefix);
    s += "NOPARSE#";
    s += SlashEnded(domain);
    s += WithoutLead(cgiDir);
    if (!cgiDir.empty() && !EndsInSep(cgiDir)) s += "/";
    s += ShopHomeEntry(ctx);
    s += "+%%Tillvane.cart.AffiliateID%%";
    s += Tail(prefix);
    Emit(out, s);
    return 1;
  });
}

// DoSearchPageLink: the alias and the search page's path. 0, or -1.
int DoSearchPageLink(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx) {
  return Guarded([&] {
    std::string s = Head(tag, prefix);
    s += SearchPagePath(ctx);
    s += Tail(prefix);
    Emit(out, s);
    return 0;
  });
}

// DoWaisLink: the search gateway's URL. 0, or -1.
int DoWaisLink(PageStream* out, const char* tag, const char* prefix, const PageContext*) {
  return Guarded([&] {
    std::string s = Head(tag, prefix);
    if (const char* url = GetIndexSelfURL()) s += url;
    s += Tail(prefix);
    Emit(out, s);
    return 0;
  });
}

// DoTillvaneLink: the cart program's entry to the shop home page, with a relative host. 0, or -1.
int DoTillvaneLink(PageStream* out, const char* tag, const char* prefix, const PageContext* ctx) {
  return Guarded([&] {
    std::string s = Head(tag, prefix);
    s += SlashEnded(CurrentCgiDir(ctx->configPath));
    s += ShopHomeEntry(ctx);
    s += Tail(prefix);
    Emit(out, s);
    return 0;
  });
}

int RunLinkHandler(int which, PageStream* out, const char* tag, const char* prefix, const PageContext* ctx) {
  switch (which) {
    case kCategoryFile:
      return DoCategoryFileLink(out, tag, prefix, ctx);
    case kProductFile:
      return DoProductFileLink(out, tag, prefix, ctx);
    case kSslSwitch:
      return DoSSLSwitch(out, tag, prefix, ctx);
    case kNonSslSwitch:
      return DoNonSSLSwitch(out, tag, prefix, ctx);
    case kStoreExitUrl:
      return DoStoreExitURL(out, tag, prefix, ctx->configPath);
    case kStoreEnterUrl:
      return DoStoreEnterURL(out, tag, prefix, ctx);
    case kSearchPage:
      return DoSearchPageLink(out, tag, prefix, ctx);
    case kWais:
      return DoWaisLink(out, tag, prefix, ctx);
    case kTillvane:
      return DoTillvaneLink(out, tag, prefix, ctx);
    default:
      return 0;
  }
}
