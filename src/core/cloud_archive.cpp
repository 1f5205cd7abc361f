/*
 * Packs the database and the shop folder into a gzip'd tar held in memory, seals it with
 * AES-256-GCM, and undoes both steps for a restore. One pair of helpers, seal and open_sealed,
 * serves two formats that differ in their magic and content: the backup envelope and the key box.
 * The key lives in a file that get_key makes on first use and that is not overwritten afterwards,
 * since earlier backups open with that key alone. On the way back decrypt comes first, then
 * unpack, which reads the archive twice: once to refuse bad entries, once to write.
 */
#include "core/cloud_archive.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include "core/backup.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time_util.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pellory::cloud {

namespace {

// Sizes in bytes. Together with a four-byte magic, nonce and tag add 32 bytes to whatever is
// sealed.
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
constexpr size_t kKeyBytes = 32;
// Separates the key box key from any other use of the token. Not a secret: the token is; it must stay the same
// everywhere, or a key box made on one machine would not open on another.
constexpr std::string_view kKeyBoxLabel = "KFKEYBOX";
const std::string kSuspiciousPath = "压缩包里有可疑路径，拒绝解压";

using text::trim;

// Frees the context on each way out, exceptions included. The allocation can fail, so users test p
// before the first OpenSSL call.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

// OpenSSL takes int lengths: feed large inputs in slices.
template <class Update>
bool update_all(Update update, std::string_view in, unsigned char* out) {
  // 64 MiB, well within an int: an input of 150 MiB goes through as 64, 64 and 22. Input and
  // output share one offset because GCM gives back as many bytes as it takes, which the got != n
  // test enforces.
  constexpr size_t kSlice = 1u << 26;
  for (size_t off = 0; off < in.size(); off += kSlice) {
    int n = static_cast<int>(std::min(kSlice, in.size() - off));
    int got = 0;
    if (!update(out + off, &got, reinterpret_cast<const unsigned char*>(in.data()) + off, n) || got != n)
      return false;
  }
  return true;
}

// Lays out magic, nonce, ciphertext and tag in one string sized up front, so OpenSSL writes
// straight into place. The nonce is drawn anew for each call, because GCM breaks down when a nonce
// repeats under the same key; sealing the same text twice therefore gives different bytes. The key
// must be 32 bytes long, as OpenSSL reads that many from the bare pointer.
std::string seal(std::string_view key, std::string_view magic, std::string_view plain) {
  CipherCtx ctx;
  std::string nonce = crypto::random_bytes(kNonce);
  std::string out(magic.size() + kNonce + plain.size() + kTag, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::copy(magic.begin(), magic.end(), out.begin());
  std::copy(nonce.begin(), nonce.end(), out.begin() + magic.size());
  int n = 0;
  // The order is fixed: cipher, nonce length, then key and nonce, since the length must be known
  // before the nonce is read. The magic goes in with a null output, which marks it as associated
  // data, and must precede the text. The tag exists only after the final step.
  bool ok = ctx.p && EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(ctx.p, nullptr, &n, reinterpret_cast<const unsigned char*>(magic.data()),
                              static_cast<int>(magic.size())) == 1 &&
            update_all([&](unsigned char* dst, int* got, const unsigned char* src, int len) {
              return EVP_EncryptUpdate(ctx.p, dst, got, src, len) == 1;
            }, plain, o + magic.size() + kNonce) &&
            EVP_EncryptFinal_ex(ctx.p, o + magic.size() + kNonce + plain.size(), &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTag, o + out.size() - kTag) == 1;
  if (!ok) throw CloudError("加密失败：这台电脑缺加密组件（AES-256-GCM）");
  return out;
}

// The plain text, or nothing when the sealed bytes do not authenticate under `key`.
std::optional<std::string> open_sealed(std::string_view key, std::string_view magic, std::string_view sealed) {
  // The length test also protects the subtraction below, which would wrap round for fewer than 32
  // bytes with a four-byte magic. Exactly 32 is accepted and means an empty text. The key's length
  // is tested because OpenSSL cannot see it.
  if (sealed.size() < magic.size() + kNonce + kTag || key.size() != kKeyBytes) return std::nullopt;
  std::string_view nonce = sealed.substr(magic.size(), kNonce);
  std::string_view body = sealed.substr(magic.size() + kNonce, sealed.size() - magic.size() - kNonce - kTag);
  std::string tag(sealed.substr(sealed.size() - kTag));
  std::string out(body.size(), '\0');
  CipherCtx ctx;
  int n = 0;
  // Mirrors seal, with the tag handed over before the final step, which is where it is compared.
  // Until then the bytes in out are unverified, so they are returned only when the whole chain
  // succeeded. The associated data is the caller's magic, not the bytes in front of the nonce;
  // comparing those is left to the callers.
  bool ok = ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_DecryptUpdate(ctx.p, nullptr, &n, reinterpret_cast<const unsigned char*>(magic.data()),
                              static_cast<int>(magic.size())) == 1 &&
            update_all([&](unsigned char* dst, int* got, const unsigned char* src, int len) {
              return EVP_DecryptUpdate(ctx.p, dst, got, src, len) == 1;
            }, body, reinterpret_cast<unsigned char*>(out.data())) &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.p, reinterpret_cast<unsigned char*>(out.data()) + out.size(), &n) == 1;
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::string base64(std::string_view bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock appends: 32 bytes give 4 * 11 = 44
  // characters, so 45 are reserved and the resize drops the last.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

// On false, out may hold the bytes decoded so far, so callers must look at the result first. Empty
// text is valid and gives empty bytes.
bool base64_decode_strict(std::string_view text, std::string& out) {
  static const std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return false;
  // At most two "=" count as padding. A third, or one inside the text, reaches the alphabet lookup
  // and is refused there.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.clear();
  // A bit queue: each character adds six bits and a byte leaves as soon as eight are waiting.
  // "QUI=" gives 18 bits, two bytes "AB" and two zero bits left over; "QUJ=" gives the same bytes
  // but leaves 01 and is refused. Old bits shifted out at the top have already been written.
  unsigned bits = 0;
  int count = 0;
  for (size_t i = 0; i + pad < text.size(); ++i) {
    size_t v = kAlphabet.find(text[i]);
    if (v == std::string_view::npos) return false;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // Leftover bits must be zero, so that each byte string has exactly one text.
  return (bits & ((1u << count) - 1)) == 0;
}

fs::path key_file(const fs::path& data_dir) { return data_dir / "cloud.key"; }

namespace {

// Serialises making and placing the key within the process; the no-replace move settles races with others.
std::mutex key_lock;

// Surrounding white space, such as a newline added by an editor, is tolerated; anything else that
// is not exactly 32 encoded bytes throws. It must not fall back to making a new key, as that would
// make the existing cloud backups unreadable.
std::string read_key(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string key;
  if (in && !in.bad() && base64_decode_strict(trim(text), key) && key.size() == kKeyBytes) return key;
  throw CloudError("密钥文件读不出来：" + file.string() +
                   "（内容不是有效的 32 字节密钥）。这通常是文件被改坏或拷了一半。**不要删它、不要重新生成** —— "
                   "重新生成会让云端已有的备份全部解不开。先试「取回托管密钥」，或把别的电脑上的 data/cloud.key 拷回来。");
}

// Writes the key to a temporary file of its own and moves it to the key file's name unless that name exists, so
// a reader never sees half a key and a key once placed is never replaced. False when a key file was there.
bool place_key(const fs::path& data_dir, std::string_view key) {
  fs::create_directories(data_dir);
  const fs::path file = key_file(data_dir);
  // The random suffix keeps two processes from writing to the same temporary file.
  const fs::path tmp = file.string() + "." + crypto::to_hex(crypto::random_bytes(4)) + ".tmp";
  std::error_code ec;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << base64(key);
    if (!out.flush()) {
      fs::remove(tmp, ec);
      throw CloudError("写不进密钥文件：" + file.string());
    }
  }
  // Permissions and content are settled while the file still has its temporary name, so the key
  // does not appear under its real name with wider access or before its bytes were flushed. The
  // folder is flushed after the move, for the name itself.
  platform::set_owner_only(tmp);
  platform::flush_file(tmp);
  std::string why;
  const auto moved = platform::move_no_replace(tmp, file, why);
  // Covers both other outcomes, a name already taken and a failed move; only the failed move is an
  // error.
  if (moved != platform::MoveResult::Moved) fs::remove(tmp, ec);
  if (moved == platform::MoveResult::Failed) throw CloudError("写不进密钥文件：" + file.string() + "（" + why + "）");
  if (moved == platform::MoveResult::Moved) platform::flush_folder(data_dir);
  return moved == platform::MoveResult::Moved;
}

}  // namespace

// Takes the lock and leaves the rest to place_key. The mutex is not recursive, so get_key, which
// holds it already, calls place_key directly instead of this.
bool write_key(const fs::path& data_dir, std::string_view key) {
  std::lock_guard lock(key_lock);
  return place_key(data_dir, key);
}

std::string get_key(const fs::path& data_dir) {
  std::lock_guard lock(key_lock);
  const fs::path file = key_file(data_dir);
  std::error_code ec;
  // A key file that exists but cannot be read ends in an exception here, before any new key is
  // drawn.
  if (fs::exists(file, ec)) return read_key(file);
  const std::string key = crypto::random_bytes(kKeyBytes);
  // False means another process placed its key between the test and the move; the key drawn here
  // is dropped and the one on disk used, so both processes go on with the same key.
  return place_key(data_dir, key) ? key : read_key(file);
}

// This and key_fingerprint go through get_key, so merely asking for them makes the key file on a
// machine that has none.
std::string key_text(const fs::path& data_dir) { return base64(get_key(data_dir)); }
std::string fingerprint(std::string_view key) { return crypto::to_hex(crypto::sha256(key)).substr(0, 8); }
std::string key_fingerprint(const fs::path& data_dir) { return fingerprint(get_key(data_dir)); }

std::string node_name(const fs::path& db_file) {
  // Looks at the last path component alone and minds case, so a folder called "store" has no
  // effect.
  return db_file.filename().string().find("store") != std::string::npos ? "store" : "factory";
}

// ---- packing ----

namespace {

// Gathers the archive in out. pack gives libarchive the address of out, so a Writer must stay
// where it is once opened. If an exception cuts packing short, freeing the archive may still write
// to out, which is alive until the destructor's body has ended.
struct Writer {
  archive* a = archive_write_new();
  std::string out;
  ~Writer() { archive_write_free(a); }
  // libarchive's codes get more negative with severity, so warnings pass and anything worse
  // throws.
  void check(int rc) {
    if (rc < ARCHIVE_WARN) throw CloudError(std::string("打包失败：") + (archive_error_string(a) ?: "tar"));
  }
  // Must be followed by exactly size bytes through data, as the size stands in the header before
  // the content. Permissions are fixed values, not those on disk.
  void header(const std::string& name, unsigned type, std::int64_t size, std::time_t mtime) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    // The name's bytes as they are (UTF-8): libarchive's UTF-8 setter needs a UTF-8 locale, which the program
    // does not set.
    archive_entry_copy_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), type);
    archive_entry_set_perm(e.get(), type == AE_IFDIR ? 0755 : 0644);
    archive_entry_set_size(e.get(), size);
    archive_entry_set_mtime(e.get(), mtime, 0);
    check(archive_write_header(a, e.get()));
  }
  void data(std::string_view bytes) {
    if (!bytes.empty() && archive_write_data(a, bytes.data(), bytes.size()) < 0) check(ARCHIVE_FATAL);
  }
  void file(const std::string& name, const fs::path& path) {
    std::error_code ec;
    auto mtime = std::chrono::system_clock::to_time_t(time_util::from_file_time(fs::last_write_time(path, ec)));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CloudError("打包失败：读不了 " + path.string());
    header(name, AE_IFREG, static_cast<std::int64_t>(fs::file_size(path)), mtime);
    // The last read usually falls short and fails, yet gcount still tells how many bytes came in.
    // A file of 2.5 MiB gives two full pieces and a half one; the next read brings nothing and
    // ends the loop.
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), buf.size()) || in.gcount() > 0) data({buf.data(), static_cast<size_t>(in.gcount())});
  }
  // Writes the folder's own entry, then its children, recursing into sub-folders. Sorting by name
  // makes the order independent of how the file system lists them.
  void folder(const std::string& name, const fs::path& path) {
    std::error_code ec;
    header(name + "/", AE_IFDIR, 0,
           std::chrono::system_clock::to_time_t(time_util::from_file_time(fs::last_write_time(path, ec))));
    std::vector<fs::directory_entry> entries;
    for (const auto& e : fs::directory_iterator(path, ec)) entries.push_back(e);
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return x.path().filename() < y.path().filename(); });
    for (const auto& e : entries) {
      // The link test has to come first, because is_directory and is_regular_file follow links and
      // would take a linked folder for a real one.
      const std::string child = name + "/" + e.path().filename().string();
      // Links and special files are left out: unpacking would refuse the whole archive because of them.
      if (e.is_symlink(ec)) log::get()->warn("打包跳过链接：" + e.path().string());
      else if (e.is_directory(ec)) folder(child, e.path());
      else if (e.is_regular_file(ec)) file(child, e.path());
      else log::get()->warn("打包跳过特殊文件：" + e.path().string());
    }
  }
};

