/*
 * Wraps OpenSSL's random source, hashes and key derivation, and adds hex and base64url text forms
 * written by hand. Digests, MACs and derived keys come back as raw bytes in a std::string,
 * possibly with zero bytes inside, so callers pass them through to_hex() or base64url() when they
 * need text. OpenSSL failures that are checked become std::runtime_error, whereas malformed base64
 * is reported by a false return. The one state kept between calls is the HMAC setup.
 */
#include "core/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace pellory::crypto {

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success with 1 alone; throwing otherwise keeps the zero-filled buffer from
  // passing as random data.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random source failed");
  return out;
}

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading bytes as unsigned keeps the shift from giving a negative index for values above 127;
  // 0xAF becomes "af".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    // Three bytes make 24 bits, taken six at a time from the top: "Man" is 0x4D616E, giving
    // indices 19, 22, 5 and 46, hence "TWFu".
    for (int s = 18; s >= 0; s -= 6) out.push_back(table[(v >> s) & 63]);
  }
  // One leftover byte gives two characters and two give three, with no "=" padding: "M" becomes
  // "TQ".
  if (size_t rest = bytes.size() - i; rest) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    if (rest == 2) out.push_back(table[(v >> 6) & 63]);
  }
  return out;
}

// Accepts the URL and the standard alphabet, padded or not. After a false return, out may hold the
// bytes decoded before the bad character, so it must not be used.
bool base64url_decode(std::string_view text, std::string& out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single character left over carries six bits, too few for a byte, so no encoder produces this
  // length.
  if (text.size() % 4 == 1) return false;
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-' || c == '+') v = 62;
    else if (c == '_' || c == '/') v = 63;
    else return false;
    // At most 12 bits are pending here. Older ones stay above them in acc until they shift out,
    // and the 0xff mask below hides them. Bits left at the end are dropped.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return true;
}

namespace {

// Every request checks its token with the same key, and looking the MAC up by name costs more than the hash
// itself. So the implementation is fetched once and each thread keeps a context keyed with the last key it used.
struct MacContext {
  EVP_MAC_CTX* ctx = nullptr;
  std::string key;
  ~MacContext() { EVP_MAC_CTX_free(ctx); }
};

EVP_MAC* hmac_implementation() {
  // Initialised once even when threads race to it. A failed fetch is remembered too, so later
  // calls throw as well.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw std::runtime_error("HMAC is not available");
  return mac;
}

}  // namespace

std::string hmac_sha256(std::string_view key, std::string_view data) {
  thread_local MacContext cached;
  if (!cached.ctx || cached.key != key) {
    EVP_MAC_CTX_free(cached.ctx);
    cached.key.clear();
    cached.ctx = EVP_MAC_CTX_new(hmac_implementation());
    // A writable array because the parameter constructor takes a non-const pointer; the length 0
    // passed with it makes OpenSSL measure the string.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (!cached.ctx ||
        EVP_MAC_init(cached.ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1) {
      EVP_MAC_CTX_free(cached.ctx);
      cached.ctx = nullptr;
      throw std::runtime_error("HMAC failed");
    }
    // Recorded only after a successful init, so a matching key means the context really was set up
    // with it and can restart without the key being passed again.
    cached.key = key;
  } else if (EVP_MAC_init(cached.ctx, nullptr, 0, nullptr) != 1) {  // same key: start a new message
    throw std::runtime_error("HMAC failed");
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_MAC_update(cached.ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(cached.ctx, md, &len, sizeof md) != 1)
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string pbkdf2_sha256(std::string_view password, std::string_view salt, int iterations, size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

std::string sha256(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  // Different lengths return at once; the constant-time promise covers the contents of equally
  // long inputs.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pellory::crypto
