/*
 * Table tests for parseHex and decodeHex, covering accepted forms, rejected prefixes, signs,
 * spaces, the 32-bit boundary and odd length, plus one test of lowercase encoding.
 */
#include "service/hex.h"

#include <gtest/gtest.h>

TEST(ParseHex, Table) {
  struct Case {
    const char* in;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"7e0", true, 0x7E0},       {"07E0", true, 0x7E0},       {"0", true, 0},
      {"FFFFFFFF", true, 0xFFFFFFFF}, {"000000007e0", true, 0x7E0}, {"18DA10F1", true, 0x18DA10F1},
      {"", false, 0},             {"0x7E0", false, 0},         {"+7E0", false, 0},
      {"-1", false, 0},           {" 7E0", false, 0},          {"7E0 ", false, 0},
      {"7_E0", false, 0},         {"7g0", false, 0},           {"100000000", false, 0},
  };
  // The value is compared only for cases that expect success.
  for (const auto& c : cases) {
    auto r = parseHex(c.in);
    EXPECT_EQ(r.err.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(r.value, c.value) << c.in;
    }
  }
}

TEST(DecodeHex, Table) {
  struct Case {
    const char* in;
    bool ok;
    Bytes out;
  } cases[] = {
      {"", true, {}},
      {"0100", true, {0x01, 0x00}},
      {"aBcD", true, {0xAB, 0xCD}},
      {"P0", false, {}},
      {"010", false, {}},
      {"0 10", false, {}},
      {"zz", false, {}},
  };
  // An empty input must succeed with no bytes, while "0 10" fails on a non-hex character rather
  // than on its odd length.
  for (const auto& c : cases) {
    auto r = decodeHex(c.in);
    EXPECT_EQ(r.err.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(r.value, c.out) << c.in;
    }
  }
}

TEST(EncodeHex, LowercaseWithoutSeparators) {
  EXPECT_EQ(encodeHex(Bytes{0x62, 0xF1, 0x90, 0x0A}), "62f1900a");
  // Empty input gives empty output.
  EXPECT_EQ(encodeHex(Bytes{}), "");
}
