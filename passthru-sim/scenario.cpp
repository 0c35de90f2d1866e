/*
 * Turns scenario JSON into a Scenario without throwing. parseScenario parses the text with
 * exceptions off, then walks the top-level keys through one Reader, which hands each section to
 * readFault, readModule, readObd or readTp20. Every object is checked against its allowed keys,
 * and each bad value records a "<place>: <what>" message of which only the first is kept; later
 * reads fall back to their defaults so parsing runs to the end. loadScenario chooses between the
 * file named in the environment and the built-in JSON and passes the text to parseScenario.
 */
#include "scenario.h"

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sim {

using json = nlohmann::json;

namespace {

// Reads typed values out of the scenario JSON without exceptions. The first
// problem is kept in `error` as "<place>: <what>"; after it every read
// returns its default, so callers check `ok()` once at the end.
class Reader {
 public:
  // Empty while no read has failed; otherwise it holds only the first failure.
  std::string error;

  bool ok() const { return error.empty(); }

  // Later failures are dropped so the message names the first bad place. An empty place, as at the
  // top level, reads as "scenario", e.g. "scenario: unknown key \"vbatt\"".
  void fail(const std::string& where, const std::string& what) {
    if (ok()) error = (where.empty() ? std::string("scenario") : where) + ": " + what;
  }

  // Whether `v` is an object holding only keys from `allowed`.
  bool object(const json& v, const std::string& where, std::initializer_list<const char*> allowed) {
    if (!v.is_object()) {
      fail(where, "expected an object");
      return false;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool known = false;
      for (const char* k : allowed) known = known || it.key() == k;
      if (!known) {
        fail(where, "unknown key \"" + it.key() + "\"");
        return false;
      }
    }
    return true;
  }

  // A missing key yields def; a key of another type records an error and also yields def, so
  // "echo": 3 gives "echo: expected true or false".
  bool flag(const json& obj, const char* key, const std::string& where, bool def) {
    if (!obj.contains(key)) return def;
    const json& v = obj[key];
    if (!v.is_boolean()) {
      fail(at(where, key), "expected true or false");
      return def;
    }
    return v.get<bool>();
  }

  // Floats are refused. The range is inclusive and is not applied to def: times -2 checked against
  // -1 upward fails with "out of range".
  int64_t integer(const json& obj, const char* key, const std::string& where, int64_t def, int64_t lo, int64_t hi) {
    if (!obj.contains(key)) return def;
    const json& v = obj[key];
    if (!v.is_number_integer()) {
      fail(at(where, key), "expected an integer");
      return def;
    }
    int64_t n = v.get<int64_t>();
    if (n < lo || n > hi) {
      fail(at(where, key), "out of range");
      return def;
    }
    return n;
  }

  // A CAN id or address: a number, or hex text with or without "0x".
  uint32_t id(const json& obj, const char* key, const std::string& where, uint32_t def, uint32_t hi) {
    if (!obj.contains(key)) return def;
    const json& v = obj[key];
    uint32_t n = def;
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > hi) return fail(at(where, key), "out of range"), def;
      n = static_cast<uint32_t>(v.get<uint64_t>());
    } else if (v.is_string()) {
      std::string s = v.get<std::string>();
      // Strips one 0x or 0X prefix before base-16 parsing.
      if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s = s.substr(2);
      char* end = nullptr;
      // The empty check comes first so that end is set before it is read. Any character that
      // strtoull stops at fails the id: "7G0" stops at G and gives "bad hex id", and so does text
      // that is only "0x".
      unsigned long long parsed = s.empty() ? 0 : std::strtoull(s.c_str(), &end, 16);
      if (s.empty() || *end != '\0' || parsed > hi) return fail(at(where, key), "bad hex id"), def;
      n = static_cast<uint32_t>(parsed);
    } else {
      fail(at(where, key), "expected a hex string or a number");
    }
    return n;
  }

  std::string text(const json& obj, const char* key, const std::string& where, const std::string& def) {
    if (!obj.contains(key)) return def;
    const json& v = obj[key];
    if (!v.is_string()) return fail(at(where, key), "expected a string"), def;
    return v.get<std::string>();
  }

  // Text that fromHex cannot turn into bytes, such as "6x", records "bad hex" and yields no bytes.
  Bytes hex(const json& v, const std::string& where) {
    if (!v.is_string()) return fail(where, "expected hex text"), Bytes{};
    auto b = fromHex(v.get<std::string>());
    if (!b) return fail(where, "bad hex"), Bytes{};
    return *b;
  }

  // A set of request numbers: a list of positive integers.
  std::set<int> numbers(const json& obj, const char* key, const std::string& where) {
    std::set<int> out;
    if (!obj.contains(key)) return out;
    const json& v = obj[key];
    if (!v.is_array()) return fail(at(where, key), "expected a list of numbers"), out;
    for (const json& n : v) {
      if (!n.is_number_integer() || n.get<int64_t>() < 1 || n.get<int64_t>() > 1000000)
        return fail(at(where, key), "expected request numbers from 1"), out;
      out.insert(static_cast<int>(n.get<int64_t>()));
    }
    return out;
  }

  // One answer: hex text (one step after `delayMs`) or a list of steps, each
  // hex text or {"delayMs", "data", "declaredLength"}.
  std::vector<Step> steps(const json& v, const std::string& where, int delayMs) {
    std::vector<Step> out;
    if (v.is_string()) {
      out.push_back(Step{delayMs, hex(v, where), std::nullopt});
      return out;
    }
    if (!v.is_array()) return fail(where, "expected hex text or a list of steps"), out;
    for (size_t i = 0; i < v.size(); ++i) {
      std::string w = where + "[" + std::to_string(i) + "]";
      const json& s = v[i];
      if (s.is_string()) {
        out.push_back(Step{delayMs, hex(s, w), std::nullopt});
        continue;
      }
      // An element that is neither text nor a valid step object ends the list.
      if (!object(s, w, {"delayMs", "data", "declaredLength"})) return out;
      if (!s.contains("data")) return fail(w, "missing \"data\""), out;
      Step step;
      step.delayMs = static_cast<int>(integer(s, "delayMs", w, delayMs, 0, 600000));
      step.data = hex(s["data"], at(w, "data"));
      if (s.contains("declaredLength"))
        step.declaredLength = static_cast<uint16_t>(integer(s, "declaredLength", w, 0, 0, 0xFFFF));
      out.push_back(std::move(step));
    }
    return out;
  }

  Script script(const json& obj, const std::string& where, int delayMs) {
    Script out;
    if (!obj.contains("answers")) return out;
    std::string w = at(where, "answers");
    const json& v = obj["answers"];
    if (!v.is_object()) return fail(w, "expected an object"), out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Keys are normalised through fromHex and toHex, so the same bytes spelt in another case
      // land on one entry and the later spelling replaces the earlier. An empty or bad key fails
      // the whole script.
      auto key = fromHex(it.key());
      if (!key || key->empty()) return fail(w, "bad request hex \"" + it.key() + "\""), out;
      out[toHex(*key)] = steps(it.value(), at(w, toHex(*key)), delayMs);
    }
    return out;
  }

  Unknown unknown(const json& obj, const std::string& where, Unknown def) {
    std::string s = text(obj, "unknown", where, "");
    // An absent key and an empty string both give def.
    if (s.empty()) return def;
    if (s == "reject") return Unknown::Reject;
    if (s == "silent") return Unknown::Silent;
    fail(at(where, "unknown"), "expected \"reject\" or \"silent\"");
    return def;
  }

  // Runs `each` on every element of the list under `key`.
  template <typename F>
  void list(const json& obj, const char* key, const std::string& where, F each) {
    if (!obj.contains(key)) return;
    const json& v = obj[key];
    if (!v.is_array()) return fail(at(where, key), "expected a list");
    for (size_t i = 0; i < v.size() && ok(); ++i) each(v[i], std::string(key) + "[" + std::to_string(i) + "]");
  }

  // Joins place and key with a dot; at the top level the key stands alone.
  static std::string at(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
  }
};

