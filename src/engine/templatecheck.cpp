#include "engine/templatecheck.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/lists.h"
#include "engine/tagnames.h"

namespace {

/// Line and column of byte offsets in one text.
struct Positions {
  // Starts with offset 0, so that At finds a line for every offset.
  std::vector<size_t> lineStarts{0};
  explicit Positions(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') lineStarts.push_back(i + 1);
    }
  }
  void At(size_t offset, int* line, int* column) const {
    auto it = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    size_t index = static_cast<size_t>(it - lineStarts.begin()) - 1;
    *line = static_cast<int>(index + 1);
    *column = static_cast<int>(offset - lineStarts[index] + 1);
  }
};

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool ContainsNoCase(const std::string& text, const std::string& part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

bool Known(const std::string& name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualNoCase(n, name); });
}

// A name the handlers act on when it begins with a known name (they look for
// the known name inside the tag).
bool StartsWithKnown(const std::string& name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return name.size() >= n.size() && strncasecmp(name.c_str(), n.c_str(), n.size()) == 0;
  });
}

struct Checker {
  const std::string& text;
  const std::string& file;
  const TemplateCheckInput& input;
  Diagnostics& d;
  Positions pos;
  TemplateCheckResult result;
  struct Open {
    std::string name;
    size_t offset;
  };
  std::vector<Open> blocks;
  int listDepth = 0;  ///< the category and product list blocks among the open ones
  bool nestingReported = false;
  size_t attributesTagEnd = std::string::npos;  ///< the end of the tag whose attributes were read last
  bool attributesCategory = false;              ///< ... for a category list

  void Error(size_t offset, const std::string& message) {
    int line, column;
    pos.At(offset, &line, &column);
    d.Error(file, line, column, message);
  }
  void Warning(size_t offset, const std::string& message) {
    int line, column;
    pos.At(offset, &line, &column);
    d.Warning(file, line, column, message);
  }

  // The run of name characters from at on.
  std::string NameAt(size_t at) const {
    size_t end = at;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    return text.substr(at, end - at);
  }

  void Block(const std::string& name, size_t offset, size_t tagEnd) {
    static const char* const kKinds[] = {"CATEGORYLIST", "PRODUCTLIST", "TEXT"};
    for (const char* kind : kKinds) {
      std::string begin = std::string("PAGEGEN_") + kind + "_BEGIN";
      std::string end = std::string("PAGEGEN_") + kind + "_END";
      bool list = std::string(kind) != "TEXT";
      if (EqualNoCase(name, begin)) {
        blocks.push_back({kind, offset});
        if (list) ListBegin(kind, offset, tagEnd);
        return;
      }
      if (!EqualNoCase(name, end)) continue;
      if (blocks.empty()) {
        Error(offset, "'" + end + "' without a '" + begin + "' before it");
        return;
      }
      if (blocks.back().name != kind) {
        Error(offset, "'" + end + "' closes the " + blocks.back().name + " block opened at line " +
                          LineOf(blocks.back().offset) + ": blocks must nest");
      }
      if (blocks.back().name != "TEXT") --listDepth;
      blocks.pop_back();
      return;
    }
  }

  void ListBegin(const std::string& kind, size_t offset, size_t tagEnd) {
    bool category = kind == "CATEGORYLIST";
    if (++listDepth > kListNestingLimit && !nestingReported) {
      nestingReported = true;
      Error(offset, "list blocks nested " + std::to_string(listDepth) + " deep: a list inside " +
                        std::to_string(kListNestingLimit) +
                        " others ends the page with -50 (nested too deeply)");
    }
    if (category) CategoryTemplate(offset, tagEnd);
    ListAttributes(category, offset, tagEnd);
  }

