// Local copies, the backup key, the envelope and key box, the archive and its unpacking, the cloud service's pure
// rules, and the start-up restore swap.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/backup.h"
#include "core/cloud_archive.h"
#include "core/cloud_backup.h"
#include "core/crypto.h"
#include "core/restore_boot.h"
#include "core/time_util.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace pellory;

namespace {

// The random suffix keeps parallel or repeated runs apart. The generator is shared and unlocked,
// so call this from the test's main thread, as the key race test does before it starts its
// threads. Tests remove the folder on their last line; a failed ASSERT returns earlier and leaves
// it behind.
fs::path temp(const std::string& tag) {
  static std::mt19937_64 rng{std::random_device{}()};
  auto dir = fs::temp_directory_path() / ("pellory-cloud-" + tag + "-" + std::to_string(rng()));
  fs::create_directories(dir);
  return dir;
}

// A file that cannot be opened reads as an empty string, so check for existence separately where
// the difference matters.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces an existing file. The stream is a temporary that closes at the end of the statement, so
// the bytes and the modification time are set before the caller goes on.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Lists folders as well as files, relative to root. Sorting is needed because directory iteration
// has no defined order.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A database the restore takes: it holds the customer table.
void make_db(const fs::path& file, int rows) {
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // Closing the last connection folds the log back into the main file, so the file alone holds the
  // rows once this function returns and can be moved or packed by itself.
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("CREATE TABLE customer (id INTEGER PRIMARY KEY)");
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  for (int i = 0; i < rows; ++i) db.exec("INSERT INTO t (v) VALUES ('row" + std::to_string(i) + "')");
}

// Opened without OPEN_CREATE, so a missing file throws instead of counting as zero rows.
int count_rows(const fs::path& file) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  return db.execAndGet("SELECT COUNT(*) FROM t").getInt();
}

// Builds a moment in the machine's own time zone; tm counts years from 1900 and months from 0, so
// October 2026 is stored as 126 and 9. The -1 lets mktime work out daylight saving for that date,
// where a set 0 or 1 could shift the result by an hour.
std::chrono::system_clock::time_point at_local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// ---- local copies ----