// The write callback: returning n tells libarchive that the whole block was taken.
la_ssize_t append_out(archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// Deletes the folder with its content when the scope ends, ignoring errors, since a destructor
// must not throw during another failure.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

Packed pack(const fs::path& db_file, const fs::path& data_dir) {
  // The guard exists before the folder does, so a failure in any later step still removes the
  // unencrypted snapshot.
  TempFolder tmp{fs::temp_directory_path() / ("kf_pack_" + crypto::to_hex(crypto::random_bytes(6)))};
  fs::create_directories(tmp.path);
  const std::string db_name = db_file.filename().string();
  const fs::path snapshot = backup::online_copy(db_file, tmp.path / db_name);

  Writer w;
  // Format, filter and options must be set before the archive is opened. A last block of 1 byte
  // keeps libarchive from padding the output to a full block.
  w.check(archive_write_set_format_pax(w.a));
  w.check(archive_write_add_filter_gzip(w.a));
  w.check(archive_write_set_filter_option(w.a, "gzip", "compression-level", "9"));
  w.check(archive_write_set_bytes_in_last_block(w.a, 1));
  w.check(archive_write_open(w.a, &w.out, nullptr, append_out, nullptr));

  w.file("db/" + db_name, snapshot);
  const fs::path shop = data_dir / "shop";
  std::error_code ec;
  const bool has_shop = fs::is_directory(shop, ec);
  if (has_shop) w.folder("shop", shop);

  Packed p;
  const auto now = time_util::Clock::now();
  p.meta = {{"app", "korvane"},
            {"node", node_name(db_file)},
            {"db", db_name},
            {"at", time_util::local_format(now, "%Y-%m-%d %H:%M:%S")},
            {"version", 1}};
  if (has_shop) p.meta["has_shop"] = true;
  // The same metadata goes into the archive and back to the caller. "has_shop" is present only
  // when there is a shop folder, so a reader must treat its absence as no.
  const std::string meta = p.meta.dump(2);
  w.header("meta.json", AE_IFREG, static_cast<std::int64_t>(meta.size()), std::chrono::system_clock::to_time_t(now));
  w.data(meta);
  // Closing writes the end of the tar and the rest of the gzip stream, so out is complete, and may
  // be moved away, only after this.
  w.check(archive_write_close(w.a));
  p.archive = std::move(w.out);
  return p;
}

std::string encrypt(std::string_view key, std::string_view archive) { return seal(key, kEnvelopeMagic, archive); }

std::string decrypt(std::string_view key, std::string_view envelope) {
  // Tested ahead of the decryption to tell a foreign file from a wrong key or damage, which GCM
  // cannot tell apart. Input shorter than the magic simply compares unequal.
  if (envelope.substr(0, kEnvelopeMagic.size()) != kEnvelopeMagic) throw CloudError("这不是本系统的加密备份包");
  auto plain = open_sealed(key, kEnvelopeMagic, envelope);
  if (!plain) throw CloudError("解密失败：备份包和本机密钥对不上，或者文件已损坏");
  return std::move(*plain);
}

// Trimming makes a token pasted with stray spaces give the same key as the clean one.
std::string keybox_key(std::string_view token) { return crypto::sha256(std::string(kKeyBoxLabel) + trim(token)); }

// The key travels as base64 text: 44 characters for 32 bytes, plus 4 for the magic, 12 for the
// nonce and 16 for the tag, make 76.
std::string keybox_blob(std::string_view box_key, std::string_view key) {
  return seal(box_key, kKeyBoxMagic, base64(key));
}

std::optional<std::string> open_keybox(std::string_view blob, std::string_view box_key) {
  if (blob.substr(0, kKeyBoxMagic.size()) != kKeyBoxMagic) return std::nullopt;
  auto text = open_sealed(box_key, kKeyBoxMagic, blob);
  std::string key;
  if (!text || !base64_decode_strict(*text, key) || key.size() != kKeyBytes) return std::nullopt;
  return key;
}

// ---- unpacking ----

namespace {

// Reads straight from the caller's bytes without copying them, so they must outlive the reader. It
// only goes forward; a second pass needs a second Reader.
struct Reader {
  archive* a = archive_read_new();
  explicit Reader(std::string_view bytes) {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) fail();
  }
  ~Reader() { archive_read_free(a); }
  [[noreturn]] void fail() {
    throw CloudError(std::string("压缩包读不出来：") + (archive_error_string(a) ?: "tar"));
  }
  // The next entry, or nullptr at the end.
  archive_entry* next() {
    // libarchive owns the entry and reuses it, so the pointer holds only until the following call.
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) return nullptr;
    if (rc < ARCHIVE_WARN) fail();
    return e;
  }
};

