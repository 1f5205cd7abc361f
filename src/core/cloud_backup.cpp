/*
 * Sends a sealed backup to the server every night from a background thread, brings backups back,
 * and words the warning on the dashboard. The cloud_ rows of app_setting link these parts:
 * upload_once records its last success or failure there, and catchup_due and alert_text judge by
 * those records. An upload first compares the key box on the server with the local key, then
 * packs, encrypts and sends, and renews the box only after the backup has arrived. A restore does
 * not touch the live database: stage_restore leaves pending.db and pending.json for the next
 * start.
 */
#include "core/cloud_backup.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "core/backup.h"
#include "core/config.h"
#include "core/crypto.h"
#include "core/db/db.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/restore_boot.h"
#include "core/text.h"
#include "core/time_util.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pellory::cloud {

namespace {

using Clock = std::chrono::system_clock;

// Seconds to wait for an answer: the long one for whole backups, the short one for key boxes and
// listings.
constexpr int kLongRead = 180;
constexpr int kShortRead = 30;

using text::trim;

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
  // The lead byte gives a character's length, so with n = 1 the text "云a" is cut after three
  // bytes. Text that ends in the middle of a character can push i past the end, hence the min.
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

size_t chars(const std::string& s) { return text::char_count(s); }

std::string local(Clock::time_point t, const char* fmt) { return time_util::local_format(t, fmt); }

// A date-time as stored by a success ("2026-10-31 03:05:12"), or nothing.
std::optional<Clock::time_point> parse_time(const std::string& text) {
  // Only s starts at zero, as only the seconds may be missing: "2026-10-31 03:05" fills the six
  // fields required and counts as 03:05:00.
  int y, mo, d, h, mi, s = 0;
  char sep;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &used) < 6)
    return std::nullopt;
  if ((sep != ' ' && sep != 'T') || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 ||
      mi < 0 || s < 0)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  // mktime turns impossible dates into real ones: 2026-02-30 becomes 2 March, so the day no longer
  // matches and the text is refused.
  std::tm copy = tm;
  std::time_t t = std::mktime(&copy);
  if (t == -1 || copy.tm_mday != d) return std::nullopt;  // 02-30 and the like
  return Clock::from_time_t(t);
}

// Callers have to look at sent before status, since the status means something only when an answer
// came back.
http_client::Answer call(const Settings& s, const std::string& method, const std::string& path,
                         std::string body, int read_timeout) {
  http_client::Call c;
  c.method = method;
  c.url = base_url(s.url) + path;
  c.headers = {{"X-Token", s.token}, {"Content-Type", "application/octet-stream"}};
  c.body = std::move(body);
  c.connect_timeout_s = 10;
  c.read_timeout_s = read_timeout;
  return http_client::send(c);
}

std::optional<json> json_of(const http_client::Answer& a) {
  // Compares the beginning only, so a charset after the type does no harm. The parser is told not
  // to throw; broken JSON comes back as discarded.
  if (a.content_type.rfind("application/json", 0) != 0) return std::nullopt;
  json j = json::parse(a.body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Lets a server flag be a boolean or a number as well as a string; null, lists and objects count
// as false. The key is tested first because [] on a const object requires it to exist.
bool truthy(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return false;
  const json& v = j[key];
  return v.is_boolean() ? v.get<bool>() : v.is_number() ? v.get<double>() != 0 : v.is_string() && !v.empty();
}

// The server's "error" text, else "服务器返回 {status}"; the client's own failure when nothing came back.
std::string failure_of(const http_client::Answer& a) {
  if (!a.sent) return a.error.empty() ? "连不上服务器" : a.error;
  // j is a copy of its own, so [] may add a null for a missing "error", which is_string then turns
  // down.
  if (auto j = json_of(a); j && j->is_object() && (*j)["error"].is_string() && !(*j)["error"].get<std::string>().empty())
    return (*j)["error"].get<std::string>();
  return "服务器返回 " + std::to_string(a.status);
}

// A success clears the last error, but a failure leaves the last success standing: alert_text
// counts the days since then.
void mark(bool ok, const std::string& text) {
  if (ok) write_settings({{"cloud_last_ok", text}, {"cloud_last_err", ""}});
  else write_settings({{"cloud_last_err", first_chars(text, 400)}});
}

// Puts the time in front of the reason, since the error row has no time of its own.
void record_failure(const std::string& error) {
  mark(false, local(Clock::now(), "%m-%d %H:%M") + " " + error);
  log::get()->warn("云备份上传失败：" + error);
}

fs::path cloud_dir(const Place& p) { return p.data_dir / "backup" / "cloud"; }

// A folder that does not exist yet gives an empty list rather than an exception.
std::vector<fs::path> envelopes(const Place& p) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cloud_dir(p), ec))
    if (e.is_regular_file(ec) && e.path().extension() == ".kfb") out.push_back(e.path());
  return out;
}

