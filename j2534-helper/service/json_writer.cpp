/*
 * Builds JSON values as one tagged type and appends their text to a string. Every container keeps
 * its children in members_ as key/value pairs. Arrays leave the key empty, objects take their
 * pairs from a std::map so keys come out in byte order, and records keep the caller's order. write
 * recurses on the kind, handing texts to writeString and floats to writeFloat; writeString walks
 * its input one UTF-8 sequence at a time using utf8Length. toText runs write into a fresh string.
 */
#include "service/json_writer.h"

#include <charconv>
#include <cmath>

namespace json {

// Each item is moved into a pair with an empty key, and write ignores that key for arrays.
Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  for (auto& item : items) v.members_.emplace_back(std::string(), std::move(item));
  return v;
}

Value Value::object(std::map<std::string, Value> members) {
  Value v;
  v.kind_ = Kind::Object;
  for (auto& m : members) v.members_.emplace_back(m.first, std::move(m.second));  // map order = byte order
  return v;
}

Value Value::record(std::vector<std::pair<std::string, Value>> fields) {
  Value v;
  v.kind_ = Kind::Record;
  v.members_ = std::move(fields);
  return v;
}

namespace {

const char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t utf8Length(const std::string& s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // C0 and C1 are not accepted as leads because they could only start an overlong two-byte form,
  // so C0 AF is invalid. Leads of F5 and up would encode values past U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A lead whose sequence runs past the end of the string, such as a lone C3, is invalid.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, values above U+10FFFF, and surrogates D800 to
  // DFFF. For example, E0 80 80 decodes to 0, which is below 0x800, and ED A0 80 decodes to a
  // surrogate.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

void writeString(std::string& out, const std::string& s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = utf8Length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for each invalid byte
      // Only the bad byte is consumed, so the next byte is judged afresh. C0 AF therefore yields
      // two replacements.
      ++i;
      continue;
    }
    // n is 3 here, so s[i+1] and s[i+2] exist. E2 80 A8 and E2 80 A9 encode U+2028 and U+2029.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  out += '"';
}

void writeFloat(std::string& out, double v) {
  char buf[64];
  double a = std::fabs(v);
  // Zero is kept out so that it prints in fixed form as 0. With this test, 1e-7 and 1e21 get an
  // exponent, while 0.001 and 1e20 do not.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  // Given no precision, to_chars writes the shortest text that reads back to the same double, so
  // 12.0 becomes 12.
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  if (exponent) {
    // A two-digit negative exponent loses its padding zero: 1e-07 becomes 1e-7.
    size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  }
  out += text;
}

void Value::write(std::string& out) const {
  switch (kind_) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += bool_ ? "true" : "false"; break;
    case Kind::Int: out += std::to_string(int_); break;
    case Kind::Float: writeFloat(out, float_); break;
    case Kind::Text: writeString(out, text_); break;
    case Kind::Array:
      out += '[';
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i) out += ',';
        members_[i].second.write(out);
      }
      out += ']';
      break;
    case Kind::Object:
    // Objects and records differ only in how members_ was filled; both are written in stored
    // order.
    case Kind::Record:
      out += '{';
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i) out += ',';
        writeString(out, members_[i].first);
        out += ':';
        members_[i].second.write(out);
      }
      out += '}';
      break;
  }
}

std::string toText(const Value& v) {
  std::string out;
  v.write(out);
  return out;
}

}  // namespace json