// The ten entry points a fault may name; any other fn fails the scenario.
const char* kFunctions[] = {"PassThruOpen",           "PassThruClose",         "PassThruConnect",
                            "PassThruDisconnect",     "PassThruReadMsgs",      "PassThruWriteMsgs",
                            "PassThruStartMsgFilter", "PassThruStopMsgFilter", "PassThruIoctl",
                            "PassThruGetLastError"};

// The caller fixes fn for connectFail entries; otherwise it is read from the entry, so an entry
// without fn fails as unknown entry point "". times defaults to 1 for faults but to -1, every
// matching call, for connectFail.
Fault readFault(Reader& r, const json& v, const std::string& w, const std::string& fn) {
  Fault f;
  f.fn = fn.empty() ? r.text(v, "fn", w, "") : fn;
  bool known = false;
  for (const char* k : kFunctions) known = known || f.fn == k;
  if (!known) r.fail(Reader::at(w, "fn"), "unknown entry point \"" + f.fn + "\"");
  // status must lie in 1..0x7FFFFFFF, so a fault cannot return 0.
  f.status = static_cast<int32_t>(r.integer(v, "status", w, 7, 1, 0x7FFFFFFF));
  f.skip = static_cast<int>(r.integer(v, "skip", w, 0, 0, 1000000000));
  f.times = static_cast<int>(r.integer(v, "times", w, fn.empty() ? 1 : -1, -1, 1000000000));
  // Match keys stay empty unless given. proto, flags and ioctl accept hex text or numbers; baud
  // accepts only an integer.
  if (v.contains("proto")) f.proto = r.id(v, "proto", w, 0, 0xFFFFFFFF);
  if (v.contains("flags")) f.flags = r.id(v, "flags", w, 0, 0xFFFFFFFF);
  if (v.contains("baud")) f.baud = static_cast<uint32_t>(r.integer(v, "baud", w, 0, 0, 0xFFFFFFFF));
  if (v.contains("ioctl")) f.ioctl = r.id(v, "ioctl", w, 0, 0xFFFFFFFF);
  return f;
}

