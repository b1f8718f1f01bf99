// The template scanner. It streams: the template arrives in 1000-byte chunks
// and the page leaves through the plain buffer and through writes of single
// tags and fields, so a page of any length passes through fixed storage.
#include "engine/scanner.h"

#include <strings.h>
#include <sys/resource.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "config/paths.h"
#include "config/storecfg.h"
#include "engine/attrcontrols.h"
#include "engine/links.h"
#include "engine/pageinputs.h"
#include "engine/lists.h"
#include "engine/storetags.h"
#include "engine/tagnames.h"
#include "engine/tagtext.h"
#include "engine/tplplan.h"
#include "leafpress/results.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/strfuncs.h"
#include "util/vprint.h"


namespace {

constexpr int kReadSize = 1000;
constexpr int kPlainSize = 1000;
// The tag and field buffers hold strings: 2399 bytes and the terminating zero.
constexpr int kTagSize = 2400;
constexpr int kFieldSize = 2400;
constexpr int kPathSize = 256;
constexpr int kCommentValueSize = 512;
constexpr int kDepthLimit = 10001;

/// What the caller of a byte step does next.
enum class Flow {
  Next,    ///< go on with the next byte
  Reread,  ///< the read position moved: drop the rest of the chunk and read again
  Return,  ///< the invocation ends with Scan::ret
};

/// Working storage and state of one invocation; lives on the heap so that deep
/// nesting of list blocks and category pages costs little stack. The buffers are
/// left unset: each is written before it is read, up to its length.
struct Scan {
  PageStream* in = nullptr;
  PageStream* out = nullptr;
  const PageContext* ctx = nullptr;
  ScanInvocation inv{};
  char readBuf[kReadSize];
  char plain[kPlainSize];
  int plainLen = 0;
  char tag[kTagSize];
  int tagLen = 0;
  char field[kFieldSize];
  int fieldLen = 0;
  // Field text handed back to the tag rules, kept apart from the field buffer
  // because those rules may run a handler before the text is used up.
  char spill[kFieldSize];
  char joined[kTagSize];
  PlanRecorder* rec = nullptr;  ///< the template's plan being worked out, or null
  bool onDemand = false;        ///< the page is made on demand
  bool comment = false;
  bool script = false;
  char prevTag = 0;
  int result = 0;
  int ret = 0;
};

bool OnDemand(const Scan& s) {
  return s.onDemand;
}

// The plain buffer collects what the page gets next, in order; it is written out before
// anything else writes to the page (a handler, the end of the invocation).
void WritePlain(Scan& s) {
  WriteOutput(s.out, s.plain, static_cast<size_t>(s.plainLen));
  s.plainLen = 0;
}

// Appends bytes to what the page gets next.
void Put(Scan& s, const char* bytes, size_t count) {
  if (count > static_cast<size_t>(kPlainSize - s.plainLen)) {
    WritePlain(s);
    if (count >= static_cast<size_t>(kPlainSize)) {
      WriteOutput(s.out, bytes, count);
      return;
    }
  }
  std::memcpy(s.plain + s.plainLen, bytes, count);
  s.plainLen += static_cast<int>(count);
}

void WriteTag(Scan& s) {
  Put(s, s.tag, static_cast<size_t>(s.tagLen));
  s.tagLen = 0;
  s.comment = false;
}

void WriteField(Scan& s) {
  Put(s, s.field, static_cast<size_t>(s.fieldLen));
  s.fieldLen = 0;
}

// The plan being worked out sees the page's output as the template's own text, except what a
// step writes between BeginStep and EndStep. A template that a plan cannot describe gives it up.
void BeginStep(Scan& s) {
  if (!s.rec) return;
  WritePlain(s);
  s.out->recorder = nullptr;
}

// The texts are copied only while a plan is being worked out.
void EndStep(Scan& s, PlanStep::Kind kind, int which, const char* text, const char* field = "",
             size_t fieldLen = std::string_view::npos, long prefix = 0) {
  if (!s.rec) return;
  WritePlain(s);
  s.out->recorder = s.rec;
  try {
    PlanStep step;
    step.kind = kind;
    step.which = which;
    step.text = text;
    step.field.assign(field, fieldLen == std::string_view::npos ? std::strlen(field) : fieldLen);
    step.prefix = prefix;
    s.rec->Add(std::move(step));
  } catch (const std::bad_alloc&) {
    s.rec->failed = true;
  }
}

void GiveUpPlan(Scan& s) {
  if (!s.rec) return;
  s.rec->failed = true;
  s.out->recorder = nullptr;
  s.rec = nullptr;
}

// A field's value goes where the field stood, or into the comment being collected; only the
// first is a step of the plan, whatever the value.
void BeginFieldStep(Scan& s) {
  if (!s.rec) return;
  // A field inside a comment becomes part of the comment's text, which decides its handler.
  if (s.tagLen > 0 && s.comment) {
    GiveUpPlan(s);
    return;
  }
  WriteTag(s);  // what WriteFieldValue does first: the tag so far is the template's text
  BeginStep(s);
}

bool FieldEndsWith(const Scan& s, const char* suffix) {
  int len = static_cast<int>(std::strlen(suffix));
  return s.fieldLen >= len && std::memcmp(s.field + s.fieldLen - len, suffix, static_cast<size_t>(len)) == 0;
}

// A field candidate that fills its buffer is not a field. The tag it sits in
// (if any) came first on the template, so it is written before the candidate.
void AppendField(Scan& s, char b) {
  s.field[s.fieldLen++] = b;
  if (s.fieldLen >= kFieldSize - 1) {
    WritePlain(s);
    WriteTag(s);
    WriteField(s);
  }
}

void AppendTagByte(Scan& s, char b) {
  s.tag[s.tagLen++] = b;
  s.prevTag = b;
  if (s.tagLen >= kTagSize - 1) {
    WritePlain(s);
    WriteTag(s);
  }
}

// Appends a value to the comment being collected, cut to 511 bytes and to
// what the tag buffer holds while keeping room for the byte that follows.
void AppendTagText(Scan& s, const char* text) {
  size_t room = s.tagLen < kTagSize - 2 ? static_cast<size_t>(kTagSize - 2 - s.tagLen) : 0;
  size_t len = std::min({std::strlen(text), room, static_cast<size_t>(kCommentValueSize - 1)});
  std::memcpy(s.tag + s.tagLen, text, len);
  s.tagLen += static_cast<int>(len);
  if (len > 0) s.prevTag = text[len - 1];
}

bool Seek(Scan& s, long pos) {
  if (pos >= 0 && std::fseek(s.in->fp, pos, SEEK_SET) == 0) return true;
  vprint("Error reading template file\n");
  s.ret = LP_TEMPLATE_READ_ERROR;
  return false;
}

Flow End(Scan& s, int rc) {
  s.ret = rc;
  return Flow::Return;
}

// The expansion of a list block body: -18 is only a warning, the page goes on.
Flow AfterListBlock(Scan& s, int rc) {
  if (rc == LP_FIELD_WITHOUT_VALUE) {
    s.result = LP_FIELD_WITHOUT_VALUE;
  } else if (rc != 0) {
    return End(s, rc);
  }
  return Flow::Reread;
}

// The end tag of a list block ends the expansion of one body; outside any
// open block of its kind it is removed from the page.
Flow BlockEnd(Scan& s, int& open, long after) {
  if (open <= 0) return Flow::Next;
  open--;
  if (!Seek(s, after)) return Flow::Return;
  return End(s, s.result);
}

// Handlers of link prefixes fail only when memory runs out; their positive
// results (the store exit and entry links give 1) mean nothing here.
Flow AfterLink(Scan& s, int rc) {
  return rc < 0 ? End(s, rc) : Flow::Next;
}

/// Where each handler name first occurs in a tag (any case), or null, and whether the
/// tag holds a name of either form ("PG_", "PAGEGEN_") at all: one pass over the tag,
/// looking at the places where a name may start.
struct NamesInTag {
  const char* at[kHandlerNameCount] = {};
  bool named = false;
};

/// The handler names split at their form: the part behind "PG_" or "PAGEGEN_".
struct HandlerRests {
  std::string_view rest[kHandlerNameCount];
  bool longForm[kHandlerNameCount] = {};
  HandlerRests() {
    for (int k = 0; k < kHandlerNameCount; ++k) {
      longForm[k] = kHandlerNames[k].substr(0, 8) == "PAGEGEN_";
      rest[k] = kHandlerNames[k].substr(longForm[k] ? 8 : 3);
    }
  }
};

NamesInTag FindHandlerNames(const char* tag) {
  static const HandlerRests kRests;
  NamesInTag found;
  for (const char* p = tag; (p = std::strpbrk(p, "Pp")) != nullptr; ++p) {
    bool longForm = StartsWithName(p, "PAGEGEN_");
    if (!longForm && !StartsWithName(p, "PG_")) continue;
    found.named = true;
    const char* rest = p + (longForm ? 8 : 3);
    const char first = FoldAscii(*rest);
    for (int k = 0; k < kHandlerNameCount; ++k) {
      if (!found.at[k] && kRests.longForm[k] == longForm && kRests.rest[k][0] == first &&
          StartsWithName(rest, kRests.rest[k])) {
        found.at[k] = p;
      }
    }
  }
  return found;
}

// Hands the closed tag (in s.tag) to the first handler whose test applies.
// after is the template position just behind the tag's '>'.
Flow Dispatch(Scan& s, long after) {
  const size_t length = static_cast<size_t>(s.tagLen);
  s.tag[s.tagLen] = '\0';
  s.tagLen = 0;
  s.comment = false;
  const char* t = s.tag;
  const PageContext* ctx = s.ctx;
  bool commentForm = t[1] == '!';
  // Every name of either form holds a '_': most tags have none.
  const NamesInTag names = std::memchr(t, '_', length) != nullptr ? FindHandlerNames(t) : NamesInTag{};
  // Every handler's name has one of the two forms: a tag without one is copied.
  if (names.named) WritePlain(s);
  const char* p = nullptr;
  auto has = [&](HandlerName name) { return (p = names.at[name]) != nullptr; };

  // Product lists, attributes and text blocks read on in the template: no plan follows them.
  // A category list is a step of a page's plan, which runs it from the template; a body's plan
  // has none.
  if (commentForm && has(kCatListBegin)) {
    if (s.rec && s.rec->body) GiveUpPlan(s);
    if (!ctx->catdb) {
      vprint("No category database exists, and template set uses category tags\n");
      return End(s, LP_NO_CATEGORY_DATABASE);
    }
    if (!Seek(s, after)) return Flow::Return;
    BeginStep(s);
    int rc = ProcessCatListBegin(s.in, s.out, ctx, t, after);
    EndStep(s, PlanStep::CategoryList, 0, t, "", 0, after);
    return AfterListBlock(s, rc);
  }
  // The end of a list body ends the plan of the body, and nothing else's.
  auto blockEnd = [&](int& open, int list) {
    if (s.rec && (!s.rec->body || open <= 0)) GiveUpPlan(s);
    BeginStep(s);
    EndStep(s, PlanStep::BlockEnd, list, "", "", 0, after);
    return BlockEnd(s, open, after);
  };
  if (commentForm && ctx->catdb && has(kCatListEnd)) return blockEnd(RunOf(ctx).scan.catLists, PlanStep::kCategoryList);
  auto link = [&](HandlerName name) {
    BeginStep(s);
    int rc = RunLinkHandler(name, s.out, t, p, ctx);
    EndStep(s, PlanStep::Link, name, t, "", 0, p - t);
    return AfterLink(s, rc);
  };
  if ((ctx->category || ctx->product) && has(kCategoryFile)) return link(kCategoryFile);
  if (commentForm && ctx->skuList && has(kProdListBegin)) {
    GiveUpPlan(s);
    if (!Seek(s, after)) return Flow::Return;
    return AfterListBlock(s, ProcessProdListBegin(s.in, s.out, ctx, t, after));
  }
  if (commentForm && ctx->skuList && has(kProdListEnd)) return blockEnd(RunOf(ctx).scan.prodLists, PlanStep::kProductList);
  if (ctx->product && has(kProductFile)) return link(kProductFile);
  for (HandlerName name :
       {kSslSwitch, kNonSslSwitch, kStoreExitUrl, kStoreEnterUrl, kSearchPage, kWais, kTillvane}) {
    if (has(name)) return link(name);
  }
  if (commentForm && has(kAttributes)) {
    GiveUpPlan(s);
    int rc = ProcessAttributes(s.in, s.out, ctx, t);
    return rc != 0 ? End(s, rc) : Flow::Next;
  }
  if (commentForm && names.named) {
    int which = FindStoreWideTag(t);
    if (which != 0) {
      if (IsTextBlockTag(which)) GiveUpPlan(s);
      BeginStep(s);
      int rc = DoStoreWideTag(which, s.in, s.out, ctx, &s.inv, t);
      EndStep(s, PlanStep::StoreTag, which, t);
      return rc != 0 ? End(s, rc) : Flow::Next;
    }
  }
  if ((t[1] == 'S' || t[1] == 's') && strncasecmp(t, "<SCRIPT", 7) == 0) {
    s.script = true;
  } else if (t[1] == '/' && strncasecmp(t, "</SCRIPT", 8) == 0) {
    s.script = false;
  } else if (OnDemand(s) && !commentForm) {
    HTMLTagTableTest(s.tag, kTagSize, ctx->storePath, RunOf(ctx).szHtmlAlias);
    Put(s, s.tag, std::strlen(s.tag));
    return Flow::Next;
  }
  Put(s, s.tag, length);
  return Flow::Next;
}

// The rules for a byte that neither extends nor abandons a field candidate.
// pos is the byte's position in the template.
Flow Ordinary(Scan& s, char b, long pos) {
  bool fieldPending = s.fieldLen > 0;
  if (b == '<' && !s.comment && !fieldPending) {
    if (s.tagLen > 0) {
      WritePlain(s);
      WriteTag(s);
    }
    s.tag[0] = '<';
    s.tagLen = 1;
    s.prevTag = '<';
    s.comment = false;
    return Flow::Next;
  }
  if (b == '>' && s.tagLen > 0 && !s.comment && !fieldPending) {
    s.tag[s.tagLen++] = '>';
    return Dispatch(s, pos + 1);
  }
  if (fieldPending) {
    AppendField(s, b);
    return Flow::Next;
  }
  if (s.tagLen > 0) {
    if (!s.script && s.tagLen >= 2 && s.tag[1] == '!' && b == '-' && s.prevTag == '-') s.comment = !s.comment;
    AppendTagByte(s, b);
    return Flow::Next;
  }
  if (b == '\r') return Flow::Next;
  s.plain[s.plainLen++] = b;
  if (s.plainLen >= kPlainSize) WritePlain(s);
  return Flow::Next;
}

// Field text that turned out not to be a field, met while a tag is being
// collected: each byte goes through the tag rules as if it had just been
// read, so that a "--" or '>' in it still ends the comment or the tag. None of
// the bytes starts a new field. first is the template position of text[0].
Flow FeedTagRules(Scan& s, const char* text, int len, long first) {
  std::memcpy(s.spill, text, static_cast<size_t>(len));
  s.fieldLen = 0;
  for (int k = 0; k < len; ++k) {
    Flow f = Ordinary(s, s.spill[k], first + k);
    if (f != Flow::Next) return f;
  }
  return Flow::Next;
}

// Writes a field's value (or, with value null, the first textLen bytes of F)
// where the field stood. first is the template position of F's first byte.
Flow WriteFieldValue(Scan& s, const char* value, int textLen, long first) {
  if (s.tagLen > 0 && s.comment) {
    if (!value) return FeedTagRules(s, s.field, textLen, first);
    AppendTagText(s, value);
    return Flow::Next;
  }
  if (!value) {
    WriteTag(s);
    Put(s, s.field, static_cast<size_t>(textLen));
    return Flow::Next;
  }
  size_t valueLen = std::strlen(value);
  if (OnDemand(s) && static_cast<size_t>(s.tagLen) + valueLen < static_cast<size_t>(kTagSize)) {
    // The tag up to the field is offered to the link rewriting like a closed tag.
    char* joined = s.joined;
    std::memcpy(joined, s.tag, static_cast<size_t>(s.tagLen));
    std::memcpy(joined + s.tagLen, value, valueLen + 1);
    if (joined[0] != '\0' && joined[1] != '!')
      HTMLTagTableTest(joined, kTagSize, s.ctx->storePath, RunOf(s.ctx).szHtmlAlias);
    Put(s, joined, std::strlen(joined));
    s.tagLen = 0;
    s.comment = false;
    return Flow::Next;
  }
  // A value too long to join the tag in the buffer is written right behind it.
  WriteTag(s);
  Put(s, value, valueLen);
  return Flow::Next;
}

// The default image of a product without GRAPHIC or THUMBNAIL, cut to the
// 256-byte path buffer. Null when the template set has none.
const char* DefaultImage(const PageContext* ctx, const ScanInvocation& inv, const char* fieldText,
                         const char* image) {
  if (!image || !*image) return nullptr;
  auto& imagePath = RunOf(ctx).scan.imagePath;
  const char* prefix = (ctx->secure && inv.szSecureStoreDir[0]) ? inv.szSecureStoreDir : ctx->storePath;
  std::snprintf(imagePath, sizeof imagePath, "%s%s", prefix ? prefix : "", image);
  FileListAdd(&RunOf(ctx).errlist, fieldText, LP_DEFAULT_IMAGE);
  if (ctx->product->sku) FileListAdd(&RunOf(ctx).errlist, ctx->product->sku, LP_DEFAULT_IMAGE);
  return imagePath;
}

// text equals word ignoring case; word is upper case. Most texts differ in the first letter.
bool IsWord(const char* text, const char* word) {
  return FoldAscii(text[0]) == word[0] && strcasecmp(text, word) == 0;
}

Flow ProductField(Scan& s, const std::string& name, int textLen, long first) {
  BeginFieldStep(s);
  Flow f = WriteFieldValue(s, ProductFieldText(s.ctx, s.inv, name.c_str(), s.field), textLen, first);
  EndStep(s, PlanStep::ProductField, 0, name.c_str(), s.field);
  return f;
}

Flow CategoryField(Scan& s, const std::string& name, int textLen, long first) {
  BeginFieldStep(s);
  CategoryValue category(s.ctx, name.c_str(), s.field);
  // A category field without value is a warning for the page.
  if (category.missing) s.result = LP_FIELD_WITHOUT_VALUE;
  Flow f = WriteFieldValue(s, category.value, textLen, first);
  EndStep(s, PlanStep::CategoryField, 0, name.c_str(), s.field, static_cast<size_t>(textLen));
  return f;
}

// F holds a complete candidate closed by an end marker of markerLen bytes;
// pos is the position of its last byte.
Flow CompleteField(Scan& s, int markerLen, long pos) {
  s.field[s.fieldLen] = '\0';
  long first = pos - s.fieldLen + 1;
  const PageContext* ctx = s.ctx;
  bool plainForm = markerLen == 2;
  std::string_view productKey = plainForm ? "%%PRODUCT." : "%25%25PRODUCT.";
  std::string_view categoryKey = plainForm ? "%%CATEGORY." : "%25%25CATEGORY.";
  auto startsWith = [&](std::string_view key) { return strncasecmp(s.field, key.data(), key.size()) == 0; };
  int kind = 0;
  size_t keyLen = 0;
  if (ctx->product && startsWith(productKey)) {
    kind = 1;
    keyLen = productKey.size();
  } else if (ctx->catdb && ctx->category && startsWith(categoryKey)) {
    kind = 2;
    keyLen = categoryKey.size();
  }
  if (kind == 0) {
    // Not a field: its end marker may open the next one ('%%x%%PRODUCT.NAME%%').
    char marker[6];
    int textLen = s.fieldLen - markerLen;
    std::memcpy(marker, s.field + textLen, static_cast<size_t>(markerLen));
    s.field[textLen] = '\0';
    Flow f = WriteFieldValue(s, nullptr, textLen, first);
    if (f != Flow::Next) {
      s.fieldLen = 0;
      return f;
    }
    std::memcpy(s.field, marker, static_cast<size_t>(markerLen));
    s.fieldLen = markerLen;
    return Flow::Next;
  }
  const char* nameStart = s.field + keyLen;
  std::string name(nameStart, std::strcspn(nameStart, "%"));
  Flow f = kind == 1 ? ProductField(s, name, s.fieldLen, first) : CategoryField(s, name, s.fieldLen, first);
  s.fieldLen = 0;
  return f;
}

// A pending candidate F cannot continue with b.
bool Abandons(const Scan& s, char b) {
  int n = s.fieldLen;
  if (b == '<') return true;
  if (n == 1 && b != '%' && b != '2') return true;
  if (n >= 2 && n <= 5 && s.field[1] == '2') {
    static const char kEncoded[] = "%25%25";
    return b != kEncoded[n];
  }
  return false;
}

// One template byte at position pos: it extends, completes or abandons the
// pending field candidate, or goes through the rules for ordinary bytes.
Flow ProcessByte(Scan& s, char b, long pos) {
  for (;;) {
    int n = s.fieldLen;
    if (b == '%' || (b == '5' && n >= 2 && FieldEndsWith(s, "%2"))) {
      bool closes =
          (b == '%' && n >= 2 && s.field[n - 1] == '%') || (b == '5' && n >= 6 && FieldEndsWith(s, "%25%2"));
      if (closes) {
        s.field[s.fieldLen++] = b;
        return CompleteField(s, b == '%' ? 2 : 6, pos);
      }
      AppendField(s, b);
      return Flow::Next;
    }
    if (n > 0 && Abandons(s, b)) {
      if (s.tagLen == 0) {
        WritePlain(s);
        WriteField(s);
        return Ordinary(s, b, pos);
      }
      Flow f = FeedTagRules(s, s.field, n, pos - n);
      if (f != Flow::Next) return f;
      continue;
    }
    return Ordinary(s, b, pos);
  }
}

// The bytes that take the byte-by-byte rules: outside a tag those that may start a tag or a
// field or are dropped; inside one those that may end it, restart it, start a field or
// open or close a comment; inside a field candidate past its opening marker those that may
// end or abandon it. A whole ordinary tag also stops at '_', which every handler's name holds.
//
// The length of the leading part of text[0, len) without any of Stops, 16 bytes a step.
template <char... Stops>
size_t SpanWithout(const char* text, size_t len) {
  size_t n = 0;
#if defined(__SSE2__)
  for (; n + 16 <= len; n += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8(Stops)))), ...);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return n + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; n < len; ++n) {
    const char c = text[n];
    if (((c == Stops) || ...)) return n;
  }
  return n;
}