TEST(LocalBackup, CopyIncludesTheLogAndLeavesNoPartialFile) {
  // live stays open and never checkpoints by itself, so the inserted row exists just in the -wal
  // file. A copy of the main file alone would miss it, and the size check proves that the log
  // really holds something before the backup runs.
  auto dir = temp("copy");
  SQLite::Database live((dir / "live.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  live.exec("PRAGMA journal_mode=WAL");
  live.exec("PRAGMA wal_autocheckpoint=0");
  live.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  live.exec("INSERT INTO t (v) VALUES ('still in the log')");
  ASSERT_GT(fs::file_size(dir / "live.db-wal"), 0u);

  // A partial copy older than an hour was left by a crash; a younger one may be another copy under way.
  const fs::path stale = dir / "backup" / "auto" / "korvane_factory_20200101_000000.db.part";
  const fs::path young = dir / "backup" / "auto" / "korvane_factory_20200101_000001.db.1a2b3c4d.part";
  write_file(stale, "left by a crash");
  write_file(young, "being written");
  // 61 and 59 minutes lie just on either side of the one-hour limit. The times are set after the
  // files are written, because writing would reset them.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(61));
  fs::last_write_time(young, fs::file_time_type::clock::now() - std::chrono::minutes(59));
  auto made = backup::backup_now(dir / "live.db", dir / "backup");
  ASSERT_TRUE(made);
  // The stale partial file is gone, the young one is untouched, and the new copy has left no
  // partial file of its own. The young file comes first because the list is sorted and its name is
  // dated 2020.
  EXPECT_EQ(listing(dir / "backup" / "auto"),
            (std::vector<std::string>{young.filename().string(), made->filename().string()}));
  EXPECT_EQ(count_rows(*made), 1);

  // A copy that fails (the source is not a database) leaves neither a named copy nor a partial file.
  write_file(dir / "junk.db", std::string(4096, 'x'));
  // Tried once before the target folder exists and once after, so a failure is covered whether or
  // not the folder was there. The folder is created in between because is_empty needs it to exist.
  EXPECT_THROW(backup::online_copy(dir / "junk.db", dir / "out" / "korvane_factory_x.db"), std::exception);
  fs::create_directories(dir / "out");
  EXPECT_THROW(backup::online_copy(dir / "junk.db", dir / "out" / "korvane_factory_x.db"), std::exception);
  EXPECT_TRUE(fs::is_empty(dir / "out"));

  // An unwritable folder: no result and no exception.
  EXPECT_FALSE(backup::backup_now(dir / "live.db", dir / "junk.db"));
  fs::remove_all(dir);
}

TEST(LocalBackup, PruningKeepsTheNewest30ByNameAndNothingElse) {
  auto dir = temp("prune");
  // Makes 31 files numbered 10 to 40, one more than the 30 that are kept. Numbers above 31 are not
  // real days, which does no harm as the order comes from the name.
  for (int i = 10; i < 41; ++i) write_file(dir / ("korvane_factory_202601" + std::to_string(i) + "_030000.db"), "x");
  // Neither of these two files may count as a copy. The partial file has the lowest date in the
  // folder, so if it counted, it would be among the first to go and the result would no longer be
  // 1 with the file of the 10th removed.
  write_file(dir / "korvane_store.db", "x");
  write_file(dir / "korvane_factory_20260101_030000.db.part", "x");
  EXPECT_EQ(backup::prune_by_name(dir, backup::kPrefix, backup::KEEP), 1);
  EXPECT_FALSE(fs::exists(dir / "korvane_factory_20260110_030000.db"));
  EXPECT_TRUE(fs::exists(dir / "korvane_factory_20260111_030000.db"));
  EXPECT_TRUE(fs::exists(dir / "korvane_store.db"));

  // Copies of one second count up after it: "_2" is newer than none, "_10" newer than "_2".
  for (const char* n : {"_2", "_10"}) write_file(dir / ("korvane_factory_20260111_030000" + std::string(n) + ".db"), "x");
  // 30 files plus the two new ones make 32, so two go: the one without a suffix, then "_2". Plain
  // text order would put "_10" before "_2" and delete the wrong one, so the suffix has to be
  // compared as a number.
  EXPECT_EQ(backup::prune_by_name(dir, backup::kPrefix, backup::KEEP), 2);
  EXPECT_FALSE(fs::exists(dir / "korvane_factory_20260111_030000.db"));
  EXPECT_FALSE(fs::exists(dir / "korvane_factory_20260111_030000_2.db"));
  EXPECT_TRUE(fs::exists(dir / "korvane_factory_20260111_030000_10.db"));
  fs::remove_all(dir);
}

TEST(LocalBackup, NextRunIsTheNextThreeOClock) {
  // The result is strictly later than the given time: one second before three gives the same day,
  // exactly three gives the next day. The last two cases carry over the end of a month and of a
  // year, the last one also with a minute other than zero.
  EXPECT_EQ(backup::next_daily(at_local(2026, 10, 31, 2, 59, 59), 3, 0), at_local(2026, 10, 31, 3, 0, 0));
  EXPECT_EQ(backup::next_daily(at_local(2026, 10, 31, 3, 0, 0), 3, 0), at_local(2026, 11, 1, 3, 0, 0));
  EXPECT_EQ(backup::next_daily(at_local(2026, 12, 31, 23, 0, 0), 3, 5), at_local(2027, 1, 1, 3, 5, 0));
}

// ---- key, envelope, key box ----

TEST(CloudKey, FileIsStrictBase64Of32BytesAndNeverReplaced) {
  auto dir = temp("key");
  // The first call makes the key and its file. 32 bytes fill ten groups of three and leave two
  // bytes over, so base64 gives 11 × 4 = 44 characters ending in a single "=".
  std::string key = cloud::get_key(dir);
  std::string text = read_file(dir / "cloud.key");
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(fs::status(dir / "cloud.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(cloud::get_key(dir), key);

  // White space around the key is accepted, as an editor or a copy by hand may add it.
  write_file(dir / "cloud.key", "  " + text + "\r\n");
  EXPECT_EQ(cloud::get_key(dir), key);

  // Keys of 31 and 33 bytes also encode to 44 characters, so checking the text length is not
  // enough and the decoded size must be checked. The others lack the padding, hold a character
  // outside the alphabet, or are empty.
  for (const std::string& bad : {cloud::base64(std::string(31, 'k')), cloud::base64(std::string(33, 'k')),
                                 text.substr(0, 43), text.substr(0, 42) + "!=", std::string()}) {
    write_file(dir / "cloud.key", bad);
    // The message must name the file, and the bad content must survive: writing a new key over it
    // would lose whatever could still be recovered from the old one.
    try {
      cloud::key_fingerprint(dir);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const cloud::CloudError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("密钥文件读不出来：" + (dir / "cloud.key").string() + "（内容不是有效的 32 字节密钥）", 0), 0u);
    }
    EXPECT_EQ(read_file(dir / "cloud.key"), bad) << "the file stays as it was";
  }
  fs::remove_all(dir);
}

TEST(CloudKey, ThreadsMakingTheKeyAtOnceGetTheSameOne) {
  // One round may pass by luck without the threads overlapping, so the race is repeated, each time
  // in a new folder where no key exists yet.
  for (int round = 0; round < 20; ++round) {
    auto dir = temp("key-race");
    std::atomic<bool> go{false};
    std::vector<std::string> keys(4);
    std::vector<std::thread> threads;
    // The threads spin on go, so they reach get_key close together instead of one after the other
    // as they are created. Each writes its own element of a vector that is already full size, so
    // the results need no lock.
    for (size_t i = 0; i < keys.size(); ++i)
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        keys[i] = cloud::get_key(dir);
      });
    go = true;
    for (auto& t : threads) t.join();
    for (const auto& k : keys) EXPECT_EQ(k, keys[0]) << "round " << round;
    // The returned key must also be the one on disk. If a thread returned its own key after
    // another had won, backups made with it could not be opened after a restart.
    EXPECT_EQ(read_file(dir / "cloud.key"), cloud::base64(keys[0]));
    EXPECT_EQ(listing(dir), std::vector<std::string>{"cloud.key"}) << "no temporary file stays";
    fs::remove_all(dir);
  }
}

TEST(CloudKey, FingerprintIsOverTheRawBytes) {
  // SHA-256 of 32 zero bytes begins 66687aad.
  EXPECT_EQ(cloud::fingerprint(std::string(32, '\0')), "66687aad");
  auto dir = temp("fp");
  // The file holds base64 text and a newline, yet must give the same fingerprint as the raw bytes
  // above, so the text is decoded before it is hashed.
  write_file(dir / "cloud.key", cloud::base64(std::string(32, '\0')) + "\n");
  EXPECT_EQ(cloud::key_fingerprint(dir), "66687aad");
  fs::remove_all(dir);
}

TEST(CloudEnvelope, RoundTripsAndAnyChangedByteFails) {
  const std::string key = crypto::random_bytes(32);
  const std::string plain = "archive bytes \x01\x02 with more text";
  std::string env = cloud::encrypt(key, plain);
  // The envelope adds 32 bytes: 4 for the mark, 12 for the nonce compared below, and 16 more.
  ASSERT_EQ(env.size(), plain.size() + 32);
  EXPECT_EQ(env.substr(0, 4), "KFB1");
  EXPECT_EQ(cloud::decrypt(key, env), plain);
  EXPECT_NE(cloud::encrypt(key, plain).substr(4, 12), env.substr(4, 12)) << "a fresh nonce each time";

  // Starts behind the mark, whose damage gives a message of its own and is checked further down.
  // Flipping one bit in each remaining byte shows that nonce, content and the trailing bytes are
  // all covered by the check.
  for (size_t i = 4; i < env.size(); ++i) {
    std::string bent = env;
    bent[i] ^= 0x01;
    EXPECT_THROW(cloud::decrypt(key, bent), cloud::CloudError) << "byte " << i;
  }
  EXPECT_THROW(cloud::decrypt(crypto::random_bytes(32), env), cloud::CloudError) << "another machine's key";
  // A different last digit, the key box's mark and a text shorter than the mark must all be
  // refused with the same message, before any decryption error can arise.
  for (std::string bad : {std::string("KFB2") + env.substr(4), std::string("KFK1") + env.substr(4), std::string("KF")}) {
    try {
      cloud::decrypt(key, bad);
      ADD_FAILURE();
    } catch (const cloud::CloudError& e) {
      EXPECT_STREQ(e.what(), "这不是本系统的加密备份包");
    }
  }
}

TEST(CloudKeyBox, OpensWithTheTrimmedTokenOnly) {
  // The box holds the backup key, locked with a key derived from the token; white space around the
  // token does not count. Unlike decrypt, open_keybox reports a wrong token, a changed byte or a
  // wrong mark with an empty result instead of an exception.
  const std::string key = crypto::random_bytes(32);
  std::string box = cloud::keybox_blob(cloud::keybox_key("  tok-123 "), key);
  ASSERT_EQ(box.size(), 76u);
  EXPECT_EQ(box.substr(0, 4), "KFK1");
  EXPECT_EQ(cloud::open_keybox(box, cloud::keybox_key("tok-123")), key);
  EXPECT_FALSE(cloud::open_keybox(box, cloud::keybox_key("tok-124")));
  std::string bent = box;
  bent[40] ^= 1;
  EXPECT_FALSE(cloud::open_keybox(bent, cloud::keybox_key("tok-123")));
  EXPECT_FALSE(cloud::open_keybox("KFB1" + box.substr(4), cloud::keybox_key("tok-123")));
}

// ---- the archive ----

struct Entry {
  std::string name;
  unsigned type = AE_IFREG;
  std::string data;
  std::string link;      // symlink target or hard link name
  bool hardlink = false;
};

std::string tar_of(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax(a);
  archive_write_add_filter_gzip(a);
  // libarchive hands over the compressed bytes in pieces, and the callback appends them to out
  // through the client pointer. Returning n tells it that the whole piece was taken. The lambda
  // captures nothing, which is what lets it convert to a C function pointer.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* c, const void* b, size_t n) -> la_ssize_t {
        static_cast<std::string*>(c)->append(static_cast<const char*>(b), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* x = archive_entry_new();
    archive_entry_set_pathname(x, e.name.c_str());
    archive_entry_set_filetype(x, e.type);
    archive_entry_set_perm(x, 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(x, e.link.c_str());
    if (e.hardlink) archive_entry_set_hardlink(x, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(x, 0x0101);
    // The size has to be set before the header is written. Links, folders and devices have no
    // content, so theirs is 0 and the data call below is skipped.
    archive_entry_set_size(x, e.type == AE_IFREG && !e.hardlink ? e.data.size() : 0);
    archive_write_header(a, x);
    if (!e.data.empty() && !e.hardlink) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(x);
  }
  // Closing writes the end of the archive and flushes the gzip stream into out, so out is
  // incomplete until then.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

TEST(CloudUnpack, RefusesSuspiciousEntriesBeforeWritingAnything) {
  const std::string deep = std::string(120, 'a') + "/../../../../x";  // too long for the plain header: a pax path
  const std::vector<std::pair<std::string, Entry>> cases = {
      {"parent", {"../x", AE_IFREG, "evil"}},
      {"absolute", {"/x", AE_IFREG, "evil"}},
      {"inner parent", {"a/../../x", AE_IFREG, "evil"}},
      {"backslash parent", {"a\\..\\..\\x", AE_IFREG, "evil"}},
      {"drive relative", {"C:x", AE_IFREG, "evil"}},
      {"drive absolute", {"C:/x", AE_IFREG, "evil"}},
      {"symlink", {"shop/link", AE_IFLNK, "", "/etc/passwd"}},
      {"hard link", {"shop/hard", AE_IFREG, "", "/etc/passwd", true}},
      {"device", {"shop/dev", AE_IFCHR, ""}},
      {"pax path record", {deep, AE_IFREG, "evil"}},
  };
  for (const auto& [what, bad] : cases) {
    auto root = temp("unpack");
    // The target lies four levels below root, so that an entry climbing out still lands inside
    // root, where the listing finds it. The long path, for example, goes up four times from its
    // own first folder and would end at restore/x.
    const fs::path folder = root / "restore" / "a" / "b" / "20261031_030000";
    fs::create_directories(folder);
    // The bad entry comes last, behind a good database and a folder. Code that unpacked while
    // reading would already have written those two, and the listing would show them; so the whole
    // archive must be checked first.
    std::string tar = tar_of({{"db/korvane_store.db", AE_IFREG, "good"}, {"shop/", AE_IFDIR, ""}, bad});
    try {
      cloud::unpack(tar, folder);
      ADD_FAILURE() << what << " was unpacked";
    } catch (const cloud::CloudError& e) {
      EXPECT_STREQ(e.what(), "压缩包里有可疑路径，拒绝解压") << what;
    }
    EXPECT_EQ(listing(root), (std::vector<std::string>{"restore", "restore/a", "restore/a/b", "restore/a/b/20261031_030000"}))
        << what;
    fs::remove_all(root);
  }
}

TEST(CloudUnpack, NeedsADatabaseFile) {
  auto root = temp("nodb");
  try {
    cloud::unpack(tar_of({{"shop/", AE_IFDIR, ""}, {"shop/a.jpg", AE_IFREG, "jpg"}}), root);
    ADD_FAILURE();
  } catch (const cloud::CloudError& e) {
    EXPECT_STREQ(e.what(), "压缩包里没有数据库文件");
  }
  fs::remove_all(root);
}

TEST(CloudArchive, OurArchiveReadsBackInGnuTarAndPythonAndOurselves) {
  auto dir = temp("pack");
  make_db(dir / "korvane_store.db", 3);
  // The name outside ASCII has to survive packing, both outside readers and our own unpacking.
  write_file(dir / "shop" / "门头.jpg", "jpeg");
  write_file(dir / "shop" / "b" / "p1.png", "png");
  write_file(dir / "shop" / "a.txt", "a");
  // A link inside the shop folder must not be followed or packed, or the archive would carry a
  // file from elsewhere on the machine.
  fs::create_symlink("/etc/passwd", dir / "shop" / "z-link");

  // Compares the set of snapshot folders before and after instead of expecting none, since another
  // run may have left some in the shared temp folder.
  auto pack_folders = [] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().rfind("kf_pack_", 0) == 0) out.insert(e.path().filename().string());
    return out;
  };
  const auto pack_folders_before = pack_folders();
  auto packed = cloud::pack(dir / "korvane_store.db", dir);
  // Compared as text, so the order of the keys counts too. The time is taken from the result
  // itself, as it cannot be known beforehand.
  EXPECT_EQ(packed.meta.dump(), R"({"app":"korvane","node":"store","db":"korvane_store.db","at":")" +
                                    packed.meta["at"].get<std::string>() + R"(","version":1,"has_shop":true})");
  // The order is part of the check: database first, then the shop sorted by name with each folder
  // before its content, and meta.json last. a.txt was written after the others, so the order
  // cannot come from creation. The Chinese name sorts behind the ASCII ones because its UTF-8
  // bytes are higher.
  const std::vector<std::string> names = {"db/korvane_store.db", "shop/", "shop/a.txt", "shop/b/", "shop/b/p1.png",
                                          "shop/门头.jpg", "meta.json"};
  write_file(dir / "out.tgz", packed.archive);
  ASSERT_EQ(packed.archive.substr(0, 2), "\x1f\x8b");

  // Returns what the command prints. pclose waits for it and gives its exit status, so a missing
  // tool or an unreadable archive fails here. Paths go into the command unquoted and must hold no
  // spaces.
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(f), 0) << cmd;
    return out;
  };
  std::string expected;
  for (const auto& n : names) expected += n + "\n";
  EXPECT_EQ(run("tar -tzf " + (dir / "out.tgz").string() + " 2>/dev/null"), expected);
  // Python's tarfile drops the slash from folder names, so the script adds it back and one
  // expected list serves both readers.
  std::string py = run("python3 -c \"import tarfile,sys; t=tarfile.open(sys.argv[1]); "
                       "print(t.format==tarfile.PAX_FORMAT); [print(m.name + ('/' if m.isdir() else '')) for m in t]\" " +
                       (dir / "out.tgz").string());
  EXPECT_EQ(py, "True\n" + expected);

  const fs::path into = dir / "restore" / "x";
  fs::create_directories(into);
  fs::path db = cloud::unpack(packed.archive, into);
  EXPECT_EQ(db, into / "db" / "korvane_store.db");
  EXPECT_EQ(count_rows(db), 3);
  EXPECT_EQ(read_file(into / "shop" / "门头.jpg"), "jpeg");
  EXPECT_FALSE(fs::exists(into / "shop" / "z-link"));
  EXPECT_EQ(pack_folders(), pack_folders_before) << "the snapshot folder is removed";
  fs::remove_all(dir);
}

