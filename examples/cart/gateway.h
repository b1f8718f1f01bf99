// The store's search gateway, answered by the cart: the generated search page posts its
// words to the gateway program named in the store's gateway configuration (".wcf"); the
// cart reads that configuration, asks swish-e and lists the pages it finds.
#ifndef LEAFPRESS_EXAMPLES_CART_GATEWAY_H
#define LEAFPRESS_EXAMPLES_CART_GATEWAY_H

#include <string>
#include <string_view>
#include <vector>

namespace cart {

/// What the search needs from a store's gateway configuration.
struct GatewayConfig {
  std::string index;      // the "SwishSource" index file, as written (relative to the CGI directory)
  std::string stripFrom;  // the first text of a "SourceRules replace" rule: removed from hit paths
  std::string replaceBy;  // the second text of that rule
  int maxHits = 40;       // "MaxHits", at least 1
};

/// One page that swish-e found.
struct SearchHit {
  int rank = 0;
  std::string path;   // the page's file as indexed
  std::string title;  // the page's title, may be empty
};

/// Reads the lines of a gateway configuration; false when it names no "SwishSource" index.
bool ReadGatewayConfig(std::string_view text, GatewayConfig* config);

/// The words of a search request that swish-e is asked for: runs of letters, digits, '-',
/// '_' and '.' that begin with a letter or digit, every other byte a word break; at most
/// 10 words of at most 64 bytes each, joined by single spaces. Empty when nothing is left.
std::string SearchWords(std::string_view keywords);

/// The hit lines of swish-e's answer ("rank path "title" size"); comment lines, "err:"
/// lines and the closing "." give no hit.
std::vector<SearchHit> ParseHits(std::string_view answer);

/// The URL path of a hit: the path with the rule's text replaced at its start; empty when
/// the rule does not apply or the result is not an absolute URL path.
std::string HitUrl(const SearchHit& hit, const GatewayConfig& config);

}  // namespace cart

#endif