// Keeps an envelope that could not be sent, then deletes the oldest so that at most KEEP_LOCAL
// remain.
void keep_envelope(const Place& p, const std::string& name, const std::string& envelope) {
  std::error_code ec;
  fs::create_directories(cloud_dir(p), ec);
  {
    std::ofstream out(cloud_dir(p) / name, std::ios::binary | std::ios::trunc);
    out.write(envelope.data(), static_cast<std::streamsize>(envelope.size()));
  }
  // The times are read once, before sorting, so the order cannot shift during the sort. Equal
  // times fall back to the path.
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (const auto& f : envelopes(p)) files.emplace_back(fs::last_write_time(f, ec), f);
  std::sort(files.begin(), files.end());
  // Adding on the left avoids an unsigned subtraction, which would wrap round when there are fewer
  // files than the limit.
  for (size_t i = 0; i + KEEP_LOCAL < files.size(); ++i) fs::remove(files[i].second, ec);
}

// What the key box on the server says about this machine's key, before an upload replaces it.
enum class BoxCheck { Deposit, OtherKey, Keep };
// Deposit means the box is missing or holds this very key, so writing it loses nothing. OtherKey
// is returned only when the box opened and held a different key, and it stops the upload. Keep
// covers every doubtful case: the backup still goes up, the box stays as it is, and reason says
// why.
BoxCheck check_server_box(const Settings& s, const std::string& node, const std::string& key, std::string& reason) {
  auto a = call(s, "GET", "/keybox/" + node, "", kShortRead);
  if (a.sent && a.status == 404) return BoxCheck::Deposit;
  if (!a.sent || a.status != 200) {
    reason = failure_of(a);
    return BoxCheck::Keep;
  }
  if (a.body.substr(0, kKeyBoxMagic.size()) != kKeyBoxMagic) {
    reason = "云端密钥包认不出来（服务器版本太旧？）";
    return BoxCheck::Keep;
  }
  auto theirs = open_keybox(a.body, keybox_key(s.token));
  if (!theirs) {
    reason = "解不开：接入码和当时传密钥的不是同一把（服务器上换过客户？）";
    return BoxCheck::Keep;
  }
  return *theirs == key ? BoxCheck::Deposit : BoxCheck::OtherKey;
}

}  // namespace

Place Place::current() {
  const auto& cfg = config::get();
  return {cfg.data_dir, cfg.db_file};
}

Settings read_settings() {
  std::map<std::string, std::string> v;
  db::Session s = db::Session::reader();
  // The underscore is a wildcard in LIKE, so it is escaped to match only itself.
  auto q = s.prepare("SELECT key, value FROM app_setting WHERE key LIKE 'cloud\\_%' ESCAPE '\\'");
  while (q.executeStep()) v[q.getColumn(0).getString()] = q.isColumnNull(1) ? "" : q.getColumn(1).getString();
  Settings out;
  // Looking up a row that is missing creates an empty string, so absent settings read as off or
  // blank.
  const std::string on = v["cloud_on"];
  out.on = on == "1" || on == "True" || on == "true";
  out.url = trim(v["cloud_url"]);
  out.token = trim(v["cloud_token"]);
  out.node = trim(v["cloud_node"]);
  out.last_ok = v["cloud_last_ok"];
  out.last_err = v["cloud_last_err"];
  return out;
}

