// The spine over real HTTP: fixed routes, static files, envelopes, CORS, and the launcher's start-up rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.h"

using namespace pellory::testing;

// One server lives for the whole suite, so files that one test puts in the data folder are still
// there for the next. Tests therefore use file and folder names of their own; a second attempt to
// create the same link would throw.
class Spine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new Server(); }
  static void TearDownTestSuite() { delete server; }
  static Server* server;
};
Server* Spine::server = nullptr;

TEST_F(Spine, HealthAndRedirects) {
  auto h = server->get("/api/health");
  EXPECT_EQ(h.status, 200);
  // The body is compared as raw text, which pins the key order and the version too: a version bump
  // has to change this line.
  EXPECT_EQ(h.text, R"({"code":200,"app":"Pellory","version":"0.3.11"})");

  struct Case { std::string path, location; };
  // The last case shows that a query string must survive the redirect unchanged, because Location
  // is compared as a whole.
  for (const auto& c : std::vector<Case>{{"/", "/web/index.html"},
                                         {"/link", "/web/link.html"},
                                         {"/link.html?t=abc&x=1", "/web/link.html?t=abc&x=1"}}) {
    auto a = server->get(c.path);
    EXPECT_EQ(a.status, 307) << c.path;
    EXPECT_EQ(a.header("Location"), c.location) << c.path;
  }
}

TEST_F(Spine, StaticWebRevalidates) {
  auto first = server->get("/web/index.html");
  ASSERT_EQ(first.status, 200);
  EXPECT_NE(first.text.find("<title>Pellory</title>"), std::string::npos);
  EXPECT_EQ(first.header("Cache-Control"), "no-cache, must-revalidate");
  std::string etag = first.header("ETag");
  // An empty tag would make the conditional request below prove nothing, so the test stops here.
  ASSERT_FALSE(etag.empty());
  EXPECT_FALSE(first.header("Last-Modified").empty());

  // Sending the tag back must give 304, and that answer has to repeat the caching rule.
  auto again = server->call("GET", "/web/index.html", nullptr, "", {{"If-None-Match", etag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.header("Cache-Control"), "no-cache, must-revalidate");

  auto folder = server->get("/web/");
  EXPECT_EQ(folder.status, 200);
  EXPECT_EQ(folder.text, first.text);
}

// Content that lies beside the two folders must never come back, however the path is written: the source
// folder's CMakeLists.txt beside web/, and a file of the data folder beside shop/ (also through a link).
TEST_F(Spine, NothingOutsideStaticFolders) {
  const fs::path data = server->data_dir();
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // first request.
  std::ofstream(data / "shop" / "photo.txt") << "shop";
  std::ofstream(data / "private.txt") << "private-8d1f";
  // The link leads from shop back up to its parent, so shop/up/private.txt names the private file
  // without any dots in the path.
  fs::create_directory_symlink(data, data / "shop" / "up");
  // This control shows that the mount really serves this folder; otherwise the refusals below
  // could come from a wrong mount.
  EXPECT_EQ(server->get("/shopfiles/photo.txt").text, "shop");

  // {f} stands for the file name. The forms mix plain, once-encoded and twice-encoded dots and
  // slashes, backslashes, a NUL and overlong UTF-8 dots. For example, %252e decodes once to %2e
  // and a second time to a dot.
  const std::string escapes[] = {
      "../{f}",           "%2e%2e/{f}",          "%2E%2E/{f}",           "..%2f{f}",
      "%2e%2e%2f{f}",     "%252e%252e/{f}",      "%252e%252e%252f{f}",   "..%5c{f}",
      "..\\{f}",          "./../{f}",            "x/../../{f}",          "%2e%2e/%2e%2e/{f}",
      "..%00/{f}",        "%c0%ae%c0%ae/{f}",    "/../{f}",              "..;/{f}",
  };
  struct Target {
    std::string mount, file, never;
  };
  for (const auto& t : {Target{"/web/", "CMakeLists.txt", "cmake_minimum_required"},
                        Target{"/shopfiles/", "private.txt", "private-8d1f"}}) {
    for (std::string path : escapes) {
      // For the first form and the first target this builds /web/../CMakeLists.txt; 3 is the
      // length of {f}.
      path = t.mount + path.replace(path.find("{f}"), 3, t.file);
      auto a = server->get(path);
      // Different forms may be refused with different codes, so any 4xx passes, while a server
      // error or a redirect fails.
      EXPECT_GE(a.status, 400) << path;
      EXPECT_LT(a.status, 500) << path;
      EXPECT_EQ(a.text.find(t.never), std::string::npos) << path;
    }
  }
  auto link = server->get("/shopfiles/up/private.txt");
  EXPECT_EQ(link.status, 404);
  EXPECT_EQ(link.text.find("private-8d1f"), std::string::npos);
  EXPECT_EQ(server->get("/web/missing.js").status, 404);
}

// A folder's page is checked where it lies: an index.html that links out of the folder is not served.
TEST_F(Spine, FolderPageStaysInsideTheFolder) {
  const fs::path data = server->data_dir();
  std::ofstream(data / "album-secret.txt") << "album-secret-51c7";
  fs::create_directory(data / "shop" / "album");
  fs::create_symlink(data / "album-secret.txt", data / "shop" / "album" / "index.html");
  // Both spellings are tried, since the folder's page could be looked up on a separate path when
  // the final slash is missing.
  for (const char* path : {"/shopfiles/album/", "/shopfiles/album"}) {
    auto page = server->get(path);
    EXPECT_EQ(page.status, 404) << path;
    EXPECT_EQ(page.text.find("album-secret-51c7"), std::string::npos) << path;
  }
}

TEST_F(Spine, ErrorEnvelopes) {
  auto nothing = server->get("/api/no-such-thing");
  EXPECT_EQ(nothing.status, 404);
  EXPECT_EQ(nothing.text, R"({"detail":"Not Found"})");

  auto wrong_method = server->call("DELETE", "/api/health");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.body["detail"], "Method Not Allowed");
  EXPECT_EQ(wrong_method.header("Allow"), "GET, HEAD");

  // A chunked body announces no length. The route takes GET and HEAD, yet this POST gets 411
  // rather than 405, so the length check comes before the method check.
  auto chunked = server->call("POST", "/api/health", nullptr, "", {{"Transfer-Encoding", "chunked"}});
  EXPECT_EQ(chunked.status, 411);
  EXPECT_EQ(chunked.text, R"({"detail":"请求内容需要给出长度"})");
}

TEST_F(Spine, CrossOrigin) {
  auto pre = server->call("OPTIONS", "/api/auth/login", nullptr, "",
                          {{"Origin", "http://192.168.1.9:5173"},
                           {"Access-Control-Request-Method", "POST"},
                           {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(pre.header("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  // The allowed headers must match the list the preflight asked for.
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "authorization,content-type");

  auto simple = server->call("GET", "/api/health", nullptr, "", {{"Origin", "http://x"}});
  EXPECT_EQ(simple.header("Access-Control-Allow-Origin"), "*");
}