size_t PlainSpan(const char* text, size_t len) {
  return SpanWithout<'<', '%', '\r'>(text, len);
}
size_t TagSpan(const char* text, size_t len) {
  return SpanWithout<'<', '>', '%', '-'>(text, len);
}
size_t WholeTagSpan(const char* text, size_t len) {
  return SpanWithout<'<', '>', '%', '-', '_'>(text, len);
}
size_t FieldSpan(const char* text, size_t len) {
  return SpanWithout<'<', '%', '5'>(text, len);
}

// The length of a field candidate "%%NAME%%" at the start of text outside any tag, with a
// name of at least one byte that the rules would only append (no '%', '<' or '5'), all of it
// in text; 0 when there is none. The rules would take it byte by byte into the field buffer
// and complete it at its last byte.
size_t PlainField(const Scan& s, const char* text, size_t len) {
  if (text[0] != '%' || len < 5 || text[1] != '%' || s.fieldLen != 0 || s.tagLen != 0 ||
      RunOf(s.ctx).scan.bytewise)
    return 0;
  const size_t limit = std::min(len, static_cast<size_t>(kFieldSize - 2));
  size_t n = 2 + FieldSpan(text + 2, limit - 2);
  if (n == 2 || n + 1 >= limit || text[n] != '%' || text[n + 1] != '%') return 0;
  return n + 2;
}

