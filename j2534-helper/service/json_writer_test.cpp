/*
 * Checks the JSON text the writer produces: key order for objects versus records, null and empty
 * arrays, string escaping including invalid UTF-8, and float formatting around the exponent
 * limits.
 */
#include "service/json_writer.h"

#include <gtest/gtest.h>

using json::Value;

TEST(JsonWriter, ObjectsSortKeysRecordsKeepOrder) {
  Value v = Value::object({{"version", "1.11.0"}, {"app", "x"}, {"connected", false}, {"device", ""}});
  // The map sorts the four keys, whatever order the initializer lists them in.
  EXPECT_EQ(json::toText(v), R"({"app":"x","connected":false,"device":"","version":"1.11.0"})");
  Value r = Value::record({{"Name", "n"}, {"Vendor", "v"}, {"Dll", "d"}});
  EXPECT_EQ(json::toText(r), R"({"Name":"n","Vendor":"v","Dll":"d"})");
  // Byte order, not alphabetical ignoring case: upper case sorts first.
  EXPECT_EQ(json::toText(Value::object({{"b", 1}, {"B", 2}, {"a", 3}})), R"({"B":2,"a":3,"b":1})");
}

TEST(JsonWriter, NullAndEmptyLists) {
  EXPECT_EQ(json::toText(Value::object({{"devices", Value()}})), R"({"devices":null})");
  EXPECT_EQ(json::toText(Value::object({{"responses", Value::array({})}})), R"({"responses":[]})");
  // Arrays mix kinds freely, and each element is written by its own kind.
  EXPECT_EQ(json::toText(Value::array({Value("a"), Value(1), Value(true)})), R"(["a",1,true])");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x97", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x97\""},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},                       // truncated sequence
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},       // overlong encoding
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
  };
  // Each invalid byte maps to one U+FFFD: the truncated lead gives one, the overlong pair two, and
  // the three surrogate bytes three. 7F passes through unescaped because it is not below 0x20.
  for (const auto& c : cases) {
    std::string out;
    json::writeString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriter, FloatsInShortestForm) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {12.345, "12.345"}, {12.0, "12"},     {0.0, "0"},           {11980 / 1000.0, "11.98"},
      {0.001, "0.001"},   {1e-7, "1e-7"},   {1.5e-10, "1.5e-10"}, {1e21, "1e+21"},
      {1e20, "100000000000000000000"},      {4294967.295, "4294967.295"}, {-2.5, "-2.5"},
  };
  // 1e20 stays fixed with 21 digits while 1e21 switches to 1e+21, and 1e-7 loses the exponent's
  // padding zero.
  for (const auto& c : cases) {
    std::string out;
    json::writeFloat(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}