// ---- the cloud service's rules ----

TEST(CloudRules, AddressTokenAndMask) {
  EXPECT_EQ(cloud::base_url("10.0.0.5:9000/"), "http://10.0.0.5:9000");
  EXPECT_EQ(cloud::base_url("https://b.example/"), "https://b.example");
  // Eight characters show their last four; six, counted after trimming, show none, as four visible
  // ones would give most of a short token away.
  EXPECT_EQ(cloud::mask("abcd1234"), "••••1234");
  EXPECT_EQ(cloud::mask(" abc123 "), "••••••");

  // An access code split across lines without its "=" padding.
  std::string code = cloud::base64(R"({"u":"127.0.0.1:9/","t":" tok-9 "})");
  while (code.back() == '=') code.pop_back();
  // The break and the indent fall in the middle of the code, as when it is copied from a wrapped
  // message. The token comes back trimmed, while the address is returned as written, with its
  // slash. A plain token has no address at all.
  auto a = cloud::read_token_field("KB1." + code.substr(0, 10) + "\n  " + code.substr(10));
  EXPECT_EQ(a.token, "tok-9");
  EXPECT_EQ(a.url, "127.0.0.1:9/");
  EXPECT_EQ(cloud::read_token_field("  plain ").token, "plain");
  EXPECT_FALSE(cloud::read_token_field("plain").url);

  // The first is not base64 and the second decodes to a JSON array instead of an object; both
  // count as unrecognizable. The third reads well but its token is blank after trimming, which has
  // its own message.
  for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
           {"KB1.@@@", "接入码认不出来——回服务器重新完整复制一次"},
           {"KB1." + cloud::base64("[1]"), "接入码认不出来——回服务器重新完整复制一次"},
           {"KB1." + cloud::base64(R"({"u":"x","t":"  "})"), "接入码里没有密钥，重新生成一个"}}) {
    try {
      cloud::read_token_field(field);
      ADD_FAILURE() << field;
    } catch (const cloud::CloudError& e) {
      EXPECT_EQ(e.what(), text) << field;
    }
  }
}

