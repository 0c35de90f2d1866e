/*
 * Reads a JSON request body into caller-supplied text and integer fields using an nlohmann::json
 * SAX parse. Collector receives each parse event, tracks the nesting depth and which field the
 * latest top-level key chose, and stages accepted values in one pending slot per field. readBody
 * copies the staged values into the caller's fields only after the first JSON value parses and is
 * an object or null. A value of the wrong type sets a flag but does not stop the parse, so
 * right-typed fields are still filled while the call returns false.
 */
#include "service/body_reader.h"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace {

// Compares a with the NUL-terminated b, folding only A-Z. The final length check rejects a longer
// a, so "Txx" does not match "Tx".
bool equalFoldAscii(const std::string& a, const char* b) {
  size_t n = 0;
  for (; b[n]; ++n) {
    if (n >= a.size()) return false;
    char x = a[n], y = b[n];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return n == a.size();
}

// Collects field values while the parser runs; nothing reaches the caller's
// fields unless the whole first value parses.
class Collector : public nlohmann::json_sax<nlohmann::json> {
 public:
  // pending_ holds one empty optional per field until a value is taken. fields_ is a reference, so
  // the vector must outlive the collector.
  explicit Collector(const std::vector<BodyField>& fields) : fields_(fields), pending_(fields.size()) {}

  bool typeError = false;
  bool notObject = false;

  // Writes only the slots that took a value, so absent keys and null values leave the caller's
  // variable as it was.
  void commit() const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (!pending_[i]) continue;
      if (fields_[i].text) *fields_[i].text = pending_[i]->text;
      if (fields_[i].number) *fields_[i].number = pending_[i]->number;
    }
  }

  // Inside the object, null is accepted for any field, but scalar returns before storing anything
  // when isNull is set.
  bool null() override {
    if (depth_ == 0) sawNull_ = true;
    return scalar([](const BodyField&) { return true; }, [](auto&) {}, /*isNull=*/true);
  }
  // Booleans, floats and binary pass nullptr as accepts, so as the value of a known field they
  // always set typeError. Float events here include whole-looking literals such as 1.0 and 1e2.
  bool boolean(bool) override { return scalar(nullptr, nullptr); }
  // The range test runs before the cast, and integer() refuses out-of-range values rather than
  // storing a truncated one. For example, -2147483648 fits; -2147483649 is a type error.
  bool number_integer(number_integer_t v) override { return integer(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(), static_cast<int32_t>(v)); }
  // The parser reports non-negative literals here, so 2147483648 fails the test against the int32
  // maximum.
  bool number_unsigned(number_unsigned_t v) override { return integer(v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()), static_cast<int32_t>(v)); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr, nullptr); }
  bool string(string_t& s) override {
    return scalar([](const BodyField& f) { return f.text != nullptr; },
                  [&s](Slot& slot) { slot.text = s; });
  }
  bool binary(binary_t&) override { return scalar(nullptr, nullptr); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  // Only keys of the top-level object choose a field. An exact match across all fields is tried
  // before any case-folded one, and an unknown key sets current_ to -1, so its value is skipped.
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    current_ = -1;
    for (size_t i = 0; i < fields_.size() && current_ < 0; ++i) {
      if (k == fields_[i].name) current_ = static_cast<int>(i);
    }
    for (size_t i = 0; i < fields_.size() && current_ < 0; ++i) {
      if (equalFoldAscii(k, fields_[i].name)) current_ = static_cast<int>(i);
    }
    return true;
  }

  // Returning false ends the parse, so sax_parse reports failure and readBody commits nothing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool sawTopNull() const { return sawNull_; }

 private:
  struct Slot {
    std::string text;
    int32_t number = 0;
  };

  // A scalar value. At the top level anything but null is not an object; as a
  // member value it fills the current field when `accepts` says its type fits.
  template <typename Accepts, typename Store>
  bool scalar(Accepts accepts, Store store, bool isNull = false) {
    // At the top level, anything other than null marks the body as not an object.
    if (depth_ == 0) {
      if (!isNull) notObject = true;
      return true;
    }
    // Values nested deeper than the top object's members are ignored, such as the contents of an
    // unknown key's array.
    if (depth_ != 1 || !topIsObject_ || current_ < 0 || isNull) return true;
    const BodyField& f = fields_[static_cast<size_t>(current_)];
    if constexpr (std::is_same_v<Accepts, std::nullptr_t>) {
      typeError = true;
    } else {
      if (accepts(f)) {
        // Starts from any earlier slot, so a later duplicate key replaces the previous value.
        Slot slot = pending_[static_cast<size_t>(current_)].value_or(Slot());
        store(slot);
        pending_[static_cast<size_t>(current_)] = slot;
      } else {
        typeError = true;
      }
    }
    return true;
  }

  bool integer(bool inRange, int32_t v) {
    if (depth_ == 0) {
      notObject = true;
      return true;
    }
    // Integers are handled like other scalars, except that integer() accepts only an integer field
    // and only a value that passed the range test.
    if (depth_ != 1 || !topIsObject_ || current_ < 0) return true;
    const BodyField& f = fields_[static_cast<size_t>(current_)];
    if (!f.number || !inRange) {
      typeError = true;
      return true;
    }
    Slot slot = pending_[static_cast<size_t>(current_)].value_or(Slot());
    slot.number = v;
    pending_[static_cast<size_t>(current_)] = slot;
    return true;
  }

  // At depth 0 this decides whether the body is an object. A container given as a known field's
  // value is a type error, and its contents arrive at depth 2 or more, where they are ignored.
  bool open(bool isObject) {
    if (depth_ == 0) {
      topIsObject_ = isObject;
      if (!isObject) notObject = true;
    } else if (depth_ == 1 && topIsObject_ && current_ >= 0) {
      typeError = true;  // a container where a text or integer belongs
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  const std::vector<BodyField>& fields_;
  std::vector<std::optional<Slot>> pending_;
  int depth_ = 0;
  bool topIsObject_ = false;
  bool sawNull_ = false;
  int current_ = -1;
};

}  // namespace

bool readBody(std::string_view body, const std::vector<BodyField>& fields, bool capped) {
  // Cutting the body at kBodyCap leaves a value that is not complete within the cap unfinished, so
  // the parse fails and no field is touched.
  if (capped && body.size() > kBodyCap) body = body.substr(0, kBodyCap);
  Collector c(fields);
  // With strict off, parsing stops after the first value, and the bytes after it are not examined.
  // An empty or all-space body is a parse error.
  bool parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &c, nlohmann::json::input_format_t::json,
                                          /*strict=*/false);
  if (!parsed) return false;
  if (c.notObject) return false;
  // The commit happens before the typeError check, so right-typed fields are filled even when the
  // call returns false.
  c.commit();
  return !c.typeError;
}