// A whole tag at the start of text, up to its '>' in text, that the rules would only copy:
// no byte in it that starts a field or a comment rule or restarts the tag, no '_' (every
// handler's name has one), not a page made on demand (whose tags may have links rewritten).
// A SCRIPT tag still opens or closes a script. The count taken, 0 for any other tag.
size_t TakeOrdinaryTag(Scan& s, const char* text, size_t len) {
  if (s.onDemand) return 0;
  const size_t limit = std::min(len, static_cast<size_t>(kTagSize - 2));
  size_t n = 1 + WholeTagSpan(text + 1, limit - 1);
  if (n >= limit || text[n] != '>') return 0;
  const size_t length = n + 1;
  if (length >= 7 && (text[1] == 'S' || text[1] == 's') && strncasecmp(text, "<SCRIPT", 7) == 0) {
    s.script = true;
  } else if (length >= 8 && text[1] == '/' && strncasecmp(text, "</SCRIPT", 8) == 0) {
    s.script = false;
  }
  s.comment = false;
  Put(s, text, length);
  return length;
}

// Takes the leading bytes of text that the rules would only append to the field candidate,
// the plain buffer or the tag being collected, all at once. The count taken: 0 when the
// first byte needs the rules, or when the buffer it would go to is nearly full.
size_t TakeRun(Scan& s, const char* text, size_t len) {
  if (RunOf(s.ctx).scan.bytewise) return 0;
  if (s.fieldLen > 0) {
    // Only a candidate past "%%" or "%25%25" takes any byte but these without a look.
    bool opened = s.fieldLen >= 6 || (s.fieldLen >= 2 && s.field[1] == '%');
    if (!opened || s.fieldLen >= kFieldSize - 2) return 0;
    size_t room = static_cast<size_t>(kFieldSize - 2 - s.fieldLen);
    size_t n = FieldSpan(text, std::min(len, room));
    std::memcpy(s.field + s.fieldLen, text, n);
    s.fieldLen += static_cast<int>(n);
    return n;
  }
  if (s.tagLen == 0) {
    if (text[0] == '<') return TakeOrdinaryTag(s, text, len);
    size_t n = PlainSpan(text, len);
    for (size_t done = 0; done < n;) {
      size_t take = std::min(n - done, static_cast<size_t>(kPlainSize - s.plainLen));
      std::memcpy(s.plain + s.plainLen, text + done, take);
      s.plainLen += static_cast<int>(take);
      done += take;
      if (s.plainLen >= kPlainSize) WritePlain(s);
    }
    return n;
  }
  // The byte that fills the tag buffer goes through the rules.
  if (s.tagLen >= kTagSize - 2) return 0;
  size_t room = static_cast<size_t>(kTagSize - 2 - s.tagLen);
  size_t n = TagSpan(text, std::min(len, room));
  if (n == 0) return 0;
  std::memcpy(s.tag + s.tagLen, text, n);
  s.tagLen += static_cast<int>(n);
  s.prevTag = text[n - 1];
  return n;
}