  // The name=value attributes of a list begin tag: a name the list does not look for is
  // ignored, so that a misspelt one silently drops its setting (the page length, say).
  void ListAttributes(bool category, size_t offset, size_t tagEnd) {
    // A later begin of the same kind in the same tag has a part of the attributes looked at
    // already: a tag of many begins is read once, not once for each.
    if (tagEnd == attributesTagEnd && category == attributesCategory) return;
    attributesTagEnd = tagEnd;
    attributesCategory = category;
    const std::vector<std::string>& known = ListAttributeNames(category);
    size_t i = offset;
    while (i < tagEnd && IsNameChar(text[i])) ++i;  // the tag's own name
    while (i < tagEnd) {
      if (!IsNameChar(text[i])) {
        ++i;
        continue;
      }
      size_t start = i;
      while (i < tagEnd && IsNameChar(text[i])) ++i;
      size_t eq = i;
      while (eq < tagEnd && (text[eq] == ' ' || text[eq] == '\t')) ++eq;
      if (eq >= tagEnd || text[eq] != '=') continue;
      std::string name = text.substr(start, i - start);
      bool image = !category && (EqualNoCase(name, kNextAttr) || EqualNoCase(name, kPreviousAttr));
      i = image ? Reference(eq + 1, tagEnd, true) : SkipValue(eq + 1, tagEnd);
      if (std::any_of(known.begin(), known.end(), [&](const std::string& k) {
            return name.size() >= k.size() && ContainsNoCase(name, k);
          })) {
        continue;
      }
      std::string what = category ? "category list" : "product list";
      std::string nearest = NearestName(name, known);
      if (nearest.empty()) {
        Warning(start, "unknown attribute '" + name + "' of the " + what + ": the list ignores it");
      } else {
        Error(start, "unknown attribute '" + name + "' of the " + what + " (did you mean '" + nearest +
                         "'?): the list ignores it");
      }
    }
  }

