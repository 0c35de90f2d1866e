#pragma once
// The reply writer. Objects built from keys and values list their keys in
// ascending byte order; records list their fields in declaration order.
// Texts escape < > & and U+2028/U+2029, write control characters as \b \f \n
// \r \t or \u00xx, and replace invalid UTF-8 with U+FFFD. Floats are written
// in the shortest form that reads back to the same value (12.345, 12, 0),
// with an exponent only below 1e-6 or from 1e21 up.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace json {

class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, Text, Array, Object, Record };

  Value() = default;  // null
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}
  Value(int v) : kind_(Kind::Int), int_(v) {}
  Value(int64_t v) : kind_(Kind::Int), int_(v) {}
  Value(double v) : kind_(Kind::Float), float_(v) {}
  Value(const char* s) : kind_(Kind::Text), text_(s) {}
  Value(std::string s) : kind_(Kind::Text), text_(std::move(s)) {}

  static Value array(std::vector<Value> items);
  static Value object(std::map<std::string, Value> members);
  // Fields in the order given.
  static Value record(std::vector<std::pair<std::string, Value>> fields);

  // Appends the JSON text of this value to `out`.
  void write(std::string& out) const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
  std::vector<std::pair<std::string, Value>> members_;  // arrays use only .second
};

using Object = std::map<std::string, Value>;

// The JSON text of `v`, without a trailing newline.
std::string toText(const Value& v);

// Appends `s` as a JSON string literal, escaped as described above.
void writeString(std::string& out, const std::string& s);

// Appends `v` in the shortest round-trip form described above.
void writeFloat(std::string& out, double v);

}  // namespace json
