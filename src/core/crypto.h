// Thin wrappers over OpenSSL: random bytes, hex, base64url, HMAC-SHA256, PBKDF2, SHA-256, constant-time compare.
#pragma once

#include <string>
#include <string_view>

namespace pellory::crypto {

std::string random_bytes(size_t n);
std::string to_hex(std::string_view bytes);
std::string base64url(std::string_view bytes);                  // without "=" padding
bool base64url_decode(std::string_view text, std::string& out);  // padding optional
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string pbkdf2_sha256(std::string_view password, std::string_view salt, int iterations, size_t length);
std::string sha256(std::string_view data);
bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace pellory::crypto