// Inserts or updates each pair and commits once at the end. Names without the cloud_ prefix are
// passed over, so this cannot change another setting of the program.
void write_settings(const std::map<std::string, std::string>& values) {
  db::Session s = db::Session::writer();
  auto q = s.prepare("INSERT INTO app_setting (key, value) VALUES (?, ?) "
                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  for (const auto& [k, v] : values) {
    if (k.rfind("cloud_", 0) != 0) continue;
    q.bind(1, k);
    q.bind(2, v);
    q.exec();
    // SQLite refuses new values on a statement that has run until it is reset.
    q.reset();
  }
  s.commit();
}

// Callers append paths that begin with a slash, so one at the end is taken off. A blank address
// does not come back blank, which is why upload_once tests for that beforehand.
std::string base_url(const std::string& url) {
  std::string u = trim(url);
  if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) u = "http://" + u;
  if (!u.empty() && u.back() == '/') u.pop_back();
  return u;
}

std::string node_of(const Settings& s, const Place& p) { return s.node.empty() ? node_name(p.db_file) : s.node; }

std::string mask(const std::string& token) {
  const std::string t = trim(token);
  const size_t n = chars(t);
  std::string out;
  // Short tokens are hidden completely, as four visible characters would give most of them away. A
  // token of 6 characters shows six bullets; one of 10 shows six bullets and its last four
  // characters.
  const size_t bullets = n <= 6 ? n : n - 4;
  for (size_t i = 0; i < bullets; ++i) out += "\u2022";
  if (n > 6) {
    // The byte position where the last four characters begin; counting bytes instead could cut a
    // character in two.
    size_t keep_from = first_chars(t, n - 4).size();
    out += t.substr(keep_from);
  }
  return out;
}

// Accepts a plain token or an access code, which is JSON in base64 behind ACCESS_CODE_PREFIX and
// carries the token as "t" and optionally the address as "u". Without an address in it, url stays
// unset.
Access read_token_field(const std::string& field) {
  Access a;
  a.token = trim(field);
  if (a.token.rfind(ACCESS_CODE_PREFIX, 0) != 0) return a;
  std::string text;
  // The 4 is tied to the length of the prefix. Line breaks picked up while copying are dropped,
  // and the loop after this restores the padding the strict decoder demands: 42 characters get two
  // "=".
  for (char c : a.token.substr(4))
    if (!std::isspace(static_cast<unsigned char>(c))) text += c;
  while (text.size() % 4 != 0) text += '=';
  std::string raw;
  json j;
  if (base64_decode_strict(text, raw)) j = json::parse(raw, nullptr, false);
  // A failed decoding may leave some bytes in raw, but j is then still null, and the object test
  // refuses it.
  if (raw.empty() || j.is_discarded() || !j.is_object())
    throw CloudError("接入码认不出来——回服务器重新完整复制一次");
  auto text_of = [&](const char* k) { return j.contains(k) && j[k].is_string() ? trim(j[k].get<std::string>()) : ""; };
  a.token = text_of("t");
  if (a.token.empty()) throw CloudError("接入码里没有密钥，重新生成一个");
  if (std::string u = text_of("u"); !u.empty()) a.url = u;
  return a;
}

json state(const Place& p, const Settings& s) {
  std::string fp, err;
  // Asking for the fingerprint makes the key if there is none. A damaged key file is reported in
  // key_err, so the screen can still show everything else.
  try {
    fp = key_fingerprint(p.data_dir);
  } catch (const std::exception& e) {
    err = e.what();
  }
  return {{"on", s.on},
          {"url", s.url},
          {"token_masked", mask(s.token)},
          {"has_token", !s.token.empty()},
          {"node", node_of(s, p)},
          {"last_ok", s.last_ok},
          {"last_err", s.last_err},
          {"key_fp", fp},
          {"key_err", err},
          {"key_file", key_file(p.data_dir).string()},
          {"crypto_ok", true},
          {"pending_local", envelopes(p).size()}};
}