UdsModule readModule(Reader& r, const json& v, const std::string& w) {
  UdsModule m;
  if (!r.object(v, w, {"name", "request", "response", "baud", "delayMs", "answers", "unknown", "coding", "codingDid",
                       "firstFrameIndication"}))
    return m;
  // Missing ids are reported, but reading goes on and the ids stay 0.
  if (!v.contains("request") || !v.contains("response")) r.fail(w, "needs \"request\" and \"response\" ids");
  m.name = r.text(v, "name", w, "");
  m.request = r.id(v, "request", w, 0, 0x1FFFFFFF);
  m.response = r.id(v, "response", w, 0, 0x1FFFFFFF);
  m.baud = static_cast<uint32_t>(r.integer(v, "baud", w, 500000, 1, 0xFFFFFFFF));
  m.delayMs = static_cast<int>(r.integer(v, "delayMs", w, 5, 0, 600000));
  // Read after delayMs so plain-hex steps take the module's delay.
  m.answers = r.script(v, w, m.delayMs);
  m.unknown = r.unknown(v, w, Unknown::Reject);
  if (v.contains("coding")) m.coding = r.hex(v["coding"], Reader::at(w, "coding"));
  // Read as an id, so "0600" and 1536 give the same value.
  m.codingDid = static_cast<uint16_t>(r.id(v, "codingDid", w, 0x0600, 0xFFFF));
  m.firstFrameIndication = r.flag(v, "firstFrameIndication", w, false);
  return m;
}

// The link names accepted under obd.link.
const std::pair<const char*, ObdLink> kLinks[] = {
    {"can11-500k", ObdLink::Can11At500k}, {"can29-500k", ObdLink::Can29At500k},
    {"can11-250k", ObdLink::Can11At250k}, {"can29-250k", ObdLink::Can29At250k},
    {"j1850vpw", ObdLink::J1850Vpw},      {"j1850pwm", ObdLink::J1850Pwm},
    {"iso14230", ObdLink::Iso14230},      {"iso9141", ObdLink::Iso9141}};