// The UTF-8 form can be missing when the name does not convert in the current locale; the raw
// bytes then serve. An entry without a name gives "", which target_of refuses.
std::string entry_name(archive_entry* e) {
  const char* n = archive_entry_pathname_utf8(e);
  if (!n) n = archive_entry_pathname(e);
  return n ? n : "";
}

// Where an entry may go inside `folder`, or nothing when its name or kind is refused. Both separators count,
// since the shop's PC reads "\" as one.
std::optional<fs::path> target_of(archive_entry* e, const fs::path& folder) {
  const auto type = archive_entry_filetype(e);
  if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(e) || archive_entry_symlink(e))
    return std::nullopt;
  std::string name = entry_name(e);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/' || name.find(':') != std::string::npos) return std::nullopt;
  fs::path out = folder;
  bool any = false;
  size_t start = 0;
  // Rebuilds the path part by part: "shop\a/./b.png" becomes shop/a/b.png under the folder, while
  // ".." anywhere refuses the entry. Letting start reach the size handles a trailing slash:
  // "shop/" yields "shop" and an empty part, which is skipped.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      out /= fs::u8path(part);
      any = true;
    }
    start = end + 1;
  }
  // Names such as "./" consist of skipped parts and would point at the folder itself.
  if (!any) return std::nullopt;
  // The separator at the end matters: without it, a sibling folder "restore10" would pass as lying
  // inside "restore1".
  const std::string root = (folder.lexically_normal() / "").string();
  if (out.lexically_normal().string().rfind(root, 0) != 0) return std::nullopt;
  return out;
}

}  // namespace

