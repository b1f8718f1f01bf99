// A small cart program for the demo store and the web tests. Run by the web
// server as a CGI program it
//   - serves a store page named by its path info (/cgi-bin/tillvane.cgi/store/p.html?L+tvstore+S),
//     read from PATH_TRANSLATED, with its link-action prefixes turned into links;
//   - runs the page generator of its CGI directory (/cgi-bin/tillvane.cgi/cgi-bin/leafpress?-p+...)
//     and passes its HTML page on with the same rewriting;
//   - answers the store's search gateway (/cgi-bin/tillvane.cgi/cgi-bin/wwwwais?configure=...)
//     with the pages that swish-e finds in the store's index;
//   - answers cart actions (/cgi-bin/tillvane.cgi/ADDTOCART/store/p.html?tvstore+S), links and
//     forms alike, with a page that names the action and the fields it was sent.
// It keeps no cart, so a session only has to stay the same for one shopper: a request
// without one gets a session made from the shopper's address. Run as "tillvane.cgi -v"
// it prints its version.
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cartpage.h"
#include "gateway.h"
#include "leafpress/form.h"

namespace {

constexpr char kVersion[] = "Tillvane cart stand-in 1.0";
constexpr int kMaxFormFields = 100;
// The programs of the CGI directory that the cart passes pages through. The store's
// search gateway is answered by the cart itself.
constexpr const char* kUserPrograms[] = {"leafpress"};
constexpr char kGateway[] = "wwwwais";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A session made from the shopper's address (FNV-1a), the same on every request.
std::string NewSession() {
  uint32_t hash = 2166136261u;
  for (char c : Env("REMOTE_ADDR")) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char text[16];
  std::snprintf(text, sizeof text, "S%08x", static_cast<unsigned>(hash));
  return text;
}

// The real path of path, or empty when it does not exist.
std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) == nullptr ? std::string() : std::string(real);
}

// True when path names an existing file at or below the existing directory root, once
// every link in either is resolved.
bool IsBelow(const std::string& path, const std::string& root) {
  std::string realRoot = RealPath(root);
  std::string realPath = RealPath(path);
  if (realRoot.empty() || realPath.empty()) return false;
  if (realRoot != "/") realRoot += '/';
  return realPath.compare(0, realRoot.size(), realRoot) == 0;
}

void Respond(const char* status, const std::string& body) {
  if (status != nullptr) std::printf("Status: %s\n", status);
  std::printf("Content-type: text/html\n\n");
  std::fwrite(body.data(), 1, body.size(), stdout);
}

std::string SimplePage(const std::string& title, const std::string& bodyHtml) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         cart::HtmlEscape(title) + "</title>\n</head>\n<body>\n<h1>" + cart::HtmlEscape(title) + "</h1>\n" +
         bodyHtml + "</body>\n</html>\n";
}