// Reports by its result instead of throwing: "ok" tells success, "err" the reason, and "skipped"
// that the backup is switched off, which retry_upload does not try again. keep_local decides
// whether an envelope the server did not take is stored for later.
json upload_once(const Place& p, const std::optional<Settings>& given, bool keep_local) {
  try {
    const Settings s = given ? *given : read_settings();
    if (!s.on) return {{"ok", false}, {"skipped", true}, {"err", "云备份没开"}};
    if (trim(s.url).empty()) return {{"ok", false}, {"err", "还没填服务器地址"}};
    const std::string name = "korvane_" + local(Clock::now(), "%Y%m%d_%H%M%S") + ".kfb";
    const std::string node = node_of(s, p);

    std::string key;
    try {
      key = get_key(p.data_dir);
    } catch (const std::exception& e) {
      std::string err = std::string("打包/加密失败：") + e.what();
      mark(false, err);
      return {{"ok", false}, {"err", err}};
    }
    // A box on the server that opens to another key belongs to the machine whose backups are already there;
    // replacing it would leave all of them unreadable.
    std::string box_reason;
    const BoxCheck box = check_server_box(s, node, key, box_reason);
    // Stops before packing, so neither the backups nor the box on the server change.
    if (box == BoxCheck::OtherKey) {
      const std::string err =
          "云端托管的是另一把备份密钥：先删掉本机 cloud.key 再点「取回托管密钥」（或从旧电脑导出），再上传";
      record_failure(err);
      return {{"ok", false}, {"name", name}, {"err", err}};
    }

    Packed packed;
    std::string envelope;
    try {
      packed = pack(p.db_file, p.data_dir);
      envelope = encrypt(key, packed.archive);
      // The envelope now holds the same content encrypted, so the plain archive is given back to
      // keep a large backup from taking its memory twice during the transfer. The metadata is
      // still needed for the result.
      packed.archive.clear();
      packed.archive.shrink_to_fit();
    } catch (const std::exception& e) {
      std::string err = std::string("打包/加密失败：") + e.what();
      mark(false, err);
      return {{"ok", false}, {"err", err}};
    }
    // Taken over the encrypted bytes, exactly what is sent, so the server can check them without
    // the key.
    const std::string digest = crypto::to_hex(crypto::sha256(envelope));

    http_client::Call c;
    c.method = "PUT";
    c.url = base_url(s.url) + "/backup/" + node + "/" + name;
    c.headers = {{"X-Token", s.token}, {"Content-Type", "application/octet-stream"}, {"X-Sha256", digest}};
    // A copy, because the envelope is needed again if the upload fails and has to be kept.
    c.body = envelope;
    c.read_timeout_s = kLongRead;
    auto a = http_client::send(c);
    c.body.clear();
    std::string error;
    auto answer = json_of(a);
    // Status 200 alone is not enough: a proxy or login page may answer so as well, hence the
    // demand for JSON with a true "ok".
    if (!a.sent || a.status != 200 || !answer || !truthy(*answer, "ok")) {
      error = failure_of(a);
    } else if (answer->contains("sha256") && (*answer)["sha256"] != digest) {
      error = "服务器收到的和我发的不一样（sha256 不一致）";
    }
    if (!error.empty()) {
      if (keep_local) keep_envelope(p, name, envelope);
      record_failure(error);
      return {{"ok", false}, {"name", name}, {"err", error}, {"meta", packed.meta}};
    }

    // Comes before the tidying up and the key box, whose failures no longer change that this
    // backup has arrived.
    mark(true, local(Clock::now(), "%Y-%m-%d %H:%M:%S"));
    log::get()->info("云备份已上传：" + name + "（" + std::to_string(envelope.size() / 1024) + " KB）");
    std::error_code ec;
    // The waiting envelopes are older states of the same database, so the one just sent makes them
    // unnecessary. A file that cannot be deleted only causes a warning.
    for (const auto& f : envelopes(p))
      if (!fs::remove(f, ec) && ec)
        log::get()->warn("清本机待传包失败：" + f.filename().string() + "（" + ec.message() + "）");
    // The box is written after the backup, and a failure is merely logged, since the backup itself
    // is complete.
    if (box == BoxCheck::Deposit) {
      json dep = upload_keybox(p, s);
      if (!truthy(dep, "ok")) log::get()->warn("密钥托管上传失败：" + dep.value("err", std::string()));
    } else {
      log::get()->warn("密钥托管上传失败：" + box_reason);
    }
    return {{"ok", true}, {"name", name}, {"size", envelope.size()}, {"sha256", digest}, {"meta", packed.meta}};
  } catch (const std::exception& e) {
    std::string err = *e.what() ? e.what() : "未知错误";
    log::get()->warn("云备份上传失败：" + err);
    return {{"ok", false}, {"err", err}};
  }
}