ObdProfile readObd(Reader& r, const json& v) {
  const std::string w = "obd";
  ObdProfile p;
  if (!r.object(v, w, {"link", "keyBytes", "ecus"})) return p;
  // present is set only once the obd object has passed its key check.
  p.present = true;
  std::string link = r.text(v, "link", w, "can11-500k");
  bool known = false;
  for (const auto& [name, value] : kLinks)
    if (link == name) p.link = value, known = true;
  // An unknown name leaves the link at its default and records the failure.
  if (!known) r.fail("obd.link", "unknown link \"" + link + "\"");
  if (v.contains("keyBytes")) p.keyBytes = r.hex(v["keyBytes"], "obd.keyBytes");
  r.list(v, "ecus", w, [&](const json& e, const std::string& name) {
    std::string we = "obd." + name;
    ObdEcu ecu;
    if (!r.object(e, we, {"name", "address", "request", "response", "delayMs", "checksum", "answers", "unknown"}))
      return;
    ecu.name = r.text(e, "name", we, "");
    ecu.address = static_cast<uint8_t>(r.id(e, "address", we, 0x10, 0xFF));
    // An ECU address inside the range gets 11-bit ids by offset from the base ids; address 10 ends
    // up on 7e0 and 7e8 in the tests. An address outside the range keeps 0, meaning no CAN id,
    // unless request or response is given.
    if (ecu.address >= obdcan::kFirstEcu && ecu.address <= obdcan::kLastEcu) {
      ecu.canRequest = obdcan::kRequestBase11 + (ecu.address - obdcan::kFirstEcu);
      ecu.canResponse = obdcan::kResponseBase11 + (ecu.address - obdcan::kFirstEcu);
    }
    // Explicit ids replace the derived ones but must fit in 11 bits.
    ecu.canRequest = r.id(e, "request", we, ecu.canRequest, kMaxStandardId);
    ecu.canResponse = r.id(e, "response", we, ecu.canResponse, kMaxStandardId);
    ecu.delayMs = static_cast<int>(r.integer(e, "delayMs", we, 20, 0, 600000));
    // Defaults to true; it matters only on ISO 9141 and ISO 14230 answers.
    ecu.checksum = r.flag(e, "checksum", we, true);
    ecu.answers = r.script(e, we, ecu.delayMs);
    ecu.unknown = r.unknown(e, we, Unknown::Silent);
    p.ecus.push_back(std::move(ecu));
  });
  return p;
}

Tp20Module readTp20(Reader& r, const json& v, const std::string& w) {
  Tp20Module m;
  if (!r.object(v, w, {"name", "address", "rx", "tx", "setup", "answerParameters", "answerDisconnect",
                       "ackMiddleFrames", "delayMs", "answers", "unknown", "noAck", "silentFor", "disconnectAt",
                       "channelTest", "noise"}))
    return m;
  m.name = r.text(v, "name", w, "");
  m.address = static_cast<uint8_t>(r.id(v, "address", w, 0x01, 0xFF));
  m.rx = r.id(v, "rx", w, 0x300, kMaxStandardId);
  m.tx = r.id(v, "tx", w, 0x740, kMaxStandardId);
  // setup defaults to accept; any text other than the three names fails.
  std::string setup = r.text(v, "setup", w, "accept");
  if (setup == "refuse") m.setup = Tp20Module::Setup::Refuse;
  else if (setup == "silent") m.setup = Tp20Module::Setup::Silent;
  else if (setup != "accept") r.fail(Reader::at(w, "setup"), "expected \"accept\", \"refuse\" or \"silent\"");
  m.answerParameters = r.flag(v, "answerParameters", w, true);
  m.answerDisconnect = r.flag(v, "answerDisconnect", w, true);
  m.ackMiddleFrames = r.flag(v, "ackMiddleFrames", w, false);
  m.delayMs = static_cast<int>(r.integer(v, "delayMs", w, 5, 0, 600000));
  m.answers = r.script(v, w, m.delayMs);
  m.unknown = r.unknown(v, w, Unknown::Reject);
  m.noAck = r.numbers(v, "noAck", w);
  m.silentFor = r.numbers(v, "silentFor", w);
  m.disconnectAt = r.numbers(v, "disconnectAt", w);
  // channelTest is set only when its object passes the key check; its fields default to request 1,
  // after frame 1, waiting.
  if (v.contains("channelTest")) {
    const json& t = v["channelTest"];
    std::string wt = Reader::at(w, "channelTest");
    if (r.object(t, wt, {"request", "afterFrame", "wait"})) {
      ChannelTest ct;
      ct.request = static_cast<int>(r.integer(t, "request", wt, 1, 1, 1000000));
      ct.afterFrame = static_cast<int>(r.integer(t, "afterFrame", wt, 1, 1, 1000000));
      ct.wait = r.flag(t, "wait", wt, true);
      m.channelTest = ct;
    }
  }
  r.list(v, "noise", w, [&](const json& n, const std::string& name) {
    std::string wn = Reader::at(w, name);
    if (!r.object(n, wn, {"id", "data"})) return;
    NoiseFrame f;
    f.id = r.id(n, "id", wn, 0, 0x1FFFFFFF);
    // A noise frame without data is an empty frame. More than eight bytes fails, but the frame is
    // still added.
    f.data = n.contains("data") ? r.hex(n["data"], Reader::at(wn, "data")) : Bytes{};
    if (f.data.size() > 8) r.fail(Reader::at(wn, "data"), "a CAN frame holds at most 8 bytes");
    m.noise.push_back(std::move(f));
  });
  return m;
}

}  // namespace

