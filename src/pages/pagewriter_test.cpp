/*
 * Runs GenerateHtmlPage on small templates in a temporary directory and checks its result code,
 * the text of the page files and the two file lists of the run. The fixture owns the run state and
 * one product, and each test takes a context that refers to them. The paging tests replace the
 * product by a SKU list, and the on-demand test works in a forked child because the call gives up
 * standard output.
 */
#include "pages/pagewriter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pages/filelist.h"
#include "product/dbaccess.h"
#include "product/skulist.h"
#include "templateset/pgtpltset.h"
#include "util/testsupport.h"
#include "util/vprint.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

// Turns the linked list into a vector, so that one comparison covers names, codes and order. A
// null head gives an empty vector.
std::vector<std::pair<std::string, int>> Entries(FileListNode* head) {
  std::vector<std::pair<std::string, int>> entries;
  for (FileListNode* n = head; n; n = n->next) entries.emplace_back(n->name ? n->name : "", n->code);
  return entries;
}

/// A SKU list of products P1..Pn of the category Shoes, each with NAME = its SKU.
struct Products {
  // The records point into skus, and the nodes into both, so none of the vectors may be resized
  // after construction, and a copy would still point into the original.
  std::vector<std::string> skus;
  std::vector<std::vector<ProdAttr>> records;
  std::vector<SkuListNode> nodes;
  explicit Products(int n) : skus(n), records(n), nodes(n) {
    for (int i = 0; i < n; ++i) skus[i] = "P" + std::to_string(i + 1);
    for (int i = 0; i < n; ++i) {
      // The pair with the null name ends the record; attribute searches stop there.
      records[i] = {{const_cast<char*>("NAME"), skus[i].data()},
                    {const_cast<char*>("TILLVANECATEGORY"), const_cast<char*>("Shoes")},
                    {nullptr, nullptr}};
      // The last node gets a null next: for n = 3 the chain is nodes[0], nodes[1], nodes[2], null.
      nodes[i] = SkuListNode{skus[i].data(), nullptr, records[i].data(), i + 1 < n ? &nodes[i + 1] : nullptr};
    }
  }
};

class PageWriterTest : public ::testing::Test {
 protected:
  // Runs also after a fatal assertion, so a test that ends early leaves neither its lists nor a
  // raised verbosity behind.
  void TearDown() override {
    FreeFileList(&run.errlist);
    FreeFileList(&run.dellist);
    SetVerbose(0);
  }
  PageRun run;
  TempDir dir;
  PG_TemplateSet set{};
  Products one{1};
  // The context refers to members of the fixture and must not outlive it. Tests change the
  // returned context, not the fixture's defaults.
  PageContext Context() {
    PageContext ctx{run};
    ctx.storePath = "/store/";
    ctx.tpltSet = &set;
    ctx.product = &one.nodes[0];
    return ctx;
  }
};

// Neither www nor www/store exists beforehand, so the call has to create both levels.
TEST_F(PageWriterTest, CreatesDirectoryAndListsThePage) {
  WriteText(dir / "t.html", "Name: %%PRODUCT.NAME%%\n");
  std::string out = dir / "www/store/p-P1.html";
  PageContext ctx = Context();
  EXPECT_EQ(GenerateHtmlPage((dir / "t.html").c_str(), out.c_str(), &ctx), 0);
  EXPECT_EQ(ReadText(out), "Name: P1\n");
  std::vector<std::pair<std::string, int>> expected = {{out, 0}};
  EXPECT_EQ(Entries(run.dellist), expected);
  EXPECT_EQ(run.errlist, nullptr);
}

TEST_F(PageWriterTest, TemplateWithoutDirectoryPart) {
  WriteText(dir / "list.html", "plain");
  std::string cwd = fs::current_path().string();
  fs::current_path(dir.path);
  PageContext ctx = Context();
  int rc = GenerateHtmlPage("list.html", "out.html", &ctx);
  // The working directory belongs to the whole process, so it is put back before the checks and
  // before other tests run.
  fs::current_path(cwd);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadText(dir / "out.html"), "plain");
}

