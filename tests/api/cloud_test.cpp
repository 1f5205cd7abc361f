// The cloud backup over real HTTP against a small backup server on loopback, the local copies list, and the
// restore carried out at the next start.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/backup.h"
#include "core/cloud_archive.h"
#include "core/crypto.h"
#include "core/time_util.h"
#include "fixtures.h"
#include "harness.h"

using namespace pellory::testing;
namespace cloud = pellory::cloud;

namespace {

const std::string kBossPassword = "qelmo482";
// Used on both sides: the backup server gets it as an argument, configure() stores it in the
// program, and the key box tests derive the box key from it. A box opens only if all of them use
// the same token.
const std::string kToken = "tok-1234abcd";

// The test backup server (tests/api/backup_server.py), on a port of its own.
class BackupServer {
 public:
  // Starts the script as a child whose standard output is a pipe, and returns once the script has
  // printed its port on the first line. No test needs a fixed port or a wait for the server.
  BackupServer() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string script = std::string(PELLORY_SOURCE_DIR) + "/tests/api/backup_server.py";
      ::execlp("python3", "python3", script.c_str(), kToken.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed by now, so the loop also ends when the child exits without
    // printing. The empty line then makes std::stoi throw, and the suite stops instead of running
    // against port 0.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::stoi(line);
  }
  ~BackupServer() { stop(); }
  void stop() {
    // Makes a second call harmless, as when the destructor follows an explicit stop(). The check
    // matters because kill() with pid -1 signals every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port() const { return port_; }
  // Has no scheme and ends in a slash; the settings test expects the program to show it back in
  // exactly this form.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_) + "/"; }
  httplib::Result control(const std::string& path, const json& body = json::object()) const {
    httplib::Client c("127.0.0.1", port_);
    return c.Post(path, body.dump(), "application/json");
  }
  // `only` limits the mode to one kind of request, written as method and path start, such as "PUT
  // /backup/", so that an upload can fail while the key box still works. The mode lasts until the
  // next mode() or a reset.
  void mode(const std::string& m, const std::string& only = "", double delay = 0) const {
    control("/_mode", {{"mode", m}, {"only", only}, {"delay", delay}});
  }
  // The requests the server has logged since the last reset. Call it only while the server runs,
  // as the answer is used without a check.
  json received() const {
    httplib::Client c("127.0.0.1", port_);
    return json::parse(c.Get("/_log")->body);
  }
  // Gives an empty string for any failure, so "nothing stored under this path" and "no answer"
  // look alike to the caller.
  std::string get(const std::string& path) const {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get(path, {{"X-Token", kToken}});
    return r && r->status == 200 ? r->body : "";
  }
  // Writes through the control path, which needs no token, so a test can plant a box that the
  // configured program could not have made.
  void plant_keybox(const std::string& node, const std::string& box) const {
    httplib::Client c("127.0.0.1", port_);
    c.Put("/_keybox/" + node, box, "application/octet-stream");
  }
  // Stores an envelope as an upload would.
  void plant_backup(const std::string& node, const std::string& name, const std::string& envelope) const {
    httplib::Client c("127.0.0.1", port_);
    c.Put("/backup/" + node + "/" + name, {{"X-Token", kToken}}, envelope, "application/octet-stream");
  }

 private:
  int pid_ = -1;
  int port_ = 0;
};

// Packs address and token as one access code, without base64 padding and with a line break after
// the seventh character. Whoever reads it has to drop the white space and cope with the missing
// padding.
std::string access_code(const std::string& url, const std::string& token) {
  std::string b = cloud::base64(json{{"u", url}, {"t", token}}.dump());
  while (b.back() == '=') b.pop_back();
  return "KB1." + b.substr(0, 7) + "\n" + b.substr(7);
}

// A sealed backup whose database entry holds `db` as it is, under the machine's key in `data_dir`.
std::string sealed_backup(const fs::path& data_dir, const std::string& db) {
  // The archive is built in memory: the write callback receives this string as its client data and
  // appends each block to it.
  std::string tar;
  archive* a = archive_write_new();
  archive_write_set_format_pax(a);
  archive_write_add_filter_gzip(a);
  archive_write_open(
      a, &tar, nullptr,
      [](archive*, void* out, const void* b, size_t n) -> la_ssize_t {
        // The callback has to return the number of bytes it took; less than n would count as a
        // short write.
        static_cast<std::string*>(out)->append(static_cast<const char*>(b), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "db/korvane_store.db");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  // The size must be set before the header is written, because the tar header carries it ahead of
  // the data.
  archive_entry_set_size(e, static_cast<la_int64_t>(db.size()));
  archive_write_header(a, e);
  archive_write_data(a, db.data(), db.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  // Encrypted only after the archive is closed, since closing writes out the rest of the gzip
  // stream. With the machine's own key the envelope opens normally, so a refusal is about the
  // database inside and not about the decryption.
  return cloud::encrypt(cloud::get_key(data_dir), tar);
}

// Files that cannot take the database's place, made from the live database in `data_dir`, with the reason the
// refusal gives.
struct BadDatabase {
  // Names the case in failure messages.
  std::string what;
  std::string bytes;
  // The exact words inside the brackets of the refusal, so each case must be refused for its own
  // fault.
  std::string reason;
};
std::vector<BadDatabase> bad_databases(const fs::path& data_dir) {
  const fs::path work = temp_dir("bad-db");
  // Goes through the online copy because the program may be running: recent writes can still be in
  // the log, and a plain file copy would miss them.
  const fs::path copy = pellory::backup::online_copy(data_dir / "korvane_store.db", work / "copy.db");
  // Read before the table is dropped, since the truncated case needs the first half of a healthy
  // database.
  const std::string whole = read_file(copy);
  {
    // The inner scope closes the connection before the file is read again below, so the bytes
    // include the dropped table.
    SQLite::Database db(copy.string(), SQLite::OPEN_READWRITE);
    db.exec("DROP TABLE customer");
  }
  std::string random = pellory::crypto::random_bytes(64 * 1024);
  // Each entry gets one step further: random bytes have no SQLite header, the half file has the
  // header but lacks pages, and the last is a sound database without the customer table. All bytes
  // are in memory, so the work folder can go.
  std::vector<BadDatabase> out = {
      {"random bytes", random, "不是 SQLite 数据库"},
      {"truncated", whole.substr(0, whole.size() / 2), "文件已损坏"},
      {"no customer table", read_file(copy), "里面没有客户表"},
  };
  fs::remove_all(work);
  return out;
}

// A missing folder sets `ec` and counts as 0, so no caller has to create it first.
size_t folders_in(const fs::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) n += it->is_directory();
  return n;
}

size_t files_in(const fs::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Runs one program and one backup server for the whole suite. SetUp() clears what the backup
// server holds, sets the address and token again and removes the local cloud copies. The program's
// settings, its key file and its restore folder carry over, so a test that stages a restore has to
// clean up after itself.
class Cloud : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Started before the program, and deleted after it, so the program has a backup server
    // throughout its life.
    backups = new BackupServer();
    server = new Server();
    boss = server->login("admin", kBossPassword);
  }
  static void TearDownTestSuite() {
    delete server;
    delete backups;
  }
  void SetUp() override {
    // Clears the stored backups, the key box and the request log; uploads_received() counts from
    // here.
    backups->control("/_reset");
    configure();
    std::error_code ec;
    // Without this, envelopes kept by an earlier test's failed uploads would add to pending_local.
    fs::remove_all(server->data_dir() / "backup" / "cloud", ec);
  }
  static void configure() {
    ASSERT_EQ(server->post("/api/cloud", {{"url", backups->address()}, {"token", kToken}, {"on", 1}}, boss).status, 200);
  }
  // The upload is finished when the answer arrives, so the tests can check its outcome at once.
  static Answer upload() { return server->post("/api/cloud/backup", json::object(), boss); }
  static json state() { return server->get("/api/cloud", boss).body["data"]; }
  // Key box requests go to another path and are not counted. rfind(..., 0) == 0 tests whether the
  // path starts with the prefix.
  static size_t uploads_received() {
    size_t n = 0;
    for (const auto& r : backups->received())
      if (r["method"] == "PUT" && r["path"].get<std::string>().rfind("/backup/", 0) == 0) ++n;
    return n;
  }

  static BackupServer* backups;
  static Server* server;
  static std::string boss;
};
BackupServer* Cloud::backups = nullptr;
Server* Cloud::server = nullptr;
std::string Cloud::boss;

TEST_F(Cloud, SettingsTakeAnAccessCodeAndNeverShowTheToken) {
  // The code goes into the token field and its address must win over the "old:1" sent beside it.
  // The spaces around the token must go as well: otherwise the masked end would be "yz9 " and not
  // "xyz9".
  auto a = server->post("/api/cloud", {{"url", "old:1"}, {"token", access_code(backups->address(), " tok-xyz9 ")}}, boss);
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["message"], "已保存");
  json st = a.body["data"];
  EXPECT_EQ(st["url"], backups->address());
  EXPECT_EQ(st["token_masked"], "••••xyz9");
  EXPECT_EQ(st["has_token"], true);
  EXPECT_EQ(st["node"], "store");
  EXPECT_EQ(st["key_fp"].get<std::string>().size(), 8u);
  EXPECT_EQ(st["key_err"], "");
  EXPECT_EQ(st["crypto_ok"], true);
  // Searches the raw answer, so the token may not appear in any field, not only in the masked one.
  EXPECT_EQ(a.text.find("tok-xyz9"), std::string::npos);
  EXPECT_TRUE(fs::exists(server->data_dir() / "cloud.key")) << "showing the fingerprint makes the key";

  // An empty token field keeps the stored token; an empty url clears the address.
  st = server->post("/api/cloud", {{"url", ""}, {"token", ""}}, boss).body["data"];
  EXPECT_EQ(st["url"], "");
  EXPECT_EQ(st["token_masked"], "••••xyz9");
  // The first code cannot be decoded at all; the second decodes well but has an empty token, and
  // gets a message of its own.
  for (const auto& [token, detail] : std::vector<std::pair<std::string, std::string>>{
           {"KB1.%%%", "接入码认不出来——回服务器重新完整复制一次"},
           {"KB1." + cloud::base64(R"({"u":"h:1","t":""})"), "接入码里没有密钥，重新生成一个"}}) {
    auto r = server->post("/api/cloud", {{"token", token}}, boss);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["detail"], detail);
  }
  // An account other than the boss's can neither read the settings nor start an upload.
  std::string staff = server->login("cangku", "580274");
  EXPECT_EQ(server->get("/api/cloud", staff).status, 403);
  EXPECT_EQ(server->post("/api/cloud/backup", json::object(), staff).status, 403);
  configure();
}

TEST_F(Cloud, UploadListDownloadAndStage) {
  // Marks the live database with a name, so that the unpacked copy can be recognised as this
  // upload.
  ASSERT_EQ(server->call("PUT", "/api/system/settings", {{"key", "factory_name"}, {"value", "云上的店"}}, boss).status, 200);
  auto up = upload();
  ASSERT_EQ(up.status, 200) << up.text;
  const std::string name = up.body["data"]["name"];
  // The size is in whole kilobytes, rounded down by the integer division: 2047 bytes would show as
  // 1 KB.
  EXPECT_EQ(up.body["message"], "已上传 " + name + "（" + std::to_string(up.body["data"]["size"].get<long long>() / 1024) + " KB）");
  EXPECT_NE(up.body["data"]["last_ok"], "");
  EXPECT_EQ(up.body["data"]["last_err"], "");

  // Stays null when the server saw no such upload, which the ASSERT below turns into a clear
  // failure.
  json put;
  for (const auto& r : backups->received())
    if (r["method"] == "PUT" && r["path"] == "/backup/store/" + name) put = r;
  ASSERT_FALSE(put.is_null());
  EXPECT_EQ(put["token"], kToken);
  std::string stored = backups->get("/backup/store/" + name);
  // The hash sent with the upload has to match the bytes the server stored, which are the sealed
  // envelope and not the plain archive.
  EXPECT_EQ(put["sha256"], pellory::crypto::to_hex(pellory::crypto::sha256(stored)));
  EXPECT_EQ(stored.substr(0, 4), "KFB1");
  std::string box = backups->get("/keybox/store");
  EXPECT_EQ(box.size(), 76u) << "the key box is deposited after the upload";

  auto list = server->get("/api/cloud/list", boss);
  EXPECT_EQ(list.body["total"], 1);
  EXPECT_EQ(list.body["data"][0]["name"], name);
  auto test = server->post("/api/cloud/test", json::object(), boss);
  EXPECT_EQ(test.body["message"], "连上了，云端有 1 份备份，最近一份 " + list.body["data"][0]["mtime"].get<std::string>());

  // Without `apply` the backup is only unpacked and its path returned; replacing the database is
  // left to the user.
  auto plain = server->post("/api/cloud/restore", {{"name", name}}, boss);
  ASSERT_EQ(plain.status, 200) << plain.text;
  fs::path db = plain.body["data"]["path"].get<std::string>();
  EXPECT_EQ(plain.body["message"], "已解出到 " + db.string() + "。关掉程序后用它覆盖 korvane_store.db，再把同目录的 -wal / -shm 删掉，重新打开即可。");
  {
    SQLite::Database copy(db.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(copy.execAndGet("SELECT value FROM app_setting WHERE key = 'factory_name'").getString(), "云上的店");
  }
  // A name with a path in it is refused by its form, while a well-formed unknown name is looked up
  // and not found.
  for (const auto& [bad, detail] : std::vector<std::pair<std::string, std::string>>{
           {"../x", "备份名不合法"}, {"nope.kfb", "没有这份备份"}}) {
    auto r = server->post("/api/cloud/restore", {{"name", bad}, {"apply", true}}, boss);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["detail"], detail);
  }

  // Together with the plain restore above this makes four downloads, of which two folders may
  // remain.
  for (int i = 0; i < 3; ++i) {
    auto st = server->post("/api/cloud/restore", {{"name", name}, {"apply", true}}, boss);
    ASSERT_EQ(st.status, 200) << st.text;
    EXPECT_EQ(st.body["message"], "已安排恢复：关掉程序再重新打开，换库会在启动时自动完成。恢复前的库会自动留一份。");
    EXPECT_EQ(st.body["data"]["db"], (server->data_dir() / "restore" / "pending.db").string());
    // Waits past a full second so that no two runs share a time stamp. After the last run there is
    // nothing to keep apart.
    if (i < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(server->data_dir() / "restore")) folders += e.is_directory();
  EXPECT_EQ(folders, 2u);
  json note = json::parse(read_file(server->data_dir() / "restore" / "pending.json"));
  EXPECT_EQ(note["name"], name);
  // The staged files are removed by hand because this program is not restarted here. The next test
  // checks that no pending.db exists and would otherwise find this one.
  fs::remove(server->data_dir() / "restore" / "pending.db");
  fs::remove(server->data_dir() / "restore" / "pending.json");
}

TEST_F(Cloud, ABackupThatIsNoDatabaseIsNeitherStagedNorUnpacked) {
  const fs::path restore = server->data_dir() / "restore";
  fs::create_directories(restore);
  // Counted before the loop, because folders from earlier restores may still be there; only the
  // difference matters.
  const size_t folders = folders_in(restore);
  int n = 0;
  for (const auto& bad : bad_databases(server->data_dir())) {
    const std::string name = "korvane_bad_" + std::to_string(++n) + ".kfb";
    backups->plant_backup("store", name, sealed_backup(server->data_dir(), bad.bytes));
    // The database is checked both when staging and when only unpacking, and the refusal reads the
    // same.
    for (bool apply : {true, false}) {
      auto r = server->post("/api/cloud/restore", {{"name", name}, {"apply", apply}}, boss);
      expect_refused(r, 400, "这份备份打不开（" + bad.reason + "），没有换库", bad.what);
    }
    EXPECT_FALSE(fs::exists(restore / "pending.db")) << bad.what;
    EXPECT_FALSE(fs::exists(restore / "pending.json")) << bad.what;
    EXPECT_EQ(folders_in(restore), folders) << bad.what << ": a refused restore leaves no download folder";
  }
}

TEST_F(Cloud, FailedUploadsAreRecordedAndKeptLocally) {
  struct Case {
    std::string mode;
    std::string err;
  } cases[] = {
      {"wrong_hash", "服务器收到的和我发的不一样（sha256 不一致）"},
      {"401", "接入码不对"},
      {"500", "服务器磁盘满了"},
      {"nonjson", "服务器返回 200"},
  };
  size_t kept = 0;
  for (const auto& c : cases) {
    // Only the backup upload fails; the key box requests before and after it are answered as
    // usual.
    backups->mode(c.mode, "PUT /backup/");
    auto r = upload();
    EXPECT_EQ(r.status, 400) << c.mode;
    EXPECT_EQ(r.body["detail"], c.err) << c.mode;
    json st = state();
    std::string last = st["last_err"];
    // Skips the time stamp: five characters of date, a space, five of time and a space make 12.
    EXPECT_EQ(last.substr(12), c.err) << "stamped MM-DD HH:MM: " << last;
    // Every failure keeps one more envelope, so the four cases expect 1, 2, 3 and 4. The bound of
    // 5 is not reached here.
    EXPECT_EQ(st["pending_local"], std::min<size_t>(++kept, 5)) << c.mode;
    // Moves on to another second, so that the next kept envelope does not share a time stamp with
    // this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  // A slow answer within the read time-out still counts.
  backups->mode("slow", "PUT /backup/", 2);
  EXPECT_EQ(upload().status, 200);
  json st = state();
  EXPECT_EQ(st["last_err"], "");
  EXPECT_EQ(st["pending_local"], 0) << "a success deletes the kept envelopes";
  backups->mode("");
}

TEST_F(Cloud, AStoppedServerFailsTheUploadAndTheTest) {
  // Started only to obtain a port, then killed, so nothing listens there and the connection is
  // refused. The fixture's own server keeps running.
  BackupServer gone;
  const int port = gone.port();
  gone.stop();
  // No token is sent, so the stored one stays and the address is the only thing that changes.
  ASSERT_EQ(server->post("/api/cloud", {{"url", "127.0.0.1:" + std::to_string(port)}}, boss).status, 200);
  auto r = upload();
  EXPECT_EQ(r.status, 400);
  // The text depends on the connection error, so the test only asks that there is one.
  EXPECT_FALSE(r.body["detail"].get<std::string>().empty());
  EXPECT_EQ(server->post("/api/cloud/test", json::object(), boss).status, 400);
  EXPECT_EQ(server->get("/api/cloud/list", boss).status, 400);
  EXPECT_EQ(state()["pending_local"], 1);
}

TEST_F(Cloud, KeyBoxGuard) {
  // Another machine's box, opening with this token: nothing is sent and the error says what to do.
  const std::string other = pellory::crypto::random_bytes(32);
  // The box opens with the token in use but holds a different key. Uploading under this machine's
  // key would mix backups of two keys, so the check has to come before the upload.
  backups->plant_keybox("store", cloud::keybox_blob(cloud::keybox_key(kToken), other));
  auto r = upload();
  EXPECT_EQ(r.status, 400);
  const std::string guard = "云端托管的是另一把备份密钥：先删掉本机 cloud.key 再点「取回托管密钥」（或从旧电脑导出），再上传";
  EXPECT_EQ(r.body["detail"], guard);
  EXPECT_EQ(state()["last_err"].get<std::string>().substr(12), guard);
  EXPECT_EQ(uploads_received(), 0u);
  // The planted box must survive the refused upload, as it may be the only copy of the other
  // machine's key.
  EXPECT_EQ(cloud::open_keybox(backups->get("/keybox/store"), cloud::keybox_key(kToken)), other);

  // A box that does not open with this token is not replaced, but the backup goes up.
  const std::string foreign = cloud::keybox_blob(cloud::keybox_key("someone-else"), other);
  backups->plant_keybox("store", foreign);
  EXPECT_EQ(upload().status, 200);
  // The log was not reset since the first part, so this one upload also confirms that the refused
  // one sent nothing.
  EXPECT_EQ(uploads_received(), 1u);
  EXPECT_EQ(backups->get("/keybox/store"), foreign);

  // A server that keeps no key boxes: the upload still succeeds.
  backups->control("/_reset");
  backups->mode("403", "PUT /keybox/");
  EXPECT_EQ(upload().status, 200);
  EXPECT_EQ(backups->get("/keybox/store"), "");
  backups->mode("");
}

TEST_F(Cloud, KeyExportAndRestoreFromTheKeyBox) {
  // The upload also deposits the key box, which the restore further down depends on.
  ASSERT_EQ(upload().status, 200);
  auto key = server->get("/api/cloud/key", boss).body["data"];
  // A key of 32 bytes gives 44 characters in base64: eleven groups of three bytes, the last one
  // padded, with four characters each.
  EXPECT_EQ(key["key"].get<std::string>().size(), 44u);
  EXPECT_EQ(key["fp"], state()["key_fp"]);

  // While a key file exists nothing is fetched, so a working key cannot be replaced by mistake.
  auto refused = server->post("/api/cloud/key-restore", json::object(), boss);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["detail"],
            "这台机器已经有备份密钥了。为防覆盖错，请先在下面把现有密钥导出确认，确实要替换就删掉 data/cloud.key 再点一次");
  // The file is deleted under the running program, and the next call must notice: the key is
  // looked for on disk and not remembered from before.
  fs::remove(server->data_dir() / "cloud.key");
  auto back = server->post("/api/cloud/key-restore", json::object(), boss);
  ASSERT_EQ(back.status, 200) << back.text;
  EXPECT_EQ(back.body["message"], "密钥已取回。现在可以「测试连接」看云端的备份了");
  EXPECT_EQ(back.body["data"]["key_fp"], key["fp"]);
  // Compares the file itself with the exported text. Comparing fingerprints alone would not show
  // in what form the key was written.
  EXPECT_EQ(read_file(server->data_dir() / "cloud.key"), key["key"].get<std::string>());

  // The three failures that follow need a machine without a key, or the refusal tested above would
  // answer first. They are no box, a box of unknown form, and a proper box under another token.
  fs::remove(server->data_dir() / "cloud.key");
  backups->control("/_reset");
  auto none = server->post("/api/cloud/key-restore", json::object(), boss);
  EXPECT_EQ(none.body["detail"], "云端没有托管的密钥——先在还能开机的电脑上备份一次");
  backups->plant_keybox("store", "not a key box");
  EXPECT_EQ(server->post("/api/cloud/key-restore", json::object(), boss).body["detail"],
            "云端密钥包认不出来（服务器版本太旧？）");
  backups->plant_keybox("store", cloud::keybox_blob(cloud::keybox_key("other"), std::string(32, 'k')));
  EXPECT_EQ(server->post("/api/cloud/key-restore", json::object(), boss).body["detail"],
            "解不开：接入码和当时传密钥的不是同一把（服务器上换过客户？）");
  // Looks at the file and not at the settings, because showing the settings creates a key. None of
  // the failed attempts may leave one behind.
  EXPECT_FALSE(fs::exists(server->data_dir() / "cloud.key"));
}

TEST_F(Cloud, LocalCopiesListNamesOnly) {
  ASSERT_EQ(server->post("/api/system/backup", json::object(), boss).status, 200);
  auto list = server->get("/api/system/backups", boss);
  ASSERT_EQ(list.status, 200);
  // A set, because the number of copies depends on what ran before; only the kinds that occur
  // matter.
  std::set<std::string> kinds;
  for (const auto& c : list.body["data"]) {
    kinds.insert(c["kind"].get<std::string>());
    EXPECT_EQ(c["name"].get<std::string>().rfind("korvane_factory_", 0), 0u);
    // The list gives bare names, without the folder they are stored in.
    EXPECT_EQ(c["name"].get<std::string>().find('/'), std::string::npos);
    EXPECT_GT(c["size"].get<long long>(), 0);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"auto", "manual"})) << "the start-up backup and the boss's own";
  auto staff = server->login("cangku", "580274");
  EXPECT_EQ(server->get("/api/system/backups", staff).body["detail"], "仅老板可备份");
}