  // Past an attribute value that starts at from: a quoted text or a run of non-blanks.
  size_t SkipValue(size_t from, size_t end) const {
    while (from < end && (text[from] == ' ' || text[from] == '\t')) ++from;
    if (from < end && (text[from] == '"' || text[from] == '\'')) {
      size_t close = text.find(text[from], from + 1);
      return close == std::string::npos || close > end ? end : close + 1;
    }
    while (from < end && !std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    return from;
  }

  // The src= and href= values of an HTML tag, for the caller to look for (as the paging
  // images of a product list).
  void References(size_t start, size_t end) {
    for (size_t i = start + 1; i < end; ++i) {
      if (!IsNameChar(text[i]) || IsNameChar(text[i - 1])) continue;
      size_t nameEnd = i;
      while (nameEnd < end && IsNameChar(text[nameEnd])) ++nameEnd;
      std::string name = text.substr(i, nameEnd - i);
      i = nameEnd - 1;
      if (nameEnd >= end || text[nameEnd] != '=' || (!EqualNoCase(name, "src") && !EqualNoCase(name, "href")))
        continue;
      i = Reference(nameEnd + 1, end, false) - 1;
    }
  }

  // Records the attribute value that starts at v as a reference; the offset past it.
  size_t Reference(size_t v, size_t end, bool fromStore) {
    size_t valueEnd = SkipValue(v, end);
    bool quoted = v < end && (text[v] == '"' || text[v] == '\'');
    size_t from = quoted ? v + 1 : v;
    size_t to = quoted && valueEnd > from && text[valueEnd - 1] == text[v] ? valueEnd - 1 : valueEnd;
    if (!quoted && to > from && text[to - 1] == '>') --to;
    int line, column;
    pos.At(from, &line, &column);
    result.references.push_back({text.substr(from, to - from), line, column, fromStore});
    return std::max(valueEnd, v + 1);
  }

  std::string LineOf(size_t offset) const {
    int line, column;
    pos.At(offset, &line, &column);
    return std::to_string(line);
  }

  // The CategoryTemplate attribute after a category list's begin at offset, up to the end of
  // its tag. The attribute found last is remembered: the begins of one tag share it, and a
  // search goes on from where the last one ended, so the text is read once however many
  // begins a tag holds.
  size_t attributeFrom = 0;                // the searches have read the text up to here
  size_t attributeAt = std::string::npos;  // where the attribute found last is
  void CategoryTemplate(size_t offset, size_t tagEnd) {
    static const char kAttribute[] = "CategoryTemplate";
    const size_t attributeSize = sizeof kAttribute - 1;
    if (attributeAt == std::string::npos || attributeAt < offset) {
      attributeAt = std::string::npos;
      for (size_t at = std::max(offset, attributeFrom); at + attributeSize <= text.size(); ++at) {
        if (strncasecmp(text.c_str() + at, kAttribute, attributeSize) == 0) {
          attributeAt = at;
          break;
        }
      }
      attributeFrom = attributeAt == std::string::npos ? text.size() : attributeAt;
    }
    if (attributeAt == std::string::npos || attributeAt >= tagEnd) return;
    // A use of this attribute is noted once, for the first begin of its tag.
    if (lastAttribute == attributeAt) return;
    size_t eq = text.find('=', attributeAt);
    if (eq == std::string::npos || eq >= tagEnd) return;
    size_t v = eq + 1;
    while (v < tagEnd && (text[v] == ' ' || text[v] == '"')) ++v;
    size_t e = v;
    while (e < tagEnd && text[e] != '"' && !std::isspace(static_cast<unsigned char>(text[e]))) ++e;
    if (e == v) return;
    int line, column;
    pos.At(attributeAt, &line, &column);
    result.categoryTemplates.push_back({text.substr(v, e - v), line, column});
    lastAttribute = attributeAt;
  }
  size_t lastAttribute = std::string::npos;

  void CommentTag(const std::string& name, size_t offset, size_t tagEnd) {
    const std::vector<std::string>& known = CommentTagNames();
    if (!Known(name, known) && !StartsWithKnown(name, known)) {
      Error(offset, "unknown tag '" + name + "'" + DidYouMean(name, known) + ": it is left in the page");
      return;
    }
    Block(name, offset, tagEnd);
  }

  void LinkPrefix(const std::string& name, size_t offset) {
    const std::vector<std::string>& known = LinkPrefixNames();
    // The table's names end in '#', but NameAt stops in front of it, so it is looked up in the
    // text and appended for the comparison.
    bool hashed = offset + name.size() < text.size() && text[offset + name.size()] == '#';
    std::string full = name + "#";
    if (hashed && Known(full, known)) return;
    Error(offset, "unknown link prefix '" + (hashed ? full : name) + "'" + DidYouMean(full, known) +
                      ": the link is left as written");
  }

  void LinkAction(const std::string& name, size_t offset) {
    std::vector<std::string> known = LinkActionNames();
    std::string full = name + "#";
    if (Known(full, known)) return;
    std::string nearest = NearestName(full, known);
    // Upper-case text before a '#' need not be an action at all, so it is mentioned only when it
    // comes close to a known one, and then as a warning.
    if (!nearest.empty())
      Warning(offset, "unknown link action '" + full + "' (did you mean '" + nearest + "'?)");
  }

  // The names inside one tag or comment.
  void Tag(size_t start, size_t end) {
    bool comment = text.compare(start, 4, "<!--") == 0;
    if (!comment) References(start, end);
    for (size_t i = start; i < end; ++i) {
      if (!IsNameChar(text[i]) || (i > start && IsNameChar(text[i - 1]))) continue;
      std::string name = NameAt(i);
      if (strncasecmp(name.c_str(), "PAGEGEN_", 8) == 0) {
        if (comment) CommentTag(name, i, end);
      } else if (strncasecmp(name.c_str(), "PG_", 3) == 0) {
        LinkPrefix(name, i);
      } else if (!comment && name.size() > 3 && i + name.size() < end && text[i + name.size()] == '#' &&
                 std::all_of(name.begin(), name.end(), [](char c) {
                   return std::isupper(static_cast<unsigned char>(c)) || c == '_';
                 })) {
        LinkAction(name, i);
      }
      i += name.empty() ? 0 : name.size() - 1;
    }
  }

  void Field(size_t offset, const std::string& record, const std::string& name) {
    if (input.databasesUnknown) return;
    bool product = EqualNoCase(record, "PRODUCT");
    const std::vector<std::string>* columns = product ? input.productColumns : input.categoryColumns;
    if (!product && columns == nullptr) {
      Error(offset, "category field '" + name + "' but the store has no category database");
      return;
    }
    if (columns == nullptr || Known(name, *columns)) return;
    bool image = product && (EqualNoCase(name, "GRAPHIC") || EqualNoCase(name, "THUMBNAIL"));
    std::string message = std::string(product ? "product" : "category") + " field '" + name +
                          "' is not a column of the " + (product ? "product" : "category") + " database" +
                          DidYouMean(name, *columns);
    if (image) {
      Warning(offset, message + ": the template set's default image is used");
    } else {
      Error(offset, message + ": it comes out empty");
    }
  }

  // Every %%PRODUCT.NAME%% and %%CATEGORY.NAME%% (or with "%25%25"). The next '.' is found
  // once for all the markers before it, so a text of markers without fields is read once.
  void Fields() {
    static const char* const kMarkers[] = {"%%", "%25%25"};
    for (const char* marker : kMarkers) {
      const std::string m = marker;
      size_t dot = 0;
      for (size_t at = text.find(m); at != std::string::npos; at = text.find(m, at + 1)) {
        const size_t from = at + m.size();
        if (dot < from) dot = text.find('.', from);
        if (dot == std::string::npos) break;
        const size_t recordSize = dot - from;
        // Only "PRODUCT" and "CATEGORY" name a record: a longer run before the dot is neither.
        if (recordSize > 8) continue;
        std::string record = text.substr(from, recordSize);
        if (!EqualNoCase(record, "PRODUCT") && !EqualNoCase(record, "CATEGORY")) continue;
        std::string name = NameAt(dot + 1);
        if (text.compare(dot + 1 + name.size(), m.size(), m) != 0) continue;
        Field(at, record, name);
        at = dot + name.size() + m.size();
      }
    }
  }

  // A NUL byte is no text: the scanner copies it into the page as it is.
  void NulBytes() {
    size_t first = text.find('\0');
    if (first == std::string::npos) return;
    size_t count = static_cast<size_t>(std::count(text.begin(), text.end(), '\0'));
    Error(first, "NUL byte in the template (" + std::to_string(count) +
                     " in all): a template is text, and its pages would carry the bytes as they are");
  }

  void Run() {
    result.empty = text.empty();
    NulBytes();
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
      bool comment = text.compare(at, 4, "<!--") == 0;
      size_t end = comment ? text.find("-->", at + 4) : text.find('>', at + 1);
      if (end == std::string::npos) break;
      end += comment ? 3 : 1;
      Tag(at, end);
      at = end - 1;
    }
    for (const Open& open : blocks) {
      Error(open.offset, "'PAGEGEN_" + open.name + "_BEGIN' without its 'PAGEGEN_" + open.name + "_END'");
    }
    Fields();
  }
};

}  // namespace

TemplateCheckResult CheckTemplate(const std::string& path, const std::string& displayName,
                                  const TemplateCheckInput& input, Diagnostics& d) {
  // Binary mode keeps the bytes as they are in the file, so offsets and columns are not shifted by
  // line end translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    d.Error(displayName, 0, 0, "the template cannot be opened");
    return {};
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Initialised by position, so the values must follow the order of Checker's members.
  Checker c{text, displayName, input, d, Positions(text), {}, {}};
  c.result.readable = true;
  c.Run();
  return c.result;
}
