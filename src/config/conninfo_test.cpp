#include "config/conninfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConnInfo, ConnectionStringsAreToldFromPaths) {
  struct Case {
    const char* value;
    bool connection;
  } cases[] = {
      {"service=shop", true},
      {"host=/var/run/postgresql dbname=shop", true},
      {"  dbname = shop", true},
      {"postgresql://shop@db.example/shop", true},
      {"postgres://db.example", true},
      {"../data/products.sqlite", false},
      {"/srv/shop/products.sqlite", false},
      {"products.sqlite", false},
      {"data/a=b.sqlite", false},  // '/' is no keyword character
      {"1x=2", false},
      {"=x", false},
      {"", false},
      {"postgresql:/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsConnectionString(c.value), c.connection) << c.value;
}

TEST(ConnInfo, PasswordsAreMaskedEverythingElseKept) {
  struct Case {
    std::string value;
    std::string shown;
  } cases[] = {
      {"host=/tmp dbname=shop user=web", "host=/tmp dbname=shop user=web"},
      {"../data/products.sqlite", "../data/products.sqlite"},
      {"host=db password=S3cretPW dbname=shop", "host=db password=*** dbname=shop"},
      {"password=S3cretPW", "password=***"},
      {"password = 'with spaces \\' and quote' user=x", "password = '***' user=x"},
      {"password='unterminated secret", "password='***"},
      {"password=back\\ slash host=h", "password=*** host=h"},
      {"password= host=h", "password= ***"},  // the blanks after '=' lead to the value
      {"sslpassword=keypass PassWord=x", "sslpassword=*** PassWord=***"},
      {"passfile=/home/web/.pgpass", "passfile=/home/web/.pgpass"},
      {"postgresql://web:S3cret@db.example:5432/shop", "postgresql://web:***@db.example:5432/shop"},
      {"postgresql://web@db.example:5432/shop", "postgresql://web@db.example:5432/shop"},
      {"postgresql://db.example:5432/shop", "postgresql://db.example:5432/shop"},
      {"postgres://web:p@ss@db/shop", "postgres://web:***@db/shop"},  // a raw '@' in the password
      {"postgresql://db/shop?sslmode=require&password=S3cret&user=web",
       "postgresql://db/shop?sslmode=require&password=***&user=web"},
      {"postgresql://db/shop?pass%77ord=S3cret", "postgresql://db/shop?pass%77ord=***"},
      {"dbname='postgresql://web:S3cret@db/shop' user=x", "dbname='postgresql://web:***@db/shop' user=x"},
      {"dbname='host=db password=S3cret'", "dbname='host=db password=***"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string shown = MaskedConnectionString(c.value);
    EXPECT_EQ(shown, c.shown) << c.value;
    EXPECT_EQ(shown.find("S3cret"), std::string::npos) << c.value;
  }
}

}  // namespace