// The part of the stack that nested invocations may use: the stack limit
// less a margin for the handlers and the C library below the innermost one.
size_t StackBudget() {
  rlimit rl{};
  size_t limit = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    limit = static_cast<size_t>(rl.rlim_cur);
  size_t margin = std::max<size_t>(limit / 4, 256u << 10);
  return limit > margin ? limit - margin : limit / 2;
}

bool StackTooDeep(ScanState& scan, const char* here) {
  static const size_t budget = StackBudget();
  uintptr_t b = reinterpret_cast<uintptr_t>(here);
  if (scan.depth == 0 || scan.stackBase == 0) {
    scan.stackBase = b;
    return false;
  }
  uintptr_t a = scan.stackBase;
  return (a > b ? a - b : b - a) > budget;
}

// Reads the template chunk by chunk up to its end, the end tag of the block
// being expanded, or the first error; the result of the invocation.
int Run(Scan& s) {
  PageStream* in = s.in;
  for (;;) {
    while (in && in->fp && !std::feof(in->fp)) {
      long start = std::ftell(in->fp);
      size_t got = std::fread(s.readBuf, 1, kReadSize, in->fp);
      if (std::ferror(in->fp)) {
        WritePlain(s);
        vprint("Error reading template file\n");
        return LP_TEMPLATE_READ_ERROR;
      }
      Flow f = Flow::Next;
      for (size_t i = 0; i < got && f == Flow::Next;) {
        size_t field = PlainField(s, s.readBuf + i, got - i);
        if (field > 0) {
          std::memcpy(s.field, s.readBuf + i, field);
          s.fieldLen = static_cast<int>(field);
          f = CompleteField(s, 2, start + static_cast<long>(i + field) - 1);
          i += field;
          continue;
        }
        size_t taken = TakeRun(s, s.readBuf + i, got - i);
        if (taken > 0) {
          i += taken;
          continue;
        }
        f = ProcessByte(s, s.readBuf[i], start + static_cast<long>(i));
        ++i;
      }
      if (f == Flow::Return) {
        WritePlain(s);
        return s.ret;
      }
    }
    // A candidate still pending inside a tag at the end is no field; its bytes
    // may still close the tag.
    if (s.fieldLen > 0 && s.tagLen > 0) {
      long endPos = (in && in->fp) ? std::ftell(in->fp) : 0;
      Flow f = FeedTagRules(s, s.field, s.fieldLen, endPos - s.fieldLen);
      if (f == Flow::Return) {
        WritePlain(s);
        return s.ret;
      }
      if (f == Flow::Reread) continue;
    }
    break;
  }
  WriteTag(s);
  WriteField(s);
  WritePlain(s);
  return s.result;
}

}  // namespace

