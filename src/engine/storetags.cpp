// Store-wide tags: comments that put the store's own data (name, colours,
// logo, contact data, currency, welcome text, card types) into any page, and
// text blocks whose text lives in files of their own beside the templates.
#include "engine/storetags.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/paths.h"
#include "config/storecfg.h"
#include "engine/links.h"
#include "engine/pageinputs.h"
#include "engine/tagnames.h"
#include "engine/tagtext.h"
#include "leafpress/results.h"
#include "templateset/pgtpltset.h"
#include "util/owned.h"
#include "util/strfuncs.h"
#include "util/vprint.h"

namespace {

using tagtext::ConfigValue;
using tagtext::Emit;
using tagtext::EscapeURL;
using tagtext::WithoutLead;

enum StoreWideTag {
  kStoreName = 1,
  kBodyTag,
  kStoreLogo,
  kStorePhone,
  kStoreFax,
  kStoreAddr1,
  kStoreAddr2,
  kStoreEmail,
  kCurrencySymbol,
  kStoreWelcome,
  kTextBegin,
  kTextEnd,
  kCardType,
};

/// The configuration key of each tag that writes one value as it stands.
const char* ValueKey(int which) {
  switch (which) {
    case kStoreName:
      return "ShopName";
    case kStorePhone:
      return "StorePhone";
    case kStoreFax:
      return "StoreFax";
    case kStoreAddr1:
      return "StoreAddress1";
    case kStoreAddr2:
      return "StoreAddress2";
    case kStoreEmail:
      return "StoreEmail";
    default:
      return nullptr;
  }
}

using File = util::FilePtr;

/// The secure store directory of a secure page, or empty.
std::string SecureStoreDir(const PageContext* ctx, const ScanInvocation* inv) {
  return ctx->secure && inv ? std::string(inv->szSecureStoreDir) : std::string();
}

void AddSecureFile(const PageContext* ctx, const std::string& name) {
  if (ctx->secure && ctx->tpltSet) PG_TpltAddSecureFile(ctx->tpltSet, name.c_str());
}

/// value without the store path in front of it.
std::string WithoutStorePath(std::string value, const char* storePath) {
  size_t spLen = std::strlen(storePath);
  if (spLen && value.compare(0, spLen, storePath) == 0) value.erase(0, spLen);
  return value;
}

/// dir (slash-ended) + page name without its lead, cut at the last '.', with the block
/// number and ".tmp" appended; a path without '.' is returned whole and hasDot is false.
std::string BlockPath(const std::string& dir, const char* pageName, int number, bool* hasDot) {
  std::string path = tagtext::SlashEnded(dir) + WithoutLead(pageName ? pageName : "");
  std::string stem = lp::WithoutExtension(path);
  *hasDot = stem.size() != path.size();
  if (*hasDot) {
    path = stem;
    path += std::to_string(number);
    path += ".tmp";
  }
  return path;
}

/// The text block's file below the template directory.
std::string TextFilePath(const PageContext* ctx, const PageStream* out, int number, bool* hasDot) {
  std::string dir = ConfigValue(ctx->configPath, "PageGenTemplateDir", 256);
  if (dir.empty()) dir = "./";
  return BlockPath(dir, out->name, number, hasDot);
}

/// The block's default text shipped in the directory named like the template set's
/// configuration file; empty without a template set.
std::string SeedFilePath(const PageContext* ctx, const PageStream* out, int number) {
  if (!ctx->tpltSet || !ctx->tpltSet->configPath) return std::string();
  bool hasDot = false;
  return BlockPath(tagtext::WithoutCfgSuffix(ctx->tpltSet->configPath), out->name, number, &hasDot);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void WriteBodyTag(PageStream* out, const PageContext* ctx, const ScanInvocation* inv) {
  static const struct {
    const char* key;
    const char* attr;
  } kColours[] = {
      {"PageGenBgColor", "BGCOLOR=\""},  {"PageGenLinkColor", "LINK=\""}, {"PageGenVLinkColor", "VLINK=\""},
      {"PageGenALinkColor", "ALINK=\""}, {"PageGenTextColor", "TEXT=\""},
  };
  std::string s = "<BODY ";
  for (const auto& c : kColours) {
    std::string v = ConfigValue(ctx->configPath, c.key);
    if (!v.empty()) s += c.attr + v + "\" ";
  }
  std::string image = ConfigValue(ctx->configPath, "PageGenBgImage");
  if (!image.empty()) {
    const char* storePath = ctx->storePath ? ctx->storePath : "";
    image = WithoutStorePath(image, storePath);
    std::string relative = WithoutLead(image);
    AddSecureFile(ctx, relative);
    std::string secureDir = SecureStoreDir(ctx, inv);
    s += "BACKGROUND=\"";
    if (!secureDir.empty()) {
      s += secureDir + EscapeURL(relative);
    } else {
      s += storePath + EscapeURL(image);
    }
    s += "\" ";
  }
  s += ">";
  Emit(out, s);
}

void WriteStoreLogo(PageStream* out, const PageContext* ctx, const ScanInvocation* inv) {
  std::string configured = ConfigValue(ctx->configPath, "StoreLogo");
  std::string secureDir = SecureStoreDir(ctx, inv);
  const char* storePath = ctx->storePath ? ctx->storePath : "";
  std::string logo;
  if (!configured.empty()) {
    std::string relative = WithoutLead(WithoutStorePath(configured, storePath));
    AddSecureFile(ctx, relative);
    logo = secureDir.empty() ? configured : secureDir + relative;
  } else if (ctx->tpltSet && ctx->tpltSet->defaultProductGraphic) {
    const char* graphic = ctx->tpltSet->defaultProductGraphic;
    logo = (secureDir.empty() ? std::string(storePath) : secureDir) + graphic;
    AddSecureFile(ctx, graphic);
  }
  std::string alt = tagtext::AltAttribute(ConfigValue(ctx->configPath, "StoreLogoAlt", 256));
  Emit(out, "<IMG SRC=\"" + EscapeURL(logo) + "\"" + alt + ">");
}

void WriteWelcome(PageStream* out, const PageContext* ctx, const ScanInvocation* inv) {
  std::string text = ConfigValue(ctx->configPath, "StoreWelcome");
  unmaskSpecialChars(text.data());
  if (inv && inv->blockOpen && !out->fp) {
    if (RunOf(ctx).dynamic & DYN_PAGE_REQUEST) return;
    // The block is shown from its file: the file takes the current welcome text, so that
    // the next run shows it.
    bool hasDot = false;
    std::string path = TextFilePath(ctx, out, out->counter, &hasDot);
    if (HasDotDotComponent(WithoutLead(out->name ? out->name : "")) || !FileExists(path)) return;
    File f(std::fopen(path.c_str(), "w"));
    if (f) std::fwrite(text.data(), 1, text.size(), f.get());
    NoteFileWritten(ctx, path.c_str());
    return;
  }
  Emit(out, text);
}

int BeginTextBlock(PageStream* out, const PageContext* ctx, ScanInvocation* inv, const char* comment) {
  if (inv->blockOpen) {
    // Blocks do not nest: the inner begin is an ordinary comment and the page's stream
    // stays set aside for the outer block.
    WriteOutputStr(out, comment);
    return 0;
  }
  bool hasDot = false;
  std::string path = TextFilePath(ctx, out, out->counter + 1, &hasDot);
  if (hasDot) ++out->counter;
  if (HasDotDotComponent(WithoutLead(out->name ? out->name : ""))) {
    vprint("Text block file name climbs out of the template directory: %s\n", path.c_str());
    WriteOutputStr(out, comment);
    return 0;
  }
  // A page produced on demand changes no file: the block comes from its file, else from
  // the shipped default, else from its own text, which then stays in the page.
  bool onDemand = (RunOf(ctx).dynamic & DYN_PAGE_REQUEST) != 0;
  if (onDemand && !RegularFileExists(path.c_str())) path = SeedFilePath(ctx, out, out->counter);
  if (onDemand && !RegularFileExists(path.c_str())) path.clear();
  if (!onDemand && !FileExists(path)) {
    std::string seed = SeedFilePath(ctx, out, out->counter);
    if (!seed.empty()) tv_CopyFile(seed.c_str(), path.c_str());
    NoteFileWritten(ctx, path.c_str());
  }
  WriteOutputStr(out, comment);
  if (!path.empty()) NoteFileRead(ctx, path.c_str());
  if (File text{path.empty() ? nullptr : std::fopen(path.c_str(), "r")}) {
    char chunk[1000];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, text.get())) > 0) WriteOutput(out, chunk, n);
    inv->savedFp = out->fp;
    out->fp = nullptr;
    inv->blockOpen = 1;
    return 0;
  }
  if (onDemand) {
    inv->savedFp = out->fp;
    inv->blockOpen = 1;
    return 0;
  }
  vprint("Creating tmp file %s\n", path.c_str());
  size_t sep = path.find_last_of("/\\");
  if (sep != std::string::npos && sep > 0) tv_mkdir(path.substr(0, sep).c_str(), 0755);
  FILE* capture = std::fopen(path.c_str(), "w");
  NoteFileWritten(ctx, path.c_str());
  if (!capture) {
    vprint("Unable to open file %s\n", path.c_str());
    return LP_PAGE_NOT_WRITTEN;
  }
  inv->savedFp = out->fp;
  out->fp = capture;
  inv->blockOpen = 1;
  return 0;
}

}  // namespace

