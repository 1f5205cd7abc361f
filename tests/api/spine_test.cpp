// The spine over real HTTP: fixed routes, static files, envelopes, CORS, and the launcher's start-up rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.h"

using namespace pellory::testing;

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
  EXPECT_EQ(h.text, R"({"code":200,"app":"Pellory","version":"0.3.11"})");

  struct Case { std::string path, location; };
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
  ASSERT_FALSE(etag.empty());
  EXPECT_FALSE(first.header("Last-Modified").empty());

  auto again = server->call("GET", "/web/index.html", nullptr, "", {{"If-None-Match", etag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.header("Cache-Control"), "no-cache, must-revalidate");

  auto folder = server->get("/web/");
  EXPECT_EQ(folder.status, 200);
  EXPECT_EQ(folder.text, first.text);
}

TEST_F(Spine, NothingOutsideStaticFolders) {
  std::ofstream(server->data_dir() / "shop" / "photo.txt") << "shop";
  EXPECT_EQ(server->get("/shopfiles/photo.txt").text, "shop");
  for (const char* path : {"/web/../CMakeLists.txt", "/web/%2e%2e/CMakeLists.txt", "/shopfiles/../secret.key",
                           "/shopfiles/%2e%2e/secret.key", "/web/..%5cCMakeLists.txt", "/web/missing.js"}) {
    auto a = server->get(path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.text.find("shop") == std::string::npos, true);
  }
}

// A folder's page is checked where it lies: an index.html that links out of the folder is not served.
TEST_F(Spine, FolderPageStaysInsideTheFolder) {
  const fs::path data = server->data_dir();
  std::ofstream(data / "album-secret.txt") << "album-secret-51c7";
  fs::create_directory(data / "shop" / "album");
  fs::create_symlink(data / "album-secret.txt", data / "shop" / "album" / "index.html");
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

  auto chunked = server->call("POST", "/api/health", nullptr, "",
                              {{"Transfer-Encoding", "chunked"}});
  EXPECT_GE(chunked.status, 400);
  EXPECT_LT(chunked.status, 500);
}

TEST_F(Spine, CrossOrigin) {
  auto pre = server->call("OPTIONS", "/api/auth/login", nullptr, "",
                          {{"Origin", "http://192.168.1.9:5173"},
                           {"Access-Control-Request-Method", "POST"},
                           {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(pre.header("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "authorization,content-type");

  auto simple = server->call("GET", "/api/health", nullptr, "", {{"Origin", "http://x"}});
  EXPECT_EQ(simple.header("Access-Control-Allow-Origin"), "*");
}
