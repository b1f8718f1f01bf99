// Product attribute form controls: one control per attribute that the
// product's "TILLVANEATTRIBUTES" names, built from the attribute pool.
#include "engine/attrcontrols.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "engine/pageinputs.h"
#include "attributes/attrdb.h"
#include "engine/tagtext.h"
#include "leafpress/results.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "util/vprint.h"

namespace {

using PoolText = tagtext::OwnedText;

void Write(PageStream* out, std::string_view text) {
  WriteOutput(out, text.data(), text.size());
}

// Decimal number at the start of piece; text that is no number gives 0, and
// numbers beyond the int range are clamped so that they name nothing.
int PieceNumber(std::string_view piece) {
  std::string text(piece);
  long long n = std::strtoll(text.c_str(), nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

// Calls visit(value, first) for each value of the list that the pool holds,
// in list order; first is true for the first such value only.
template <typename Visit>
void ForEachValue(AttrPool* pool, int attr, const char* values, Visit visit) {
  if (!values) return;
  std::string_view rest(values);
  bool first = true;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    PoolText value(AD_GetAttributeValue(pool, attr, PieceNumber(piece)));
    if (value) {
      visit(value.get(), first);
      first = false;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// The label, then open, the label again as the control's name, and close.
void LabelledField(PageStream* out, AttrPool* pool, int attr, std::string_view open, std::string_view close) {
  PoolText label(AD_GetAttributeLabel(pool, attr));
  if (!label) return;
  Write(out, label.get());
  Write(out, open);
  Write(out, label.get());
  Write(out, close);
}

}  // namespace

/// Writes a SELECT of the given size named after the attribute's label, one OPTION per
/// existing value, the first preselected. Nothing when the pool has no label for attr.
void DisplayListBox(PageStream* out, AttrPool* pool, int attr, const char* values, int size, int multiple) {
  PoolText label(AD_GetAttributeLabel(pool, attr));
  if (!label) return;
  std::string_view l(label.get());
  Write(out, l);
  Write(out, "<BR>\n<SELECT SIZE=\"");
  Write(out, std::to_string(size));
  Write(out, "\" NAME=\"");
  Write(out, l);
  Write(out, "\"");
  if (multiple) Write(out, " MULTIPLE");
  Write(out, ">\n");
  ForEachValue(pool, attr, values, [&](const char* v, bool first) {
    Write(out, "<OPTION VALUE=\"");
    Write(out, v);
    Write(out, "\" ");
    if (first) Write(out, "SELECTED");
    Write(out, ">");
    Write(out, v);
    Write(out, "</OPTION>\n");
  });
  Write(out, "</SELECT>\n");
}

/// Writes radio buttons (type 3, named after the label) or check boxes (otherwise, named
/// after each value), one per existing value, the first checked. Nothing without a label.
void DisplayButtons(PageStream* out, AttrPool* pool, int attr, const char* values, int type) {
  PoolText label(AD_GetAttributeLabel(pool, attr));
  if (!label) return;
  std::string_view l(label.get());
  bool radio = type == 3;
  Write(out, l);
  Write(out, "<BR>\n");
  ForEachValue(pool, attr, values, [&](const char* v, bool first) {
    Write(out, radio ? "<INPUT TYPE=\"RADIO\" NAME=\"" : "<INPUT TYPE=\"CHECKBOX\" NAME=\"");
    Write(out, radio ? l : std::string_view(v));
    Write(out, "\" ");
    if (radio) {
      Write(out, "VALUE=\"");
      Write(out, v);
      Write(out, "\" ");
    }
    if (first) Write(out, "CHECKED");
    Write(out, ">");
    Write(out, v);
    Write(out, "<BR>\n");
  });
}

/// Writes the label and a 12 by 65 text area named after it. Nothing without a label.
void DisplayTextArea(PageStream* out, AttrPool* pool, int attr, const char*) {
  LabelledField(out, pool, attr, "<BR><TEXTAREA ROWS=\"12\" COLS=\"65\" NAME=\"", "\"></TEXTAREA>\n");
}

/// Writes the label and a one-line entry field of size 15 named after it. Nothing without a label.
void DisplayEntryField(PageStream* out, AttrPool* pool, int attr, const char*) {
  LabelledField(out, pool, attr, "<BR><INPUT TYPE=\"TEXT\" SIZE=\"15\" NAME=\"", "\">\n");
}

int ProcessAttributes(PageStream*, PageStream* out, const PageContext* ctx, const char*) {
  const SkuListNode* product = ctx ? ctx->product : nullptr;
  if (!product || !product->sku || !product->sku[0] || !product->record) return 0;
  ProdAttr* attrs = FindProdAttr(product->record, "TILLVANEATTRIBUTES");
  if (!attrs || !attrs->value || !std::isdigit(static_cast<unsigned char>(attrs->value[0]))) return 0;
  NoteAttributeRead(ctx);

  AttrPool* pool = ctx->attrPool;
  try {
    std::string_view rest(attrs->value);
    while (!rest.empty()) {
      size_t bar = rest.find('|');
      std::string entry(rest.substr(0, bar));
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
      if (entry.empty()) continue;

      size_t colon = entry.find(':');
      int attr = PieceNumber(std::string_view(entry).substr(0, colon));
      std::string values = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
      switch (AD_GetAttributeType(pool, attr)) {
        case 1:
          DisplayListBox(out, pool, attr, values.c_str(), 1, 0);
          break;
        case 2:
          DisplayTextArea(out, pool, attr, values.c_str());
          break;
        case 3:
          DisplayButtons(out, pool, attr, values.c_str(), 3);
          break;
        case 4:
          DisplayButtons(out, pool, attr, values.c_str(), 4);
          break;
        case 5:
          DisplayEntryField(out, pool, attr, values.c_str());
          break;
        case 6:
          DisplayListBox(out, pool, attr, values.c_str(), 5, 0);
          break;
        case 7:
          DisplayListBox(out, pool, attr, values.c_str(), 5, 1);
          break;
        default:
          break;
      }
      Write(out, "<BR>");
    }
  } catch (const std::bad_alloc&) {
    vprint("Out of memory\n");
    return LP_OUT_OF_MEMORY;
  }
  return 0;
}