// Restores need a restart, so each test runs its own program on its own data folder.
class Restore : public ::testing::Test {
 protected:
  // A member and not a shared object: each test gets a fresh backup server, with no key box or
  // backup from another test.
  BackupServer backups;
  static std::string factory_name(Server& s, const std::string& token) {
    return s.get("/api/system/settings", token).body["data"]["factory_name"];
  }
  // Configures the cloud, uploads the database as it is and returns the backup's name.
  std::string upload_now(Server& s, const std::string& token) {
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
    // failure the test goes on and fails again where the name is used.
    EXPECT_EQ(s.post("/api/cloud", {{"url", backups.address()}, {"token", kToken}, {"on", 1}}, token).status, 200);
    auto up = s.post("/api/cloud/backup", json::object(), token);
    EXPECT_EQ(up.status, 200) << up.text;
    return up.body["data"]["name"];
  }
};

TEST_F(Restore, StagedBackupReplacesTheDatabaseAtTheNextStart) {
  fs::path dir = temp_dir("restore");
  {
    // The inner scope ends this program before the second one opens the same folder; the staged
    // file is only taken up at a start.
    Server s({}, {"--silent"}, dir);
    auto boss = s.login("admin", kBossPassword);
    // Uploaded before the name is changed, so the backup holds the default name and the restored
    // database can be told from the live one.
    std::string name = upload_now(s, boss);
    ASSERT_EQ(s.call("PUT", "/api/system/settings", {{"key", "factory_name"}, {"value", "改过的店"}}, boss).status, 200);
    ASSERT_EQ(s.post("/api/cloud/restore", {{"name", name}, {"apply", true}}, boss).status, 200);
    EXPECT_EQ(factory_name(s, boss), "改过的店") << "nothing changes while the program runs";
  }
  Server s({}, {"--silent"}, dir);
  auto boss = s.login("admin", kBossPassword);
  EXPECT_EQ(factory_name(s, boss), "我的水站");
  EXPECT_NE(s.output().find("  已按计划恢复：korvane_"), std::string::npos) << s.output();
  // Both staging files must be gone, or every later start would restore the same backup again.
  EXPECT_FALSE(fs::exists(dir / "restore" / "pending.db"));
  EXPECT_FALSE(fs::exists(dir / "restore" / "pending.json"));
}