// FindStoreWideTag: the number of the first tag name, in test order, that the comment
// contains (any case), or 0.
// The first name of the table found anywhere in the comment, in one pass: every name
// starts with "PAGEGEN_", so each is looked for only where that does.
int FindStoreWideTag(const char* comment) {
  if (!comment) return 0;
  constexpr size_t kForm = sizeof "PAGEGEN_" - 1;
  int found = 0;  // the number of the first name found so far, 0 for none
  for (const char* p = comment; found != 1 && (p = std::strpbrk(p, "Pp")) != nullptr; ++p) {
    if (!StartsWithName(p, "PAGEGEN_")) continue;
    const int limit = found != 0 ? found - 1 : kStoreWideTagCount;
    for (int i = 0; i < limit; ++i) {
      if (StartsWithName(p + kForm, kStoreWideTagNames[i] + kForm)) {
        found = i + 1;
        break;
      }
    }
  }
  return found;
}

// CloseOpenTextBlock: closes a text file still being captured and gives the page its own
// stream back; nothing when no block is open.
void CloseOpenTextBlock(PageStream* out, ScanInvocation* inv) {
  if (!inv || !inv->blockOpen) return;
  // A block shown from its own text wrote into the page's stream: nothing to close.
  if (out->fp && out->fp != inv->savedFp) std::fclose(out->fp);
  out->fp = inv->savedFp;
  inv->savedFp = nullptr;
  inv->blockOpen = 0;
}