// Waits between attempts, not before the first or after the last. Each attempt packs again under a
// new name, so it carries the state of that moment, and the failed ones may each leave an envelope
// behind.
json retry_upload(const Place& p) {
  json last;
  for (int i = 0; i < RETRIES; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(RETRY_GAP));
    last = upload_once(p, std::nullopt, true);
    if (truthy(last, "ok") || truthy(last, "skipped")) break;
  }
  return last;
}

json upload_keybox(const Place& p, const Settings& s) {
  std::string blob;
  try {
    blob = keybox_blob(keybox_key(s.token), get_key(p.data_dir));
  } catch (const std::exception& e) {
    return {{"ok", false}, {"err", e.what()}};
  }
  auto a = call(s, "PUT", "/keybox/" + node_of(s, p), blob, kShortRead);
  // The server refuses the box to a token that may only upload. That is counted as success, as
  // trying again would not change it.
  if (a.sent && a.status == 403) return {{"ok", true}, {"skipped", "上传钥匙不做密钥托管"}};
  if (!a.sent || a.status != 200) return {{"ok", false}, {"err", failure_of(a)}};
  return {{"ok", true}};
}

json restore_key(const Place& p, const Settings& s) {
  auto a = call(s, "GET", "/keybox/" + node_of(s, p), "", kShortRead);
  if (!a.sent) return {{"ok", false}, {"err", a.error.empty() ? "连不上服务器" : a.error}};
  if (a.status == 404) return {{"ok", false}, {"err", "云端没有托管的密钥——先在还能开机的电脑上备份一次"}};
  // Other error statuses end here too, as their body does not begin with the magic.
  if (a.body.substr(0, kKeyBoxMagic.size()) != kKeyBoxMagic)
    return {{"ok", false}, {"err", "云端密钥包认不出来（服务器版本太旧？）"}};
  auto key = open_keybox(a.body, keybox_key(s.token));
  if (!key) return {{"ok", false}, {"err", "解不开：接入码和当时传密钥的不是同一把（服务器上换过客户？）"}};
  // Goes through the same no-replace move as a new key, so a key already on the machine wins over
  // the one from the server.
  if (!write_key(p.data_dir, *key)) return {{"ok", false}, {"err", kKeyExists}};
  return {{"ok", true}};
}

// Throws on every failure, which test_conn turns into a result. A good answer without a "data"
// list counts as no backups.
json list_remote(const Place& p, const Settings& s) {
  auto a = call(s, "GET", "/backup/" + node_of(s, p) + "/", "", kShortRead);
  auto j = json_of(a);
  if (!a.sent || a.status != 200 || !j || !truthy(*j, "ok")) throw CloudError(failure_of(a));
  json data = (*j).contains("data") && (*j)["data"].is_array() ? (*j)["data"] : json::array();
  return data;
}