fs::path unpack(std::string_view archive, const fs::path& folder) {
  {
    // A full pass over the names before anything is written, so one refused entry leaves the disk
    // untouched.
    Reader r(archive);
    while (archive_entry* e = r.next())
      if (!target_of(e, folder)) throw CloudError(kSuspiciousPath);
  }
  const fs::path real_root = fs::weakly_canonical(folder);
  std::optional<fs::path> db;
  Reader r(archive);
  std::vector<char> buf(1 << 20);
  while (archive_entry* e = r.next()) {
    // The value is there, because the first pass ran the same test on the same bytes.
    const fs::path to = *target_of(e, folder);
    const fs::path parent = archive_entry_filetype(e) == AE_IFDIR ? to : to.parent_path();
    fs::create_directories(parent);
    // The folders just made must still lie inside the restore folder once links are resolved.
    const std::string real = fs::weakly_canonical(to).string();
    // target_of compares text only; this compares where the path really leads, before the file is
    // opened for writing.
    if (real.rfind((real_root / "").string(), 0) != 0) throw CloudError(kSuspiciousPath);
    if (archive_entry_filetype(e) == AE_IFDIR) continue;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) throw CloudError("解压失败：写不了 " + to.string());
    la_ssize_t n;
    while ((n = archive_read_data(r.a, buf.data(), buf.size())) > 0) out.write(buf.data(), n);
    if (n < 0) r.fail();
    // A failed write leaves the stream in a failed state, so this single test also covers the
    // writes in the loop, such as on a full disk.
    if (!out.flush()) throw CloudError("解压失败：写不了 " + to.string());
    const fs::path rel = to.lexically_relative(folder);
    // Only a file directly in db/ counts, and the first one wins; pack puts its snapshot at the
    // very start of the archive.
    if (!db && rel.parent_path() == "db" && rel.extension() == ".db") db = to;
  }
  // Files already unpacked stay in the folder; clearing it is the caller's task.
  if (!db) throw CloudError("压缩包里没有数据库文件");
  return *db;
}

}  // namespace pellory::cloud