namespace {

// Kept apart from WriteOutput, which writes every piece of every page.
[[gnu::noinline]] void CopyOutput(OutputCopy* copy, const char* bytes, size_t count) {
  if (copy->lost) return;
  try {
    copy->bytes.append(bytes, count);
  } catch (const std::bad_alloc&) {
    copy->lost = true;
  }
}

}  // namespace

int WriteOutput(PageStream* out, const char* bytes, size_t count) {
  if (!out || count == 0) return 0;
  if (out->recorder) out->recorder->Literal(bytes, count);
  FILE* fp = out->fp;
  if (!fp) return 0;
  if (out->copy) [[unlikely]]
    CopyOutput(out->copy, bytes, count);
  if (out->digest && out->digest->fp == fp) [[unlikely]]
    out->digest->Add(bytes, count);
#if defined(__GLIBC__)
  // Most pieces of a page are a few bytes: while they fit, straight into the stream's buffer,
  // as the C library's own putc does (a line-buffered stream never has room here).
  if (fp->_IO_write_ptr && static_cast<size_t>(fp->_IO_write_end - fp->_IO_write_ptr) >= count) {
    std::memcpy(fp->_IO_write_ptr, bytes, count);
    fp->_IO_write_ptr += count;
    return 0;
  }
#endif
  // A page stream is written by this process's one thread only.
  fwrite_unlocked(bytes, 1, count, fp);
  return 0;
}