TEST(CloudRules, CatchUpIsOwedOnlyAfterTheDaysUploadTime) {
  // At two o'clock the 31st's upload is not yet due, so the success on the 30th is enough. By ten
  // past three it is due and that success is too old. In the third case the 30th's upload was
  // missed altogether, so it is owed even before the next one. An empty or unreadable time counts
  // as no success.
  EXPECT_FALSE(cloud::catchup_due("2026-10-30 03:06:00", at_local(2026, 10, 31, 2, 0, 0)));
  EXPECT_TRUE(cloud::catchup_due("2026-10-30 03:06:00", at_local(2026, 10, 31, 3, 10, 0)));
  EXPECT_TRUE(cloud::catchup_due("2026-10-29 23:00:00", at_local(2026, 10, 31, 2, 0, 0)));
  EXPECT_FALSE(cloud::catchup_due("2026-10-31 03:05:00", at_local(2026, 10, 31, 3, 10, 0)));
  EXPECT_TRUE(cloud::catchup_due("", at_local(2026, 10, 31, 3, 10, 0)));
  EXPECT_TRUE(cloud::catchup_due("gestern", at_local(2026, 10, 31, 3, 10, 0)));
}

TEST(CloudRules, AlertLine) {
  auto dir = temp("alert");
  cloud::Place p{dir, dir / "korvane_store.db"};
  const auto now = at_local(2026, 10, 31, 12, 0, 0);
  cloud::Settings s;
  s.on = true;
  s.url = "h:1";
  s.token = "t";
  // One character over the limit: the error is cut to 60 and the X becomes "…".
  const std::string err61 = std::string(60, 'e') + "X";
  // Days are whole spans of 24 hours up to noon on the 31st: 11:00 on the 29th is 49 hours ago and
  // gives 2 days, 13:00 is 47 hours ago and stays silent even with an error. No success and no
  // error is silent too, as for a service just switched on.
  struct Case {
    std::string last_ok, last_err, alert;
  } cases[] = {
      {"", "", ""},
      {"", "10-31 03:05 连不上", "云备份一次都没成功过：10-31 03:05 连不上"},
      {"", err61, "云备份一次都没成功过：" + std::string(60, 'e') + "…"},
      {"2026-10-29 11:00:00", "坏了", "云备份已 2 天没成功：坏了"},
      {"2026-10-29 11:00:00", "", "云备份已 2 天没传（电脑这几天没开？），在「设置 › 云端备份」点一次『立即备份』"},
      {"2026-10-29 13:00:00", "坏了", ""},
      {"昨天", "", "云备份最近一次成功的记录读不出来，进设置页点一次『测试连接』"},
  };
  for (const auto& c : cases) {
    s.last_ok = c.last_ok;
    s.last_err = c.last_err;
    EXPECT_EQ(cloud::alert_text(p, s, now), c.alert) << c.last_ok << " / " << c.last_err;
  }
  // With a success two hours ago no other alert applies, so the count of waiting files shows.
  // Switching the service off silences it although the files are still there.
  write_file(dir / "backup" / "cloud" / "korvane_20261030_030500.kfb", "x");
  write_file(dir / "backup" / "cloud" / "korvane_20261031_030500.kfb", "x");
  s.last_ok = "2026-10-31 10:00:00";
  EXPECT_EQ(cloud::alert_text(p, s, now), "本机还有 2 份备份没传上去");
  s.on = false;
  EXPECT_EQ(cloud::alert_text(p, s, now), "");
  fs::remove_all(dir);
}