json test_conn(const Place& p, const Settings& s) {
  try {
    json list = list_remote(p, s);
    // Relies on the server listing the newest backup first; nothing is sorted here.
    return {{"ok", true}, {"count", list.size()}, {"latest", list.empty() ? json(nullptr) : list[0]}};
  } catch (const std::exception& e) {
    return {{"ok", false}, {"err", e.what()}};
  }
}

fs::path download(const Place& p, const std::string& name, const Settings& s) {
  // The name becomes part of the address, so slashes, percent signs and spaces are ruled out.
  static const std::regex kName("^[A-Za-z0-9_.-]{1,120}$");
  if (!std::regex_match(name, kName)) throw CloudError("备份名不合法");
  auto a = call(s, "GET", "/backup/" + node_of(s, p) + "/" + name, "", kLongRead);
  if (!a.sent) throw CloudError(a.error.empty() ? "连不上服务器" : a.error);
  if (a.status != 200) throw CloudError(failure_of(a));
  std::string archive = decrypt(get_key(p.data_dir), a.body);
  a.body.clear();
  const fs::path folder = p.data_dir / "restore" / local(Clock::now(), "%Y%m%d_%H%M%S");
  // False when the folder was there already, for instance from another restore within the same
  // second. The cleanup below then leaves it alone, because its content is not from this call.
  const bool made = fs::create_directories(folder);
  try {
    const fs::path db = unpack(archive, folder);
    // A file that cannot serve as the database is refused here rather than at the start it would stop.
    if (const std::string reason = restore_boot::why_unusable(db); !reason.empty())
      throw CloudError("这份备份打不开（" + reason + "），没有换库");
    return db;
  } catch (...) {
    std::error_code ec;
    if (made) fs::remove_all(folder, ec);
    throw;
  }
}

json stage_restore(const Place& p, const std::string& name, const Settings& s) {
  const fs::path db = download(p, name, s);
  const fs::path restore = p.data_dir / "restore";
  const fs::path pending = restore / "pending.db";
  std::string why;
  // The copy is made under a temporary name in the same folder, flushed, and only then renamed, so
  // pending.db is not seen half written. A leftover from an interrupted attempt is overwritten.
  fs::copy_file(db, restore / "pending.db.tmp", fs::copy_options::overwrite_existing);
  platform::flush_file(restore / "pending.db.tmp");
  if (!platform::replace_file(restore / "pending.db.tmp", pending, why)) throw CloudError("安排恢复失败：" + why);
  {
    // The note follows the database, so a new pending.json is not placed before the file it
    // describes.
    json note = {{"name", name}, {"at", local(Clock::now(), "%Y-%m-%d %H:%M")}};
    std::ofstream out(restore / "pending.json.tmp", std::ios::binary | std::ios::trunc);
    out << note.dump();
    if (!out.flush()) throw CloudError("安排恢复失败：写不了 pending.json");
  }
  if (!platform::replace_file(restore / "pending.json.tmp", restore / "pending.json", why))
    throw CloudError("安排恢复失败：" + why);
  platform::flush_folder(restore);

  std::vector<std::string> folders;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(restore, ec)) {
    const std::string n = e.path().filename().string();
    // Recognises the folders download makes by their shape: "20261031_030512" has 15 characters,
    // with the underscore at index 8. Everything else in the folder is left alone.
    if (e.is_directory(ec) && n.size() == 15 && n[8] == '_' &&
        std::all_of(n.begin(), n.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }))
      folders.push_back(n);
  }
  // Sorting backwards puts the newest first, as the names begin with the year. The two newest stay
  // and the rest go.
  std::sort(folders.rbegin(), folders.rend());
  for (size_t i = 2; i < folders.size(); ++i) fs::remove_all(restore / folders[i], ec);

  const auto size = fs::file_size(pending);
  log::get()->info("已安排恢复：" + name + " → " + pending.string() + "（" + std::to_string(size / 1024) +
                   " KB），下次启动换库");
  return {{"ok", true}, {"name", name}, {"db", pending.string()}, {"size", size}};
}

