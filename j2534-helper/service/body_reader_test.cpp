/*
 * Checks readBody against a table of bodies and against the 1024-byte cap. Each case asserts both
 * the return value and exactly what each field holds after the call.
 */
#include "service/body_reader.h"

#include <gtest/gtest.h>

namespace {

// Two text fields and one integer field with mixed-case names, so both exact and case-folded key
// matching are exercised.
struct Fields {
  std::string tx, rx;
  int32_t did = 0;
  std::vector<BodyField> list() { return {{"Tx", &tx}, {"Rx", &rx}, {"Did", nullptr, &did}}; }
};

}  // namespace

// Each row gives a body, the expected result and the expected field values. Failing rows still
// show which right-typed fields were filled.
TEST(BodyReader, Table) {
  struct Case {
    std::string body;
    bool ok;
    std::string tx, rx;
    int32_t did;
  } cases[] = {
      {R"({"Tx":"7e0","Rx":"7e8","Did":61840})", true, "7e0", "7e8", 61840},
      {R"({"tX":"7e0","RX":"7e8","did":-5})", true, "7e0", "7e8", -5},
      {R"({"tx":"a","Tx":"b"})", true, "b", "", 0},              // exact match wins over folded
      {R"({"Tx":"b","tx":"a"})", true, "a", "", 0},              // later duplicate wins
      {R"({"Tx":"7e0","Other":[1,{"x":2}],"Rx":"7e8"})", true, "7e0", "7e8", 0},
      {R"({"Tx":null,"Did":null})", true, "", "", 0},
      {"null", true, "", "", 0},
      {R"({"Tx":"7e0"} trailing garbage)", true, "7e0", "", 0},
      {R"({"Tx":7,"Rx":"7e8"})", false, "", "7e8", 0},           // wrong type fails but others fill
      {R"({"Did":"12","Tx":"1"})", false, "1", "", 0},
      {R"({"Did":1.0})", false, "", "", 0},
      {R"({"Did":1e2})", false, "", "", 0},
      {R"({"Did":2147483648})", false, "", "", 0},
      {R"({"Did":-2147483648})", true, "", "", INT32_MIN},
      {R"({"Tx":{"a":1},"Rx":"1"})", false, "", "1", 0},
      {R"({"Tx":true})", false, "", "", 0},
      {"", false, "", "", 0},
      {"   ", false, "", "", 0},
      {"[1,2]", false, "", "", 0},
      {"\"text\"", false, "", "", 0},
      {"42", false, "", "", 0},
      {R"({"Tx":"7e0",)", false, "", "", 0},                   // incomplete: nothing is taken
      {"{\"Tx\":\"\xFF\"}", false, "", "", 0},                  // not UTF-8
  };
  for (const auto& c : cases) {
    // A fresh Fields for each case means any non-default value comes only from this call.
    Fields f;
    EXPECT_EQ(readBody(c.body, f.list()), c.ok) << c.body;
    EXPECT_EQ(f.tx, c.tx) << c.body;
    EXPECT_EQ(f.rx, c.rx) << c.body;
    EXPECT_EQ(f.did, c.did) << c.body;
  }
}

TEST(BodyReader, CapAt1024Bytes) {
  // An object that closes within the first 1024 bytes is read, whatever follows.
  std::string small = R"({"Tx":"7e0","Rx":")" + std::string(1000, 'a') + "\"}";
  ASSERT_LE(small.size(), 1024u);
  // Spaces pad the body to 1100 bytes. The cap cuts inside the padding, after the object has
  // already closed.
  std::string body = small + std::string(1100 - small.size(), ' ');
  Fields f;
  EXPECT_TRUE(readBody(body, f.list()));
  EXPECT_EQ(f.tx, "7e0");

  // Exactly 1024 bytes still fits; one more byte of value does not.
  std::string exact = R"({"Tx":")" + std::string(1024 - 9, 'b') + "\"}";
  ASSERT_EQ(exact.size(), 1024u);
  Fields g;
  EXPECT_TRUE(readBody(exact, g.list()));
  // With 1016 b's the body is 1025 bytes, so the cap drops the final brace and the parse stays
  // incomplete.
  std::string over = R"({"Tx":")" + std::string(1024 - 8, 'b') + "\"}";
  Fields h;
  EXPECT_FALSE(readBody(over, h.list()));
  EXPECT_EQ(h.tx, "");
  // The uncapped reading takes it.
  Fields u;
  EXPECT_TRUE(readBody(over, u.list(), /*capped=*/false));
  // Uncapped, the full value of 1016 bytes is taken.
  EXPECT_EQ(u.tx.size(), 1024u - 8);
}
