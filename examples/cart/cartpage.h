// The cart program's page handling: turning the link-action prefixes of store
// pages into links a browser can follow, filling the session placeholders, and
// the small pages the cart answers with.
#ifndef LEAFPRESS_EXAMPLES_CART_CARTPAGE_H
#define LEAFPRESS_EXAMPLES_CART_CARTPAGE_H

#include <string>
#include <string_view>
#include <vector>

namespace cart {

/// What a request tells the cart about where it runs and whom it serves.
struct CartContext {
  std::string script;     // the cart's own URL path (SCRIPT_NAME), e.g. "/cgi-bin/tillvane.cgi"
  std::string cgiDir;     // the URL directory of the CGI programs, e.g. "/cgi-bin"
  std::string store;      // store configuration base name, e.g. "tvstore"
  std::string session;    // session identifier written into links and placeholders
  std::string affiliate;  // affiliate identifier of a store entry, or "none"
  std::string pageDir;    // URL directory of the page being served, ending in '/'
};

/// The link-action prefixes that store pages may carry in front of a link, '#' included.
const std::vector<std::string>& LinkActions();

/// Index into LinkActions() of the prefix that value begins with (case counts), or -1.
int FindLinkAction(std::string_view value);

/// The followable URL for a link value that begins with a link-action prefix; the value
/// unchanged when it has none. NOPARSE# drops the prefix; USERPROG# links to a program in
/// the cart's CGI directory go through the cart (which filters the program's page), other
/// user program links are used as they stand; every other action becomes a cart action
/// URL: script + "/" + ACTION + target path + "?" + store + "+" + session.
std::string RewriteLink(std::string_view value, const CartContext& ctx);

/// The page with every link-action prefix at the start of an attribute value inside a tag
/// rewritten by RewriteLink, and the session and affiliate placeholders filled anywhere.
std::string RewritePage(std::string_view html, const CartContext& ctx);

/// Query words: the query split at '+', each word with its %XX escapes decoded and split
/// again at the spaces that decoding gave. An empty query gives no words.
std::vector<std::string> QueryWords(std::string_view query);

/// Store name and session from the words of a query, the store at index first: a page query
/// "L+tvstore+S" (first 1), an action query "tvstore+S" (first 0). A page query "E+tvstore+A"
/// enters the store: its last word is an affiliate, not a session. Words that are not plain
/// (IsPlainWord) and words that are missing leave ctx as it was.
void TakeQueryWords(const std::vector<std::string>& words, size_t first, CartContext* ctx);

/// Text with '&', '<', '>', '"' and '\'' written as character references.
std::string HtmlEscape(std::string_view text);

/// True for a non-empty word of letters, digits, '.', '_' and '-' of at most 64 bytes that
/// does not begin with '.': safe as a session, store name or program file name.
bool IsPlainWord(std::string_view word);

/// True when path begins with '/' and has no "." or ".." segment, no backslash, no control
/// byte and no empty segment other than a final one.
bool IsCleanUrlPath(std::string_view path);

/// The action named by the first segment of a cart action path ("/ADDTOCART/store/p.html"
/// gives "ADDTOCART" and target "/store/p.html"); false when the segment names no action.
bool SplitActionPath(std::string_view pathInfo, std::string* action, std::string* target);

}  // namespace cart

#endif