// Tells whether the latest daily upload time has passed without a success since. With an upload
// time of 03:30, a check at 09:00 on the 31st wants a success from 03:30 that day or later; at
// 02:00 one from 03:30 on the 30th is enough. A missing or unreadable record counts as due.
bool catchup_due(const std::string& last_ok, Clock::time_point now) {
  auto last = parse_time(trim(last_ok));
  if (!last) return true;
  std::tm today = platform::local_time(Clock::to_time_t(now));
  today.tm_hour = UPLOAD_HOUR;
  today.tm_min = UPLOAD_MINUTE;
  today.tm_sec = 0;
  today.tm_isdst = -1;
  const auto due = Clock::from_time_t(std::mktime(&today));
  return now < due ? *last < due - std::chrono::hours(24) : *last < due;
}

// Returns the most pressing message, or "" when there is nothing to say. A backup that is off or
// not fully set up stays silent, and waiting envelopes are mentioned only when nothing above them
// applied.
std::string alert_text(const Place& p, const Settings& s, Clock::time_point now) {
  if (!s.on || trim(s.url).empty() || trim(s.token).empty()) return "";
  const std::string last = trim(s.last_ok), err = trim(s.last_err);
  const std::string brief = chars(err) <= 60 ? err : first_chars(err, 60) + "…";
  if (last.empty() && !err.empty()) return "云备份一次都没成功过：" + brief;
  if (!last.empty()) {
    auto at = parse_time(last);
    if (!at) return "云备份最近一次成功的记录读不出来，进设置页点一次『测试连接』";
    // Whole days, rounded down: 47 hours count as 1 and raise no alarm, 48 count as 2 and do.
    const long long days = std::chrono::duration_cast<std::chrono::hours>(now - *at).count() / 24;
    if (days >= 2)
      return err.empty() ? "云备份已 " + std::to_string(days) +
                               " 天没传（电脑这几天没开？），在「设置 › 云端备份」点一次『立即备份』"
                         : "云备份已 " + std::to_string(days) + " 天没成功：" + brief;
  }
  if (size_t n = envelopes(p).size(); n > 0) return "本机还有 " + std::to_string(n) + " 份备份没传上去";
  return "";
}

// A failure to read the settings gives no alert, so that the dashboard itself still opens.
std::string dashboard_alert() {
  try {
    return alert_text(Place::current(), read_settings(), Clock::now());
  } catch (const std::exception&) {
    return "";
  }
}

// The thread is detached and outlives the caller, so it holds its own copy of p. An exception
// leaving it would end the whole process, which is why both the catch-up and each nightly round
// catch their own.
void start(const Place& p) {
  std::thread([p] {
    platform::name_this_thread("cloud-backup");
    std::this_thread::sleep_for(std::chrono::seconds(CATCHUP_DELAY));
    try {
      Settings s = read_settings();
      // Makes up for a night when the computer was off. The nightly loop begins only after this
      // and its retries have ended.
      if (s.on && catchup_due(s.last_ok, Clock::now())) {
        log::get()->info("启动补跑云备份（上次成功：" + (s.last_ok.empty() ? std::string("从没有过") : s.last_ok) + "）");
        retry_upload(p);
      }
    } catch (const std::exception& e) {
      log::get()->error(log::with_failure("启动补跑云备份出错（不影响开单）", e));
    }
    for (;;) {
      // Worked out afresh from the clock in each round, and strictly in the future, so a quick
      // upload does not run twice at the same time of day.
      std::this_thread::sleep_until(backup::next_daily(Clock::now(), UPLOAD_HOUR, UPLOAD_MINUTE));
      try {
        // The settings are read again every night, so switching the backup on or off takes effect
        // without a restart.
        if (read_settings().on) retry_upload(p);
      } catch (const std::exception& e) {
        log::get()->error(log::with_failure("云备份线程出错（不影响主服务）", e));
      }
    }
  }).detach();
}

}  // namespace pellory::cloud
