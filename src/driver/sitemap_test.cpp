/*
 * Checks the URLs that SitemapUrl builds from domain, store directory and page path, with one
 * output directory for all rows.
 */
#include "driver/sitemap.h"

#include <gtest/gtest.h>

TEST(Sitemap, PageUrlsOnTheDomainBelowTheStoreDirectory) {
  // The first three rows vary the slashes around domain and store directory, and each must come
  // out with single ones. An empty expected value means that the page gets no URL.
  struct Case {
    const char* domain;
    const char* storeDir;
    const char* path;
    const char* expected;
  } cases[] = {
      {"http://shop.example", "/store/", "/srv/out/store/index.html", "http://shop.example/store/index.html"},
      {"http://shop.example/", "store", "/srv/out/store/p-A1.html", "http://shop.example/store/p-A1.html"},
      {"http://shop.example//", "//store//", "/srv/out/store/c-x.html", "http://shop.example/store/c-x.html"},
      {"http://shop.example", "/", "/srv/out/store/index.html", "http://shop.example/index.html"},
      {"http://shop.example", "", "/srv/out/store/index.html", "http://shop.example/index.html"},
      {"https://s.example:8443", "/a/b/", "/srv/out/store/sub/Our Shop&Co.html",
       "https://s.example:8443/a/b/sub/Our%20Shop%26Co.html"},
      // Not below the output directory (a secure copy), or the directory itself: no URL.
      {"http://shop.example", "/store/", "/srv/secure/order.html", ""},
      {"http://shop.example", "/store/", "/srv/out/store/", ""},
      {"http://shop.example", "/store/", "/srv/out/storefront.html", ""},
  };
  // The path is the message on failure, and several rows share one, so compare the domain and
  // store directory too when looking for the row.
  for (const Case& c : cases)
    EXPECT_EQ(SitemapUrl(c.domain, c.storeDir, "/srv/out/store/", c.path), c.expected) << c.path;
}