TEST_F(Restore, OldDatabaseWithALiveLogKeepsEveryCommittedWrite) {
  fs::path dir = temp_dir("restore-wal");
  // Enough small commits to leave plenty in the write-ahead log when the program is killed.
  const int kWrites = 300;
  int committed = 0;
  {
    Server s({}, {"--silent"}, dir);
    auto boss = s.login("admin", kBossPassword);
    std::string name = upload_now(s, boss);
    ASSERT_EQ(s.post("/api/cloud/restore", {{"name", name}, {"apply", true}}, boss).status, 200);
    // Written after the restore was staged, so these rows exist only in the old database. They
    // have to be absent from the restored one and present in the copy put aside.
    for (int i = 0; i < kWrites; ++i) {
      auto r = s.call("PUT", "/api/system/settings", {{"key", "w" + std::to_string(i)}, {"value", "x"}}, boss);
      // Holds one more than the index of the last write the program confirmed; the row count
      // further down shows whether any before it is missing.
      if (r.status == 200) committed = i + 1;
    }
    ASSERT_TRUE(fs::exists(dir / "korvane_store.db-wal"));
    ::kill(s.pid(), SIGKILL);
    // A killed process cannot close its database, so SQLite has no chance to fold the log into the
    // main file and delete it.
    ASSERT_TRUE(fs::exists(dir / "korvane_store.db-wal")) << "the killed program leaves its log";
  }
  ASSERT_EQ(committed, kWrites);
  Server s({}, {"--silent"}, dir);
  auto boss = s.login("admin", kBossPassword);
  auto all = s.get("/api/system/settings", boss).body["data"];
  // If the old log were left beside the new file under the same name, SQLite could apply its pages
  // to the wrong database.
  EXPECT_FALSE(all.contains("w0")) << "the old log was not replayed into the restored file";

  fs::path before;
  // The extension test leaves out companions such as a "-wal" file, whose extension is ".db-wal".
  for (const auto& e : fs::directory_iterator(dir / "restore"))
    if (e.path().filename().string().rfind("_恢复前_", 0) == 0 && e.path().extension() == ".db") before = e.path();
  ASSERT_FALSE(before.empty());
  SQLite::Database old(before.string(), SQLite::OPEN_READONLY);
  // All 300 rows must be visible in the copy put aside, which shows that the log's contents went
  // with the old database and were not dropped with the log.
  EXPECT_EQ(old.execAndGet("SELECT COUNT(*) FROM app_setting WHERE key LIKE 'w%'").getInt(), kWrites);
  EXPECT_EQ(old.execAndGet("PRAGMA integrity_check").getString(), "ok");
  SQLite::Database now((dir / "korvane_store.db").string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(now.execAndGet("PRAGMA integrity_check").getString(), "ok");
}

TEST_F(Restore, AStagedFileThatIsNoDatabaseNeverReplacesTheDatabase) {
  fs::path dir = temp_dir("restore-bad");
  std::vector<BadDatabase> cases;
  {
    Server s({}, {"--silent"}, dir);
    auto boss = s.login("admin", kBossPassword);
    ASSERT_EQ(s.call("PUT", "/api/system/settings", {{"key", "factory_name"}, {"value", "老库的店"}}, boss).status, 200);
    // Made from this folder's own database while the program runs; the bytes stay in memory and
    // are used after it has ended.
    cases = bad_databases(dir);
  }
  fs::create_directories(dir / "restore");
  for (const auto& bad : cases) {
    // Written straight into the restore folder, because the HTTP restore refuses such files before
    // staging them. The temporary stream closes at the end of the statement, so the file is
    // complete before the program starts.
    std::ofstream(dir / "restore" / "pending.db", std::ios::binary) << bad.bytes;
    std::ofstream(dir / "restore" / "pending.json") << R"({"name":"korvane_bad.kfb","at":"2026-10-31 14:05"})";
    // Every case starts the program again on the same folder, so the live database has to survive
    // all the refusals in a row.
    Server s({}, {"--silent"}, dir);
    auto boss = s.login("admin", kBossPassword);
    EXPECT_EQ(factory_name(s, boss), "老库的店") << bad.what;

    // The sentence, printed where the start shows its restore message, names the file the staging was moved to.
    const std::string head = "待恢复的库打不开（" + bad.reason + "），没有换库，已挪到 ";
    const std::string out = s.output();
    const size_t at = out.find("  " + head);
    ASSERT_NE(at, std::string::npos) << bad.what << "\n" << out;
    // Starts after the two spaces of indent and stops before the line break: with `at` 10 and the
    // break at 50 it takes 38 characters, from 12 to 49.
    const std::string sentence = out.substr(at + 2, out.find('\n', at) - at - 2);
    // What follows the fixed beginning is the full path of the moved file.
    const fs::path moved = sentence.substr(head.size());
    EXPECT_EQ(moved.parent_path(), dir / "restore") << sentence;
    EXPECT_EQ(moved.filename().string().rfind("pending.bad-", 0), 0u) << sentence;
    // The rejected file is moved and not changed, so it can still be examined.
    EXPECT_EQ(read_file(moved), bad.bytes) << bad.what;
    // The log line must hold the same sentence up to its line break. The log grows over the cases,
    // but reason and path tell their sentences apart.
    EXPECT_NE(read_file(dir / "logs" / "app.log").find(" ERROR [korvane_factory] " + sentence + "\n"), std::string::npos)
        << bad.what;
    EXPECT_FALSE(fs::exists(dir / "restore" / "pending.db")) << bad.what;
    EXPECT_FALSE(fs::exists(dir / "restore" / "pending.json")) << bad.what;
  }
  size_t pre_restore = 0;
  // Adds 1 for each name that starts with the prefix given to databases put aside before a
  // restore.
  for (const auto& e : fs::directory_iterator(dir / "restore")) pre_restore += e.path().filename().string().rfind("_恢复前_", 0) == 0;
  EXPECT_EQ(pre_restore, 0u) << "the database was never moved";
}

// A start-up backup in the same second as an earlier copy: the earlier copy is planted under every name the start
// could take, so that the start meets one whenever it runs.
TEST(LocalCopies, AStartInTheSameSecondAsAnEarlierCopyKeepsBoth) {
  fs::path dir = temp_dir("same-second");
  { Server first({}, {"--silent"}, dir); }
  const fs::path autos = dir / "backup" / "auto";
  std::vector<std::string> names;              // every name a start in the next 25 seconds would take
  std::map<std::string, std::string> planted;  // name → text, beside the first start's own copy
  // Taken after the first start has ended, so the second start can only fall on this second or a
  // later one.
  const auto now = std::chrono::system_clock::now();
  for (int i = 0; i < 25; ++i) {
    const std::string stamp = pellory::time_util::local_format(now + std::chrono::seconds(i), "%Y%m%d_%H%M%S");
    names.push_back("korvane_factory_" + stamp);
    // The first start's own copy may carry the first of these names. It is left as it is and still
    // makes the second start step aside.
    if (!fs::exists(autos / (names.back() + ".db"))) planted[names.back()] = "copy of " + stamp;
  }
  for (const auto& [name, text] : planted) std::ofstream(autos / (name + ".db"), std::ios::binary) << text;
  Server s({}, {"--silent"}, dir);
  // The names cover the current second and the 24 after it. A start that took longer could have
  // found a free name, and the checks below would prove nothing.
  ASSERT_LT(std::chrono::system_clock::now() - now, std::chrono::seconds(24)) << "the start outran the planted names";

  for (const auto& [name, text] : planted) EXPECT_EQ(read_file(autos / (name + ".db")), text) << name << " was overwritten";
  std::vector<std::string> seconds_copies;
  // Goes through all the names, including one taken by the first start's copy, as the second start
  // may have met either kind.
  for (const auto& name : names)
    if (fs::exists(autos / (name + "_2.db"))) seconds_copies.push_back(name + "_2.db");
  ASSERT_EQ(seconds_copies.size(), 1u) << "the start-up backup took a name of its own";
  SQLite::Database copy((autos / seconds_copies[0]).string(), SQLite::OPEN_READONLY);
  // The copy under the new name must be a whole database and not one of the short planted texts.
  EXPECT_EQ(copy.execAndGet("PRAGMA quick_check").getString(), "ok");

  auto boss = s.login("admin", kBossPassword);
  auto list = s.get("/api/system/backups", boss).body["data"];
  // The list has to accept the name with the suffix too; a pattern for the plain time stamp alone
  // would hide this copy.
  ASSERT_FALSE(find(list, "name", seconds_copies[0]).is_null()) << list.dump();

  // Two of the boss's backups in one second keep two files; the second is named like the start's.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The declarators run from left to right, so `a` is finished before `b` is sent.
    auto a = s.post("/api/system/backup", json::object(), boss), b = s.post("/api/system/backup", json::object(), boss);
    ASSERT_EQ(a.status, 200) << a.text;
    ASSERT_EQ(b.status, 200) << b.text;
    const fs::path fa = a.body["data"]["file"].get<std::string>(), fb = b.body["data"]["file"].get<std::string>();
    // In the same second the second name is the first one plus a suffix, so it starts with the
    // whole first stem. Otherwise the pair says nothing and another is made.
    if (fb.stem().string().substr(0, fa.stem().string().size()) != fa.stem().string()) continue;  // a second apart
    EXPECT_EQ(fb.filename().string(), fa.stem().string() + "_2.db");
    EXPECT_TRUE(fs::exists(fa));
    EXPECT_TRUE(fs::exists(fb));
    // One pair in the same second is enough; leaving the loop without one ends in the failure
    // below.
    return;
  }
  FAIL() << "no two backups fell in one second";
}

}  // namespace
