// The encrypted cloud backup's pieces: the machine's backup key and its file, the archive of the database and the
// shop's pictures, its AES-256-GCM envelope, the key box kept by the server, and unpacking a downloaded archive.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellory::cloud {

namespace fs = std::filesystem;

// A failure whose message is for the user.
struct CloudError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kEnvelopeMagic = "KFB1";
inline constexpr std::string_view kKeyBoxMagic = "KFK1";

// Standard base64 with "=" padding; the decoder refuses anything but that exact form.
std::string base64(std::string_view bytes);
bool base64_decode_strict(std::string_view text, std::string& out);

// Why a key restore is refused while the machine has a key: the key file is never replaced.
inline constexpr const char* kKeyExists =
    "这台机器已经有备份密钥了。为防覆盖错，请先在下面把现有密钥导出确认，确实要替换就删掉 data/cloud.key 再点一次";

fs::path key_file(const fs::path& data_dir);
// The 32 key bytes; made on first use, once: threads of this process take turns, and a key file that another
// process placed first wins. An unreadable key file throws CloudError and stays untouched.
std::string get_key(const fs::path& data_dir);
std::string key_text(const fs::path& data_dir);
std::string key_fingerprint(const fs::path& data_dir);
// First 8 hex digits of SHA-256 over the raw key bytes.
std::string fingerprint(std::string_view key);
// Writes the key file (owner-only where the OS allows) when the machine has none; used when the key comes back
// from the key box. False when a key file exists, which stays as it is.
bool write_key(const fs::path& data_dir, std::string_view key);

// "store" when the database file's name contains "store", else "factory".
std::string node_name(const fs::path& db_file);

struct Packed {
  std::string archive;  // gzip'd pax tar
  nlohmann::ordered_json meta;
};
// Snapshot of the database (online backup into a temporary "kf_pack_" folder), shop/ and meta.json.
Packed pack(const fs::path& db_file, const fs::path& data_dir);

// Envelope: magic + nonce + AES-256-GCM ciphertext + tag, the magic as associated data.
std::string encrypt(std::string_view key, std::string_view archive);
// Throws CloudError on the wrong magic or when authentication fails.
std::string decrypt(std::string_view key, std::string_view envelope);

// SHA-256 of the fixed label followed by the trimmed token.
std::string keybox_key(std::string_view token);
// A new 76-byte key box holding `key` sealed under `box_key`.
std::string keybox_blob(std::string_view box_key, std::string_view key);
// The 32 raw key bytes from a key box (which must carry the magic), or nothing when it does not open.
std::optional<std::string> open_keybox(std::string_view blob, std::string_view box_key);

// Unpacks a gzip'd tar into `folder` after checking every entry; returns the first db/*.db file.
fs::path unpack(std::string_view archive, const fs::path& folder);

}  // namespace pellory::cloud
