#pragma once
// Reading a request body into named text and integer fields.
//
// Only the first JSON value of the body is read; bytes after it are ignored.
// Keys match field names exactly first, otherwise without regard to ASCII
// case; unknown keys are ignored; a later duplicate wins; null leaves a field
// as it is. A text field takes only a JSON string, an integer field only an
// integer literal within the signed 32-bit range. The literal null as the
// whole body is accepted and fills nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BodyField {
  const char* name;
  std::string* text = nullptr;  // exactly one of text and number is set
  int32_t* number = nullptr;
};

constexpr size_t kBodyCap = 1024;

// Fills `fields` from `body`, reading at most kBodyCap bytes when `capped`.
// Returns false when the body is empty, is not JSON, is a JSON value other
// than an object or null, does not complete within the cap, or has a value of
// the wrong type for a field. Fields of the right type are filled even then,
// unless the body is not one complete JSON value, in which case nothing is.
bool readBody(std::string_view body, const std::vector<BodyField>& fields, bool capped = true);