// ---- the start-up swap ----

TEST(RestoreBoot, SwapsTheStagedDatabaseIn) {
  auto dir = temp("swap");
  const fs::path db = dir / "korvane_store.db";
  EXPECT_EQ(restore_boot::apply_pending(dir, db), "") << "nothing staged";
  write_file(dir / "restore" / "pending.json", R"({"name":"x.kfb","at":"2026-10-31 14:05"})");
  EXPECT_EQ(restore_boot::apply_pending(dir, db), "") << "a note without a database changes nothing";
  EXPECT_TRUE(fs::exists(dir / "restore" / "pending.json"));

  // No database yet, a stray log beside its name: the staged file becomes the database, the log goes.
  make_db(dir / "restore" / "pending.db", 2);
  // SQLite pairs a log with a database by name alone, so one left beside the old name would be
  // taken for the log of the newly swapped-in file.
  write_file(dir / "korvane_store.db-wal", "stale");
  EXPECT_EQ(restore_boot::apply_pending(dir, db),
            "已按计划恢复：x.kfb（2026-10-31 14:05）。这台机器原来没有库，直接用恢复出来的这份。");
  EXPECT_FALSE(fs::exists(dir / "korvane_store.db-wal"));
  EXPECT_EQ(count_rows(db), 2);
  EXPECT_FALSE(fs::exists(dir / "restore" / "pending.json"));
  EXPECT_EQ(restore_boot::apply_pending(dir, db), "") << "the second start finds nothing";

  // Over an existing database, without a note.
  make_db(dir / "restore" / "pending.db", 5);
  std::string msg = restore_boot::apply_pending(dir, db);
  const std::string head = "已按计划恢复：云端备份（时间未记录）。恢复前的库留在 " + (dir / "restore").string() + "/_恢复前_";
  // An ASSERT, because the path is cut out of this message below and the positions mean nothing if
  // it reads differently.
  ASSERT_EQ(msg.rfind(head, 0), 0u) << msg;
  EXPECT_NE(msg.find(".db。请核对客户欠款和库存，确认无误后可以把那份旧库删掉。"), std::string::npos);
  EXPECT_EQ(count_rows(db), 5);
  // Cuts from the restore folder up to and including ".db"; the 3 is the length of that ending.
  // Opening the result proves that the message names a real file holding the 2 rows from before
  // the swap.
  fs::path before = msg.substr(msg.find((dir / "restore").string()), msg.find(".db。") + 3 - msg.find((dir / "restore").string()));
  EXPECT_EQ(count_rows(before), 2);
  fs::remove_all(dir);
}

