/*
 * Turns the helper's argument list into a CommandLine, or into an exit status and the text for
 * standard error. Each flag is looked up in the kFlags table, whose member pointers let one loop
 * set either boolean; the same table drives usageText, so a flag added there is both parsed and
 * listed. parseCommandLine returns at the first error or help request. A rejected boolean value is
 * shown through quoteText, which walks the value with decodeUtf8 and printableNonAscii.
 */
#include "app/command_line.h"

#include <cstdint>
#include <cstdio>

namespace {

struct FlagDef {
  const char* name;
  const char* help;
  // The CommandLine member this flag sets; parseCommandLine writes through it with .*, so a new
  // flag needs only a table entry and a field.
  bool CommandLine::*field;
};

// Alphabetical: the usage text lists the flags in this order.
const FlagDef kFlags[] = {
    {"install", "register the tarnwick:// link so the app can start this helper", &CommandLine::install},
    {"no-startup", "stop starting this helper automatically when you sign in to Windows",
     &CommandLine::noStartup},
};

// Exact, case-sensitive match, so "-Install" is unknown; h and help are not in the table and reach
// the help check in parseCommandLine only after this returns nullptr.
const FlagDef* findFlag(const std::string& name) {
  for (const FlagDef& f : kFlags) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// The boolean forms that the flags accept after "=".
std::optional<bool> parseBool(const std::string& s) {
  // Only these exact spellings count: "tRUE", "yes" and the empty value of "-install=" all give
  // nullopt.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// Decodes one UTF-8 sequence at s[i]. Returns its length and the code point,
// or length 1 and -1 when the byte there does not start a valid sequence
// (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t decodeUtf8(const std::string& s, size_t i, long* cp) {
  auto byte = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned b0 = byte(i);
  *cp = -1;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  // lo and hi bound the second byte only. Example: "\xed\xa0\x80" has b1 0xA0 above hi 0x9F, so
  // length 1 comes back and each of the three bytes is later escaped on its own.
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence. "\xc0\xaf" therefore gives
    // 1 here, then 0xAF fails the same way, yielding two \x escapes.
    return 1;
  }
  // A sequence cut off by the end of the string counts as one invalid byte, so a lone "\xc3"
  // becomes \xc3.
  if (i + len > s.size()) return 1;
  unsigned b1 = byte(i + 1);
  if (b1 < lo || b1 > hi) return 1;
  // The mask keeps the lead byte's payload bits: 5, 4 or 3 for lengths 2, 3 and 4. Example
  // "\xe2\x82\xac": 0x2, then 0x82, then 0x20AC.
  long v = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  v = (v << 6) | (b1 & 0x3F);
  for (size_t k = 2; k < len; ++k) {
    unsigned b = byte(i + k);
    if (b < 0x80 || b > 0xBF) return 1;
    v = (v << 6) | (b & 0x3F);
  }
  *cp = v;
  return len;
}

// Whether a non-ASCII code point is shown as it is: letters, marks, numbers,
// punctuation and symbols are; controls, format characters, separators other
// than the ASCII space, private-use code points and noncharacters are not.
bool printableNonAscii(long c) {
  struct Range {
    long lo, hi;
  };
  static const Range kHidden[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x8E2, 0x8E2},     {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},
      {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
      {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE00FF},
      {0xE01F0, 0x10FFFF},
  };
  if ((c & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF in every plane
  // Linear scan over inclusive ranges; anything outside every range counts as printable,
  // unassigned code points included.
  for (const Range& r : kHidden) {
    if (c >= r.lo && c <= r.hi) return false;
  }
  return true;
}

std::string hex(const char* format, long v) {
  char buf[16];
  // Callers pass a byte or a code point up to 0x10FFFF, so the longest result, ten characters for
  // \U0010ffff plus the NUL, fits in buf.
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned long>(v));
  return buf;
}

// The error line, a line break, then the full usage text; every error path in parseCommandLine
// goes through here.
std::string bad(const std::string& line, const std::string& program) {
  return line + "\n" + usageText(program);
}

}  // namespace

std::string quoteText(const std::string& text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    long c;
    size_t len = decodeUtf8(text, i, &c);
    // Only the single byte at i is escaped and len is 1, so decoding resumes at the very next
    // byte.
    if (c < 0) {
      out += hex("\\x%02x", static_cast<unsigned char>(text[i]));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if ((c >= 0x20 && c < 0x7F) || (c >= 0x80 && printableNonAscii(c))) {
      out.append(text, i, len);
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += hex("\\x%02x", c);
          } else if (c < 0x10000) {
            out += hex("\\u%04x", c);
          } else {
            out += hex("\\U%08x", c);
          }
      }
    }
    i += len;
  }
  return out + "\"";
}

std::string usageText(const std::string& programName) {
  std::string out = "Usage of " + programName + ":\n";
  for (const FlagDef& f : kFlags) {
    out += std::string("  -") + f.name + "\n    \t" + f.help + "\n";
  }
  return out;
}

CommandLineParse parseCommandLine(const std::vector<std::string>& args) {
  CommandLineParse result;
  const std::string program = args.empty() ? std::string() : args[0];
  // Starting at 1 skips the program name; with no arguments the loop never runs and exitStatus
  // stays unset.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "" and "-" are shorter than 2 and end the flags without error; whatever follows is never
    // read.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-flag argument
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the flags
    }
    std::string name = arg.substr(dashes);
    // Checked before splitting at "=", so "---x", "-=x" and "--=x" are syntax errors rather than
    // unknown flags.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      result.exitStatus = 2;
      result.errorOutput = bad("bad flag syntax: " + arg, program);
      return result;
    }
    bool hasValue = false;
    std::string value;
    // Only the first "=" splits, so "-install=1=1" carries the value "1=1", which parseBool
    // rejects.
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const FlagDef* flag = findFlag(name);
    if (!flag) {
      // Help is handled only after the lookup fails, so "-h=false" still asks for help, and the
      // early return means "-h -x" never reaches -x.
      if (name == "h" || name == "help") {
        result.exitStatus = 0;
        result.errorOutput = usageText(program);
        return result;
      }
      result.exitStatus = 2;
      result.errorOutput = bad("flag provided but not defined: -" + name, program);
      return result;
    }
    bool on = true;
    if (hasValue) {
      std::optional<bool> parsed = parseBool(value);
      if (!parsed) {
        result.exitStatus = 2;
        result.errorOutput =
            bad("invalid boolean value " + quoteText(value) + " for -" + name + ": parse error", program);
        return result;
      }
      on = *parsed;
    }
    // A later flag overwrites an earlier one: "-install -install=false" leaves install false.
    result.flags.*(flag->field) = on;
  }
  return result;
}