int Fail(const char* status, const std::string& message) {
  Respond(status, SimplePage(status, "<p>" + cart::HtmlEscape(message) + "</p>\n"));
  return 0;
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// The page's file: PATH_TRANSLATED, which the server maps from the path info below its
// document root. Only files below that root are read, whatever links lie on the way.
std::string PageFile(const std::string& pathInfo) {
  std::string file = Env("PATH_TRANSLATED");
  if (file.size() <= pathInfo.size() ||
      file.compare(file.size() - pathInfo.size(), pathInfo.size(), pathInfo) != 0)
    return std::string();
  std::string root = file.substr(0, file.size() - pathInfo.size());
  if (root.empty()) root = "/";
  struct stat st;
  if (!IsBelow(file, root) || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return file;
}

int ServePage(const std::string& pathInfo, cart::CartContext* ctx) {
  std::string file = PageFile(pathInfo);
  size_t dot = pathInfo.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : pathInfo.substr(dot);
  if (ext != ".html" && ext != ".htm") {
    // Images and style sheets that a page names relative to its own URL live beside the
    // page under the document root.
    std::printf("Status: 302 Found\nLocation: %s\n\n", pathInfo.c_str());
    return 0;
  }
  std::string html;
  if (file.empty() || !ReadFile(file, &html)) return Fail("404 Not Found", "No store page " + pathInfo);
  ctx->pageDir = DirName(pathInfo) + "/";
  Respond(nullptr, cart::RewritePage(html, *ctx));
  return 0;
}

// Runs argv[0] in dir with standard output read to its end into output; the child keeps
// the request's environment and standard input, with SCRIPT_NAME and SCRIPT_FILENAME
// set for it (when given) and no path info. False when it cannot be started.
bool RunCapture(std::vector<std::string> argv, const std::string& dir, const std::string& scriptName,
                std::string* output) {
  int out[2];
  if (pipe(out) != 0) return false;
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (!scriptName.empty()) {
      setenv("SCRIPT_NAME", scriptName.c_str(), 1);
      setenv("SCRIPT_FILENAME", argv[0].c_str(), 1);
    }
    unsetenv("PATH_INFO");
    unsetenv("PATH_TRANSLATED");
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

// Runs the page generator (a program of the cart's own directory) as a CGI program with
// the request's environment and query; its HTML page is rewritten, anything else passed
// on as it came.
int RunUserProgram(const std::string& name, const cart::CartContext& ctx) {
  std::string dir = DirName(Env("SCRIPT_FILENAME"));
  std::string program = dir + "/" + name;
  struct stat st;
  if (dir.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      access(program.c_str(), X_OK) != 0)
    return Fail("404 Not Found", "No program " + name);
  std::string output;
  if (!RunCapture({program}, dir, ctx.cgiDir + "/" + name, &output))
    return Fail("500 Internal Server Error", "Cannot run " + name);

  size_t headerEnd = output.find("\n\n");
  size_t bodyStart = headerEnd + 2;
  size_t crlf = output.find("\r\n\r\n");
  if (crlf != std::string::npos && (headerEnd == std::string::npos || crlf < headerEnd)) {
    headerEnd = crlf;
    bodyStart = crlf + 4;
  }
  if (headerEnd == std::string::npos) return Fail("502 Bad Gateway", name + " gave no CGI header");
  std::string header = output.substr(0, headerEnd);
  std::string lower;
  for (char c : header) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("content-type: text/html") == std::string::npos) {
    std::fwrite(output.data(), 1, output.size(), stdout);
    return 0;
  }
  cart::CartContext page = ctx;
  page.pageDir = "/";
  std::printf("%s\n\n", header.c_str());
  std::string body = cart::RewritePage(std::string_view(output).substr(bodyStart), page);
  std::fwrite(body.data(), 1, body.size(), stdout);
  return 0;
}

/// The fields of a request: the query's (when it holds '=') and a posted form's.
struct Form {
  FormEntry entries[kMaxFormFields] = {};
  int count = 0;
  Form() {
    if (Env("QUERY_STRING").find('=') != std::string::npos)
      count = Listed(GetEncodedEntries(entries, kMaxFormFields));
    if (Env("REQUEST_METHOD") == "POST" && count < kMaxFormFields)
      count += Listed(GetFormEntries(entries + count, kMaxFormFields - count));
  }
  ~Form() { FreeFormEntries(entries, count); }
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;
  // The entries that a decoder's result leaves in the table: a full table when it was too small.
  static int Listed(int result) {
    return result == -2 || result == -4 ? kMaxFormFields : std::max(result, 0);
  }
  std::string Value(const char* name) {
    FormEntry* e = GetEntryPtr(entries, count, name);
    return e == nullptr || e->value == nullptr ? std::string() : std::string(e->value);
  }
};

int AnswerAction(const std::string& action, const std::string& target, const cart::CartContext& ctx) {
  std::string body = "<p>The cart received the action <strong>" + cart::HtmlEscape(action) + "</strong>";
  if (!target.empty()) body += " for <code>" + cart::HtmlEscape(target) + "</code>";
  body +=
      " (store " + cart::HtmlEscape(ctx.store) + ", session " + cart::HtmlEscape(ctx.session) + ").</p>\n";

  Form form;
  if (form.count > 0) {
    body += "<table>\n<tr><th>Field</th><th>Value</th></tr>\n";
    for (int i = 0; i < form.count; ++i) {
      const FormEntry& e = form.entries[i];
      if (e.name == nullptr) continue;
      body += "<tr><td>" + cart::HtmlEscape(e.name) + "</td><td>" +
              cart::HtmlEscape(e.value == nullptr ? "" : e.value) + "</td></tr>\n";
    }
    body += "</table>\n";
  }
  size_t dot = target.rfind('.');
  if (dot != std::string::npos && (target.substr(dot) == ".html" || target.substr(dot) == ".htm"))
    body += "<p><a href=\"" + cart::HtmlEscape(ctx.script + target + "?L+" + ctx.store + "+" + ctx.session) +
            "\">Back to the page</a></p>\n";
  Respond(nullptr, SimplePage("Cart: " + action, body));
  return 0;
}

// The search gateway: the gateway configuration named by the "configure" field (relative
// to the CGI directory, and only a ".wcf" file of the store's own directory tree) names the
// index; the "keywords" field holds the words.
int AnswerSearch(const cart::CartContext& ctx) {
  std::string dir = RealPath(DirName(Env("SCRIPT_FILENAME")));
  if (dir.empty()) return Fail("500 Internal Server Error", "The cart cannot find its directory");
  std::string storeRoot = DirName(dir);
  Form form;
  std::string configure = form.Value("configure");
  std::string wcf = configure.empty() || configure.front() == '/' ? std::string() : dir + "/" + configure;
  size_t n = wcf.size();
  std::string text;
  cart::GatewayConfig config;
  if (n < 4 || wcf.compare(n - 4, 4, ".wcf") != 0 || !IsBelow(wcf, storeRoot) || !ReadFile(wcf, &text) ||
      !cart::ReadGatewayConfig(text, &config))
    return Fail("404 Not Found", "No search configuration " + configure);
  std::string index = config.index.front() == '/' ? config.index : dir + "/" + config.index;
  if (!IsBelow(index, storeRoot)) return Fail("404 Not Found", "No search index for " + configure);

  std::string words = cart::SearchWords(form.Value("keywords"));
  int maxHits = std::atoi(form.Value("maxhits").c_str());
  if (maxHits <= 0 || maxHits > config.maxHits) maxHits = config.maxHits;
  std::vector<char> escaped(3 * configure.size() + 1);
  escape_url(configure.c_str(), escaped.data());
  std::string action = ctx.script + ctx.cgiDir + "/" + kGateway + "?configure=" + escaped.data();
  std::string body = "<form method=\"post\" action=\"" + cart::HtmlEscape(action) +
                     "\">\n<p><label>Words <input name=\"keywords\" value=\"" + cart::HtmlEscape(words) +
                     "\"></label> <button type=\"submit\">Search</button></p>\n</form>\n";
  if (!words.empty()) {
    std::string answer;
    const char* swish = std::getenv("SWISH_E");
    if (!RunCapture({swish != nullptr && *swish != '\0' ? swish : "swish-e", "-f", index, "-w", words, "-m",
                     std::to_string(maxHits)},
                    dir, std::string(), &answer))
      return Fail("500 Internal Server Error", "The search program cannot be started");
    std::string list;
    for (const cart::SearchHit& hit : cart::ParseHits(answer)) {
      std::string url =
          cart::FindLinkAction(hit.path) >= 0 ? cart::RewriteLink(hit.path, ctx) : cart::HitUrl(hit, config);
      if (url.empty()) continue;
      std::string title = hit.title.empty() ? url : hit.title;
      list += "<li><a href=\"" + cart::HtmlEscape(url) + "\">" + cart::HtmlEscape(title) + "</a></li>\n";
    }
    body += list.empty() ? "<p>No page holds " + cart::HtmlEscape(words) + ".</p>\n"
                         : "<ol>\n" + list + "</ol>\n";
  }
  Respond(nullptr, SimplePage("Search", body));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
    std::printf("%s\n", kVersion);
    return 0;
  }
  if (std::getenv("GATEWAY_INTERFACE") == nullptr) {
    std::printf("%s\nusage: %s -v, or run by a web server as a CGI program\n", kVersion,
                argc > 0 ? argv[0] : "");
    return 2;
  }

  cart::CartContext ctx;
  ctx.script = Env("SCRIPT_NAME");
  ctx.cgiDir = DirName(ctx.script);
  ctx.store = Env("TILLVANE_STORE");
  if (!cart::IsPlainWord(ctx.store)) ctx.store = "tvstore";
  ctx.affiliate = "none";

  std::string pathInfo = Env("PATH_INFO");
  std::string query = Env("QUERY_STRING");
  if (pathInfo.empty()) pathInfo = "/";
  if (!cart::IsCleanUrlPath(pathInfo)) return Fail("400 Bad Request", "Bad path " + pathInfo);

  std::string dirPrefix = ctx.cgiDir + "/";
  if (pathInfo.compare(0, dirPrefix.size(), dirPrefix) == 0) {
    std::string name = pathInfo.substr(dirPrefix.size());
    ctx.session = NewSession();
    if (name == kGateway) return AnswerSearch(ctx);
    for (const char* program : kUserPrograms)
      if (name == program) return RunUserProgram(name, ctx);
    return Fail("404 Not Found", "No program " + name);
  }

  std::vector<std::string> words;
  if (query.find('=') == std::string::npos) words = cart::QueryWords(query);
  std::string action, target;
  if (cart::SplitActionPath(pathInfo, &action, &target)) {
    cart::TakeQueryWords(words, 0, &ctx);
    if (ctx.session.empty()) ctx.session = NewSession();
    return AnswerAction(action, target, ctx);
  }
  cart::TakeQueryWords(words, 1, &ctx);
  if (ctx.session.empty()) ctx.session = NewSession();
  return ServePage(pathInfo, &ctx);
}