TEST(RestoreBoot, RestoresInOneSecondKeepEveryPreRestoreCopy) {
  auto dir = temp("twice");
  const fs::path db = dir / "korvane_store.db";
  make_db(db, 1);
  // Copies already named for the next seconds: both swaps meet one, whenever they run.
  std::map<fs::path, std::string> planted;
  const auto now = std::chrono::system_clock::now();
  // Plants names for this second and the next four, so a swap finds its name taken whichever of
  // these seconds it runs in.
  for (int i = 0; i < 5; ++i) {
    const std::string stamp = time_util::local_format(now + std::chrono::seconds(i), "%Y%m%d_%H%M%S");
    planted[dir / "restore" / ("_恢复前_" + stamp + ".db")] = "copy of " + stamp;
  }
  for (const auto& [file, text] : planted) write_file(file, text);
  // The first swap sets aside the database with 1 row, the second the one with 2 rows that the
  // first brought in, and the one with 3 rows stays live.
  for (int rows : {2, 3}) {
    make_db(dir / "restore" / "pending.db", rows);
    restore_boot::apply_pending(dir, db);
  }
  // Past the planted seconds a swap would find its name free and the checks below would prove
  // nothing.
  ASSERT_LT(std::chrono::system_clock::now() - now, std::chrono::seconds(4));
  EXPECT_EQ(count_rows(db), 3);
  for (const auto& [file, text] : planted) EXPECT_EQ(read_file(file), text) << file << " was overwritten";
  // The list is finished before count_rows opens the copies, so files SQLite may put beside an
  // open database cannot get into it. Two entries also mean that the staged file has gone.
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(dir / "restore"))
    if (!planted.count(e.path())) copies.push_back(e.path());
  std::vector<int> kept;
  for (const auto& c : copies) kept.push_back(count_rows(c));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<int>{1, 2})) << "each swap kept the database it replaced";
  fs::remove_all(dir);
}

TEST(RestoreBoot, AFailedSwapLeavesTheOldDatabaseAndTheStagedFiles) {
  // The database on another file system than the restore folder: no rename can move it there.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  auto dir = temp("fail");
  // Reuses the random folder name, so parallel runs stay apart on this file system too.
  const fs::path db_dir = fs::path("/dev/shm") / dir.filename();
  const fs::path db = db_dir / "korvane_store.db";
  fs::create_directories(db_dir);
  make_db(db, 1);
  fs::create_directories(dir / "restore");
  make_db(dir / "restore" / "pending.db", 4);
  try {
    restore_boot::apply_pending(dir, db);
    ADD_FAILURE();
  } catch (const restore_boot::RestoreError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("恢复没做成：老库文件被占用（", 0), 0u) << e.what();
  }
  // The old database still opens with its own single row, and the staged one is still in place, so
  // the failure has lost neither.
  EXPECT_EQ(count_rows(db), 1);
  EXPECT_TRUE(fs::exists(dir / "restore" / "pending.db"));
  fs::remove_all(dir);
  // Lies outside dir, so it needs its own removal; what stays in /dev/shm takes up memory.
  fs::remove_all(db_dir);
}

}  // namespace