// The steps share one run, so its lists grow from step to step and the last check sees the entries
// of all of them.
TEST_F(PageWriterTest, Failures) {
  PageContext ctx = Context();
  // No template: the product's SKU is recorded, nothing is written.
  EXPECT_EQ(GenerateHtmlPage(nullptr, (dir / "x.html").c_str(), &ctx), 0);
  // The missing template is reported only through errlist; the call itself returns 0.
  std::vector<std::pair<std::string, int>> missing = {{"P1", -15}};
  EXPECT_EQ(Entries(run.errlist), missing);
  EXPECT_FALSE(fs::exists(dir / "x.html"));

  SetVerbose(1);
  testing::internal::CaptureStdout();
  std::string absent = dir / "absent.html";
  EXPECT_EQ(GenerateHtmlPage(absent.c_str(), (dir / "x.html").c_str(), &ctx), -7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to open file " + absent + "\n");
  SetVerbose(0);

  // The page's directory is a file: the page is listed, then cannot be created.
  WriteText(dir / "t.html", "x");
  WriteText(dir / "plainfile", "");
  std::string blocked = dir / "plainfile/p.html";
  // RecordWrittenFile runs before the file is opened, which is why the blocked page is listed
  // although it fails with -8.
  EXPECT_EQ(GenerateHtmlPage((dir / "t.html").c_str(), blocked.c_str(), &ctx), -8);
  // The product's page whose template was missing keeps its file's previous version: it
  // stays listed as one of the run's files.
  std::vector<std::pair<std::string, int>> listed = {{dir / "x.html", 0}, {blocked, 0}};
  EXPECT_EQ(Entries(run.dellist), listed);
}

TEST_F(PageWriterTest, WriteErrorFailsThePage) {
  // On Linux, writes to /dev/full fail for lack of space; the page must then not count as written.
  WriteText(dir / "t.html", std::string(10000, 'x'));
  PageContext ctx = Context();
  EXPECT_EQ(GenerateHtmlPage((dir / "t.html").c_str(), "/dev/full", &ctx), -8);
}

TEST_F(PageWriterTest, NoOutputPathDiscardsText) {
  WriteText(dir / "t.html", "text %%PRODUCT.NAME%%");
  PageContext ctx = Context();
  EXPECT_EQ(GenerateHtmlPage((dir / "t.html").c_str(), nullptr, &ctx), 0);
  EXPECT_EQ(run.dellist, nullptr);
  // The one directory entry is the template itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

// With 10 products per page, a list of 25 gives three page files of 10, 10 and 5.
const char kListTemplate[] =
    "<p><!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=10 -->[%%PRODUCT.NAME%%]<!-- PAGEGEN_PRODUCTLIST_END "
    "--></p>";

// Names(1, 3) gives "[P1][P2][P3]". The closing bracket keeps P1 from matching the start of P10.
std::string Names(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "[P" + std::to_string(i) + "]";
  return text;
}

// The product list raises the page counter; the number goes before the
// extension of the file's own name, not into a directory with a '.'.
TEST_F(PageWriterTest, NumberedContinuationPages) {
  Products products(25);
  WriteText(dir / "list.tpl", kListTemplate);
  PageContext ctx = Context();
  // A context with a SKU list and no product makes this a list page.
  ctx.product = nullptr;
  ctx.skuList = &products.nodes[0];
  std::string out = dir / "v1.0/list.html";
  EXPECT_EQ(GenerateHtmlPage((dir / "list.tpl").c_str(), out.c_str(), &ctx), 0);
  std::vector<std::pair<std::string, int>> expected = {
      {out, 0}, {dir / "v1.0/list1.html", 0}, {dir / "v1.0/list2.html", 0}};
  EXPECT_EQ(Entries(run.dellist), expected);
  std::string pages[] = {ReadText(out), ReadText(dir / "v1.0/list1.html"), ReadText(dir / "v1.0/list2.html")};
  EXPECT_NE(pages[0].find(Names(1, 10)), std::string::npos) << pages[0];
  EXPECT_EQ(pages[0].find("[P11]"), std::string::npos);
  EXPECT_NE(pages[1].find(Names(11, 20)), std::string::npos) << pages[1];
  EXPECT_EQ(pages[1].find("[P10]"), std::string::npos);
  EXPECT_NE(pages[2].find(Names(21, 25)), std::string::npos) << pages[2];
  // The text after the list must close each page file, not just the last one.
  for (const std::string& page : pages) EXPECT_EQ(page.substr(page.size() - 4), "</p>");
}

ProdAttr* NoRecord(void*, const char*, const char*, intptr_t, const char*, const char*, const char*,
                   const char*, const char**, void*, void*) {
  return nullptr;
}

// A category field without value warns: every page file is still written.
TEST_F(PageWriterTest, MissingCategoryFieldKeepsPaging) {
  PAPI_RetrieveInfo_fn saved = pdbRetrieve;
  // pdbRetrieve is global to the process, so the saved pointer is put back below, before any other
  // test can use it.
  pdbRetrieve = NoRecord;
  Products products(25);
  WriteText(dir / "list.tpl", std::string("%%CATEGORY.BANNER%%") + kListTemplate);
  int db = 0;
  PageContext ctx = Context();
  ctx.product = nullptr;
  // Any non-null address will do as the category database, since NoRecord never looks at its
  // handle.
  ctx.catdb = &db;
  ctx.category = "Shoes";
  ctx.skuList = &products.nodes[0];
  EXPECT_EQ(GenerateHtmlPage((dir / "list.tpl").c_str(), (dir / "c.html").c_str(), &ctx), -18);
  pdbRetrieve = saved;
  EXPECT_TRUE(fs::exists(dir / "c2.html"));
  // The tag is 19 characters long, so 20 characters show that it stayed unexpanded and that the
  // list template's "<" follows.
  EXPECT_EQ(ReadText(dir / "c2.html").substr(0, 20), "%%CATEGORY.BANNER%%<");
}

// On demand the first page goes to standard output behind the CGI header and
// ends the response; a second page is discarded. Runs in a child process
// whose standard output is a pipe.
TEST_F(PageWriterTest, OnDemandPageGoesToStandardOutput) {
  WriteText(dir / "a.html", "first %%PRODUCT.NAME%%");
  WriteText(dir / "b.html", "second");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Text still buffered at the fork would be copied into the child and could come out in the pipe.
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    run.dynamic = DYN_PAGE_REQUEST;
    PageContext ctx = Context();
    int rc1 = GenerateHtmlPage((dir / "a.html").c_str(), (dir / "out/p-P1.html").c_str(), &ctx);
    int rc2 = GenerateHtmlPage((dir / "b.html").c_str(), (dir / "out/p-P2.html").c_str(), &ctx);
    // Written after the response has ended, so it must not reach the pipe either.
    std::printf("late text\n");
    std::fflush(stdout);
    // Failed expectations in the child would not reach the parent, so its checks travel in the
    // exit status. _exit also skips the exit handlers and stream buffers copied from the parent.
    _exit(rc1 == 0 && rc2 == 0 && run.dellist == nullptr && run.nCgiHeaderSent == 1 ? 0 : 1);
  }
  // While the parent held a write end, its read loop would never see the end of the pipe.
  close(fds[1]);
  std::string response;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) response.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // The wait comes after the pipe is drained, so the child cannot be stuck on a full pipe
  // meanwhile.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(response, "Content-type: text/html\n\nfirst P1");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