int WriteOutputStr(PageStream* out, const char* text) {
  return text ? WriteOutput(out, text, std::strlen(text)) : 0;
}

bool InvocationTooDeep(const PageContext* ctx) {
  char here = 0;
  ScanState& scan = RunOf(ctx).scan;
  if (scan.depth < kDepthLimit && !StackTooDeep(scan, &here)) return false;
  vprint("Tags nested too deeply\n");
  return true;
}

void StartInvocation(const PageContext* ctx, ScanInvocation* inv) {
  inv->szSecureStoreDir[0] = '\0';
  if (!ctx->secure || !ctx->configPath) return;
  char* dir = inv->szSecureStoreDir;
  GetConfigItem(ctx->configPath, "SecureStoreDir", dir, kPathSize, 1);
  size_t len = std::strlen(dir);
  if (len > 0 && !IsPathSep(dir[len - 1]) && len + 1 < static_cast<size_t>(kPathSize)) {
    dir[len] = '/';
    dir[len + 1] = '\0';
  }
}

const char* ProductFieldText(const PageContext* ctx, const ScanInvocation& inv, const char* name,
                             const char* fieldText, AttrHint* hint) {
  SkuListNode* product = ctx->product;
  ProdAttr* attr = product->record ? FindProdAttrHinted(product->record, name, hint) : nullptr;
  const char* value = attr ? attr->value : nullptr;
  bool graphic = IsWord(name, "GRAPHIC");
  bool thumbnail = IsWord(name, "THUMBNAIL");
  if (!value || !*value || IsWord(value, "NA")) {
    value = nullptr;
    PG_TemplateSet* set = ctx->tpltSet;
    if (set && graphic) value = DefaultImage(ctx, inv, fieldText, set->defaultProductGraphic);
    if (set && thumbnail) value = DefaultImage(ctx, inv, fieldText, set->defaultProductThumbnail);
    if (!value) value = " ";
  }
  if (!graphic && !thumbnail) return value;
  // Used up before the next field: one buffer for every image field of the run.
  return tagtext::EscapeURL(value, &RunOf(ctx).scan.escaped);
}

