/*
 * Writes JSON on one line with a space after each comma and colon, which the library's compact
 * dump leaves out. ascii and verbatim share the recursive put and differ only in whether
 * put_string escapes characters beyond ASCII or copies their bytes. Object members keep the order
 * of the ordered_json.
 */
#include "core/json_text.h"

#include <cstdio>

namespace pellory::json_text {

namespace {

// The buffer holds a backslash, "u", four digits and the terminator, so v must not exceed 0xFFFF.
void put_u(std::string& out, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", v);
  out += buf;
}

void put_string(std::string& out, const std::string& s, bool ascii) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) put_u(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    if (!ascii) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    unsigned cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_u(out, 0xD800 + (cp >> 10));
      put_u(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_u(out, cp);
    }
  }
  out += '"';
}

void put(std::string& out, const nlohmann::ordered_json& v, bool ascii) {
  if (v.is_string()) {
    put_string(out, v.get_ref<const std::string&>(), ascii);
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      put(out, e, ascii);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      if (!first) out += ", ";
      first = false;
      put_string(out, k, ascii);
      out += ": ";
      put(out, e, ascii);
    }
    out += '}';
  } else {
    // Numbers, booleans and null have no inner spacing or text to escape, so the library's own
    // form serves.
    out += v.dump();
  }
}

}  // namespace

std::string ascii(const nlohmann::ordered_json& value) {
  std::string out;
  put(out, value, true);
  return out;
}

std::string verbatim(const nlohmann::ordered_json& value) {
  std::string out;
  put(out, value, false);
  return out;
}

}  // namespace pellory::json_text