// The value may be partly filled when error is set, because reading continues past the first
// failure. A top level that is not an object leaves every field at its default.
Outcome<Scenario> parseScenario(const std::string& text) {
  Outcome<Scenario> out;
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) {
    out.error = "scenario: not valid JSON";
    return out;
  }
  Reader r;
  Scenario& s = out.value;
  if (r.object(root, "", {"vbattMv", "echo", "frameGapMs", "emptyReads", "oversize", "lastError", "lastErrorRaw80",
                          "faults", "connectFail", "modules", "obd", "tp20"})) {
    s.vbattMv = static_cast<uint32_t>(r.integer(root, "vbattMv", "", 12400, 0, 0xFFFFFFFF));
    s.echo = r.flag(root, "echo", "", false);
    s.frameGapMs = static_cast<int>(r.integer(root, "frameGapMs", "", 2, 0, 60000));
    s.emptyReads = r.flag(root, "emptyReads", "", false);
    // oversize must be an object holding only skip. When it is present and valid, oversizeSkip is
    // set to skip, or to 0 if skip is absent.
    if (root.contains("oversize") && r.object(root["oversize"], "oversize", {"skip"}))
      s.oversizeSkip = static_cast<int>(r.integer(root["oversize"], "skip", "oversize", 0, 0, 1000000000));
    // The Scenario's own text is the default, so only a given lastError replaces it; an empty
    // string is kept as given.
    s.lastError = r.text(root, "lastError", "", s.lastError);
    s.lastErrorRaw80 = r.flag(root, "lastErrorRaw80", "", false);
    r.list(root, "faults", "", [&](const json& v, const std::string& w) {
      if (r.object(v, w, {"fn", "status", "skip", "times", "proto", "flags", "baud", "ioctl"}))
        s.faults.push_back(readFault(r, v, w, ""));
    });
    // connectFail entries become PassThruConnect faults appended after the faults list. They take
    // no fn, skip, times or ioctl.
    r.list(root, "connectFail", "", [&](const json& v, const std::string& w) {
      if (r.object(v, w, {"status", "proto", "flags", "baud"}))
        s.faults.push_back(readFault(r, v, w, "PassThruConnect"));
    });
    r.list(root, "modules", "", [&](const json& v, const std::string& w) { s.modules.push_back(readModule(r, v, w)); });
    if (root.contains("obd")) s.obd = readObd(r, root["obd"]);
    r.list(root, "tp20", "", [&](const json& v, const std::string& w) { s.tp20.push_back(readTp20(r, v, w)); });
  }
  // The first recorded error, or none.
  out.error = r.error;
  return out;
}

// An unset or empty variable selects the built-in vehicle. The file is read whole. A missing file
// gives "cannot read scenario" with the path, and so does an empty one, because streaming an empty
// buffer sets failbit.
Outcome<Scenario> loadScenario() {
  const char* path = std::getenv("PASSTHRU_SIM_SCENARIO");
  if (path == nullptr || *path == '\0') return parseScenario(defaultScenarioJson());
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    Outcome<Scenario> out;
    out.error = std::string("cannot read scenario ") + path;
    return out;
  }
  return parseScenario(text.str());
}

}  // namespace sim
