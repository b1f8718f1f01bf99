/*
 * Checks the search gateway's parsing on literal text, so neither swish-e nor any file is needed.
 * The tests follow a search from the configuration through the shopper's words to the hits and
 * their URLs. Hits parsed from one sample answer are mapped under several replace rules.
 */
#include "gateway.h"

#include <gtest/gtest.h>

namespace {

TEST(CartGateway, ReadsIndexRuleAndHitLimit) {
  cart::GatewayConfig config;
  ASSERT_TRUE(
      cart::ReadGatewayConfig("SelfURL \"USERPROG#/cgi-bin/wwwwais?configure=x.wcf\"\n"
                              "SwishSource ../swish/tvstore.ind \"Store Index\"\n"
                              "SourceRules replace \"/srv/shop/htdocs\" \"\"\n"
                              "MaxHits 12\n",
                              &config));
  EXPECT_EQ(config.index, "../swish/tvstore.ind");
  EXPECT_EQ(config.stripFrom, "/srv/shop/htdocs");
  EXPECT_EQ(config.replaceBy, "");
  EXPECT_EQ(config.maxHits, 12);

  // The same config is passed again; with no index line the read must fail although "MaxHits" is
  // valid.
  EXPECT_FALSE(cart::ReadGatewayConfig("SelfURL x\nMaxHits 5\n", &config));
  ASSERT_TRUE(cart::ReadGatewayConfig("SwishSource a.ind\nMaxHits -3\n", &config));
  // Both the refused -3 and the reset of the earlier 12 lead back to the default of 40.
  EXPECT_EQ(config.maxHits, 40);
}

// Quotes, ';' and a leading '-' act as breaks, so "-w" comes out as "w". The last row and the
// check below reach the two limits, 10 words and 64 bytes.
TEST(CartGateway, SearchWordsKeepOnlyPlainWords) {
  struct Case {
    const char* keywords;
    const char* expected;
  } cases[] = {
      {"walnut board", "walnut board"},
      {"  T-602\t", "T-602"},
      {"a\" -w x; rm -rf / (or) *", "a w x rm rf or"},
      {"\"'();*", ""},
      {"1 2 3 4 5 6 7 8 9 10 11 12", "1 2 3 4 5 6 7 8 9 10"},
  };
  for (const Case& c : cases) EXPECT_EQ(cart::SearchWords(c.keywords), c.expected) << c.keywords;
  EXPECT_EQ(cart::SearchWords(std::string(100, 'x')), std::string(64, 'x'));
}

TEST(CartGateway, HitsAndTheirUrls) {
  std::vector<cart::SearchHit> hits = cart::ParseHits(
      "# SWISH format: 2.4.7\n# Number of hits: 2\n"
      "1000 /srv/shop/htdocs/store/p-K-101.html \"Walnut Bread Board | Fernhill\" 3171\n"
      "377 /srv/shop/htdocs/store/index.html \"\" 7722\n"
      "12 /elsewhere/x.html \"Other\" 10\n"
      "err: no results\n.\n");
  // The two comment lines, the "err:" line and the "." are skipped, which leaves three hits, one
  // of them with an empty title.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].rank, 1000);
  EXPECT_EQ(hits[0].path, "/srv/shop/htdocs/store/p-K-101.html");
  EXPECT_EQ(hits[0].title, "Walnut Bread Board | Fernhill");
  EXPECT_EQ(hits[1].title, "");

  cart::GatewayConfig config;
  config.stripFrom = "/srv/shop/htdocs";
  EXPECT_EQ(cart::HitUrl(hits[0], config), "/store/p-K-101.html");
  EXPECT_EQ(cart::HitUrl(hits[2], config), "");  // outside the served tree
  config.replaceBy = "/shop";
  EXPECT_EQ(cart::HitUrl(hits[1], config), "/shop/store/index.html");
  // Stripping the final '/' as well leaves "p-K-101.html", which IsCleanUrlPath refuses.
  config.stripFrom = "/srv/shop/htdocs/store/";
  config.replaceBy = "";
  EXPECT_EQ(cart::HitUrl(hits[0], config), "");  // not an absolute path once replaced
}

TEST(CartGateway, NoHitsInAnEmptyAnswer) {
  EXPECT_TRUE(cart::ParseHits("# SWISH format: 2.4.7\nerr: no results\n.\n").empty());
  EXPECT_TRUE(cart::ParseHits("").empty());
}

}  // namespace