CategoryValue::CategoryValue(const PageContext* ctx, const char* name, const char* fieldText) : ctx_(ctx) {
  const char* names[] = {name, nullptr};
  NoteCategoryRead(ctx);
  if (pdbRetrieve) {
    record_ = pdbRetrieve(ctx->catdb, LEAFPRESS_CALLER_KEY, ctx->category, 1, ctx->dbPath, ctx->configPath,
                          ctx->apiConfig, ctx->cartDir, names, nullptr, nullptr);
  }
  if (record_) {
    value = record_[0].name ? record_[0].value : nullptr;
    if (value && strcasecmp(value, "NA") != 0) return;
    value = value ? "NA" : "";
  }
  missing = true;
  FileListAdd(&RunOf(ctx).errlist, fieldText, LP_FIELD_WITHOUT_VALUE);
}

CategoryValue::~CategoryValue() {
  if (record_ && pdbRelease)
    pdbRelease(ctx_->catdb, LEAFPRESS_CALLER_KEY, ctx_->category, record_, nullptr, nullptr);
}

int ParseTemplate(PageStream* in, PageStream* out, const PageContext* ctx) {
  if (InvocationTooDeep(ctx)) return LP_NESTED_TOO_DEEPLY;
  int& depth = RunOf(ctx).scan.depth;
  depth++;
  std::unique_ptr<Scan> scan(new (std::nothrow) Scan);
  if (!scan) {
    depth--;
    vprint("Out of memory\n");
    return LP_OUT_OF_MEMORY;
  }
  Scan& s = *scan;
  s.in = in;
  s.out = out;
  s.ctx = ctx;
  s.onDemand = (RunOf(ctx).dynamic & DYN_PAGE_REQUEST) != 0;
  s.rec = out ? out->recorder : nullptr;
  StartInvocation(ctx, &s.inv);
  int rc = Run(s);
  CloseOpenTextBlock(out, &s.inv);
  depth--;
  return rc;
}