// OutputCardtypeDropdown: the SELECT list of the configured card types; 1, or 0 with
// nothing written when CreditCardTypes cannot be read. name may be null.
int OutputCardtypeDropdown(PageStream* out, const char* cfgPath, const char* name) try {
  std::vector<char> buf(2048, '\0');
  if (GetConfigItem(cfgPath ? cfgPath : "", "CreditCardTypes", buf.data(), 2048, 1) < 0) return 0;
  buf.back() = '\0';
  std::string s = "<SELECT SIZE=\"1\" NAME=\"";
  if (name) s += name;
  s += "\">\n";
  std::string types = buf.data();
  size_t start = 0;
  while (start <= types.size()) {
    size_t end = types.find(';', start);
    if (end == std::string::npos) end = types.size();
    std::string piece = types.substr(start, end - start);
    if (!piece.empty()) s += "<OPTION VALUE=\"" + piece + "\">" + piece + "\n";
    start = end + 1;
  }
  s += "</SELECT>\n";
  Emit(out, s);
  return 1;
} catch (const std::bad_alloc&) {
  return 0;
}

const char* StoreWideTagValue(int which, const PageContext* ctx) {
  const char* key = ValueKey(which);
  return key ? tagtext::ConfigText(ctx, key) : nullptr;
}

bool IsTextBlockTag(int which) {
  return which == kTextBegin || which == kTextEnd;
}

// DoStoreWideTag: replaces the comment by the output of tag number which. 0; -8 when a text
// block file can neither be read nor created; -1 when memory runs out.
int DoStoreWideTag(int which, PageStream*, PageStream* out, const PageContext* ctx, ScanInvocation* inv,
                   const char* comment) try {
  if (!comment) comment = "";
  if (const char* value = StoreWideTagValue(which, ctx)) {
    WriteOutputStr(out, value);
    return 0;
  }
  switch (which) {
    case kBodyTag:
      WriteBodyTag(out, ctx, inv);
      return 0;
    case kStoreLogo:
      WriteStoreLogo(out, ctx, inv);
      return 0;
    case kCurrencySymbol: {
      std::string currency = ConfigValue(ctx->configPath, "Currency");
      Emit(out, currency.empty() ? "$" : currency);
      return 0;
    }
    case kStoreWelcome:
      WriteWelcome(out, ctx, inv);
      return 0;
    case kTextBegin:
      if (!inv) return WriteOutputStr(out, comment);
      return BeginTextBlock(out, ctx, inv, comment);
    case kTextEnd:
      CloseOpenTextBlock(out, inv);
      WriteOutputStr(out, comment);
      return 0;
    case kCardType: {
      const char* at = lp::strcasestr(comment, "Name");
      tagtext::OwnedText name(at ? GetTagAttrValue(at) : nullptr);
      OutputCardtypeDropdown(out, ctx->configPath, at ? name.get() : "CCType");
      return 0;
    }
    default:
      return 0;
  }
} catch (const std::bad_alloc&) {
  return LP_OUT_OF_MEMORY;
}
