// Text made safe for the place it is written to in a page: HTML text and attribute
// values, and a string literal of a script inside a page.
#pragma once

#include <string>
#include <string_view>

namespace lp {

/// text with '&', '<', '>' and '"' as entities: safe as HTML or XML text and as an attribute
/// value in double quotes (the only quotes the pages use). Other bytes, the apostrophe of
/// ordinary prose among them, are kept as they are, unless apostrophe asks for "&apos;" too (as
/// a sitemap's URLs want).
std::string HtmlEscaped(std::string_view text, bool apostrophe = false);

/// text as the content of a script string literal (in either quotes) inside a page's
/// <SCRIPT> element. Escaped are '\\' and both quotes (with a backslash), newline and
/// carriage return (\n, \r), '<', '>', '&', every other control byte and DEL (as \uXXXX: no
/// "</SCRIPT>" or "<!--" can form), and the line and paragraph separators U+2028 and U+2029,
/// which end a script line; other bytes are kept. The bytes of text are taken while the result
/// holds fewer than limit bytes, each with its escape whole.
std::string ScriptStringEscaped(std::string_view text, size_t limit = std::string::npos);

}  // namespace lp
