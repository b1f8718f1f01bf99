/*
 * Checks how the product API entry points are bound, called and cleared, and how ProductDb objects
 * share an open file inside a KeepDatabasesOpen scope. The bindings are globals of the process, so
 * a test that reads a database first calls InitProdAPI, and the one that loads a library shuts it
 * down at its end, since a loaded library would stay bound for the tests after it. Records are
 * compared as one string of name=value pairs made by RecordText, and then released.
 */
#include "product/dbaccess.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <string>

#include "product/getdata.h"
#include "product/testdb.h"
#include "util/vprint.h"

namespace {

TEST(FindProdAttr, ComparesNamesIgnoringCase) {
  char sku[] = "SKU", name[] = "Name", name2[] = "NAME", a1[] = "A1", first[] = "first", second[] = "second";
  // Two entries match "name" when case is ignored, so the look-up must give the first, index 1.
  // The null name ends the record.
  ProdAttr record[] = {{sku, a1}, {name, first}, {name2, second}, {nullptr, nullptr}};
  struct Case {
    const char* wanted;
    const ProdAttr* expected;
  } cases[] = {
      {"sku", &record[0]}, {"SKU", &record[0]}, {"name", &record[1]}, {"COST", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindProdAttr(record, c.wanted), c.expected) << c.wanted;
  EXPECT_EQ(FindProdAttr(nullptr, "SKU"), nullptr);
}

TEST(InitProdAPI, EmptyNameBindsTheBuiltInReader) {
  // A library left loaded would stay bound whatever name is given, and the empty name would then
  // not select the built-in reader.
  ASSERT_EQ(hProdApiLib, nullptr);
  EXPECT_EQ(InitProdAPI(""), 1);
  EXPECT_EQ(hProdApiLib, nullptr);
  EXPECT_EQ(pdbInit, &builtin_reader::PAPI_Initialization);
  EXPECT_EQ(pdbRetrieve, &builtin_reader::PAPI_RetrieveInfo);
  EXPECT_EQ(pdbRelease, &builtin_reader::PAPI_ReleaseInfo);
  EXPECT_EQ(pdbRetrieveFirstItem, &builtin_reader::PAPI_RetrieveFirstItem);
  EXPECT_EQ(pdbRetrieveNextItem, &builtin_reader::PAPI_RetrieveNextItem);
  EXPECT_EQ(pdbCleanup, &builtin_reader::PAPI_Cleanup);

  // The program itself must not export the plug-in names.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "PAPI_Initialization"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "PAPI_RetrieveNextItem"), nullptr);

  TempDb db("SKU\tNAME\nA1\tWidget\n");
  void* h = pdbInit(LEAFPRESS_CALLER_KEY, db.path.c_str(), "", "", "", nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  ProdAttr* r =
      pdbRetrieve(h, LEAFPRESS_CALLER_KEY, "a1", 1, db.path.c_str(), "", "", "", nullptr, nullptr, nullptr);
  pdbCleanup(h, LEAFPRESS_CALLER_KEY, db.path.c_str(), "", "", "", nullptr, nullptr);
  // Records outlive the handle that produced them.
  EXPECT_EQ(RecordText(r), "SKU=A1|NAME=Widget");
  // The built-in release ignores its handle, so null serves after the cleanup.
  pdbRelease(nullptr, LEAFPRESS_CALLER_KEY, "", r, nullptr, nullptr);
}

// Within the scope a database file opened once serves every later ProductDb of the same path
// that does not overlap another; overlapping ones get their own file, as outside the scope.
TEST(KeepDatabasesOpen, LaterDatabasesOfAPathBorrowTheKeptFile) {
  ASSERT_EQ(InitProdAPI(""), 1);
  TempDb db("SKU\tNAME\nA1\tWidget\nB2\tGadget\n");
  const char* path = db.path.c_str();
  void* first = nullptr;
  {
    KeepDatabasesOpen scope;
    {
      ProductDb a(path, "", "", "");
      first = a.handle;
      ASSERT_NE(first, nullptr);
      // a still holds the kept file here, so nested has to open its own.
      ProductDb nested(path, "", "", "");
      EXPECT_NE(nested.handle, first);
      EXPECT_FALSE(nested.kept);
      int32_t cookie = 0;
      ProdAttr* r = a.First(&cookie);
      a.Release("", r);
      r = a.Next(&cookie);  // leaves the kept file in the middle
      EXPECT_EQ(RecordText(r), "SKU=B2|NAME=Gadget");
      a.Release("", r);
    }
    // a and nested are gone by now, which frees the kept file for lending. Declared after scope,
    // again is also destroyed before the scope closes that file.
    ProductDb again(path, "", "", "");
    EXPECT_EQ(again.handle, first);
    // The earlier walk stopped after B2, so finding A1 shows that a look-up does not depend on
    // where the last borrower left the file.
    ProdAttr* r = again.Retrieve("a1");
    EXPECT_EQ(RecordText(r), "SKU=A1|NAME=Widget");
    again.Release("a1", r);
    int32_t cookie = 0;
    r = again.First(&cookie);
    EXPECT_EQ(RecordText(r), "SKU=A1|NAME=Widget");
    again.Release("", r);
  }
  // Only kept is checked, not that the handle differs from first: a new stream may get the address
  // of a closed one.
  ProductDb outside(path, "", "", "");
  EXPECT_FALSE(outside.kept);
  EXPECT_NE(outside.handle, nullptr);
}

// RTLD_NOLOAD yields a handle only for a library already in the process, but that handle adds a
// reference. Without the dlclose the probe itself would keep the library loaded.
bool StillLoaded(const char* path) {
  void* h = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

TEST(InitProdAPI, CompleteLibraryBindsAndServesRecords) {
  ASSERT_EQ(InitProdAPI(LP_PLUGIN_MEMDB), 1);
  ASSERT_NE(hProdApiLib, nullptr);
  EXPECT_TRUE(StillLoaded(LP_PLUGIN_MEMDB));
  // Bound while loaded: a second call keeps the library whatever it names.
  void* lib = hProdApiLib;
  EXPECT_EQ(InitProdAPI("/nonexistent/libother.so"), 1);
  EXPECT_EQ(hProdApiLib, lib);

  auto openHandles = reinterpret_cast<int (*)()>(dlsym(hProdApiLib, "memdb_OpenHandles"));
  ASSERT_NE(openHandles, nullptr);
  EXPECT_EQ(pdbInit("wrongkey", "db", "", "", "", nullptr, nullptr), nullptr);
  void* h = pdbInit(LEAFPRESS_CALLER_KEY, "prod.txt", "tvstore.cfg", "libcfg", "cart", nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // One open handle after two calls: the call with the wrong key opened none.
  EXPECT_EQ(openHandles(), 1);

  int32_t cookie = 0;
  std::string walk;
  for (ProdAttr* r = pdbRetrieveFirstItem(h, LEAFPRESS_CALLER_KEY, 1, "prod.txt", "tvstore.cfg", "libcfg",
                                          "cart", &cookie, nullptr, nullptr, nullptr);
       r != nullptr; r = pdbRetrieveNextItem(h, LEAFPRESS_CALLER_KEY, 1, "prod.txt", "tvstore.cfg", "libcfg",
                                             "cart", &cookie, nullptr, nullptr, nullptr)) {
    walk += std::string(FindProdAttr(r, "sku")->value) + ";";
    // walk equals "M1;" only after the first record, so the full comparison runs once. Its last
    // two attributes show that the database and library configuration arguments reach the plug-in.
    if (walk == "M1;") {
      EXPECT_EQ(RecordText(r), "SKU=M1|NAME=Mug|TILLVANECATEGORY=Kitchen|DATABASE=prod.txt|LIBCONFIG=libcfg");
    }
    pdbRelease(h, LEAFPRESS_CALLER_KEY, "", r, nullptr, nullptr);
  }
  EXPECT_EQ(walk, "M1;M2;T1;");

  const char* names[] = {"NAME", "COLOR", nullptr};
  ProdAttr* towel = pdbRetrieve(h, LEAFPRESS_CALLER_KEY, "t1", 1, "prod.txt", "tvstore.cfg", "libcfg", "cart",
                                names, nullptr, nullptr);
  pdbCleanup(h, LEAFPRESS_CALLER_KEY, "prod.txt", "tvstore.cfg", "libcfg", "cart", nullptr, nullptr);
  EXPECT_EQ(openHandles(), 0);
  EXPECT_EQ(RecordText(towel), "NAME=Towel|COLOR=NA");
  // The record has outlived its handle; FreeProdRecord needs none, whereas pdbRelease would be
  // passed the one just cleaned up.
  FreeProdRecord(towel);

  ShutdownProdAPI();
  EXPECT_EQ(hProdApiLib, nullptr);
  EXPECT_EQ(pdbInit, nullptr);
  EXPECT_FALSE(StillLoaded(LP_PLUGIN_MEMDB));
}

// A library that can be loaded but not fully bound and a path that does not exist must end alike:
// result 0, the same message, null entry points and no library left in the process.
TEST(InitProdAPI, LibraryWithoutAllSixOperationsIsRefused) {
  struct Case {
    const char* lib;
  } cases[] = {{LP_PLUGIN_INCOMPLETE}, {"/nonexistent/libnothing.so"}};
  int savedVerbose = IsVerbose();
  SetVerbose(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lib);
    testing::internal::CaptureStdout();
    int result = InitProdAPI(c.lib);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "Error initializing product API\n");
    EXPECT_EQ(hProdApiLib, nullptr);
    EXPECT_EQ(pdbInit, nullptr);
    EXPECT_EQ(pdbRetrieveFirstItem, nullptr);
    EXPECT_FALSE(StillLoaded(c.lib));
  }
  SetVerbose(savedVerbose);
}

}  // namespace

// A worker forked inside the scope reads the kept file through a stream of its
// own: its reads move no offset that the parent's kept stream relies on.
TEST(KeepDatabasesOpen, AForkedWorkerReadsThroughItsOwnStream) {
  ASSERT_EQ(InitProdAPI(""), 1);
  std::string text = "SKU\tNAME\n";
  for (int i = 0; i < 2000; ++i) text += "S" + std::to_string(i) + "\tName " + std::to_string(i) + "\n";
  TempDb db(text);
  const char* path = db.path.c_str();
  KeepDatabasesOpen scope;
  int32_t cookie = 0;
  {
    // The block ends before the fork, so the kept file is free to be borrowed by both processes.
    ProductDb a(path, "", "", "");
    ProdAttr* r = a.First(&cookie);  // the kept stream now holds a buffer of the file
    a.Release("", r);
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Has to come before the first ProductDb of the child, which would otherwise borrow the stream
    // whose offset is shared with the parent.
    ReopenKeptDatabasesAfterFork();
    ProductDb b(path, "", "", "");
    int32_t c = 0;
    int n = 0;
    for (ProdAttr* r = b.First(&c); r != nullptr; r = b.Next(&c), ++n) b.Release("", r);
    // The count travels in the exit status, as a failed expectation in the child would not reach
    // the parent. _exit skips destructors and the flushing of inherited streams.
    _exit(n == 2000 ? 0 : 1);
  }
  int status = 0;
  // Waiting first means that all the child's reads are over when the parent resumes its walk.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ProductDb again(path, "", "", "");
  // The cookie still stands after S0: 9 bytes of name line and 10 of "S0\tName 0\n" make 19, where
  // S1 begins.
  ProdAttr* r = again.Next(&cookie);
  EXPECT_EQ(RecordText(r), "SKU=S1|NAME=Name 1");
  again.Release("", r);
  // S0 and S1 are already taken, so the 1998 records left bring the count to 2000.
  int n = 2;
  while ((r = again.Next(&cookie)) != nullptr) {
    again.Release("", r);
    ++n;
  }
  EXPECT_EQ(n, 2000);
}
