// Google Benchmark micro-benchmarks of the body reader (readBody) and the
// reply writer (json::toText, json::writeString, json::writeFloat), on the
// bodies and replies the web app actually sends and gets.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "service/body_reader.h"
#include "service/json_writer.h"

namespace {

// --- body reader ---

void readIds(benchmark::State& state, const std::string& body, bool capped) {
  for (auto _ : state) {
    std::string tx, rx;
    int32_t did = 0;
    bool ok = readBody(body, {{"Tx", &tx}, {"Rx", &rx}, {"Did", nullptr, &did}}, capped);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(did);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// The /read body as the web app sends it.
void BM_ReadBody_Read(benchmark::State& state) {
  readIds(state, R"({"Tx":"7E0","Rx":"7E8","Did":61840})", false);
}
BENCHMARK(BM_ReadBody_Read);

// Keys in another case: the exact match fails and the case-insensitive one wins.
void BM_ReadBody_FoldedKeys(benchmark::State& state) {
  readIds(state, R"({"tx":"7E0","rx":"7E8","did":61840})", false);
}
BENCHMARK(BM_ReadBody_FoldedKeys);

// An object that fills most of the 1024-byte cap with keys nobody asked for.
void BM_ReadBody_NearCap(benchmark::State& state) {
  std::string body = R"({"Tx":"7E0","Rx":"7E8","Did":61840,"note":")" + std::string(900, 'x') + "\"}";
  readIds(state, body, true);
}
BENCHMARK(BM_ReadBody_NearCap);

// A body that is not JSON: the common failure.
void BM_ReadBody_Malformed(benchmark::State& state) { readIds(state, R"({"Tx":"7E0","Rx":)", true); }
BENCHMARK(BM_ReadBody_Malformed);

// A large body read uncapped (/read, /open read the whole first value).
void BM_ReadBody_Uncapped64K(benchmark::State& state) {
  std::string body = R"({"pad":")" + std::string(64 * 1024, 'a') + R"(","Tx":"7E0","Rx":"7E8","Did":61840})";
  readIds(state, body, false);
}
BENCHMARK(BM_ReadBody_Uncapped64K);

// --- reply writer ---

json::Value statusReply() {
  return json::Value::object({{"app", "tarnwick-j2534"},
                              {"connected", true},
                              {"device", "Tarnwick simulated vehicle"},
                              {"version", "1.11.0"}});
}

std::string hexOf(size_t bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < bytes; ++i) {
    s += digits[(i * 7) & 15];
    s += digits[(i * 3) & 15];
  }
  return s;
}

void BM_ToText_Status(benchmark::State& state) {
  json::Value v = statusReply();
  for (auto _ : state) benchmark::DoNotOptimize(json::toText(v));
}
BENCHMARK(BM_ToText_Status);

// {"response": hex} for an answer of `range(0)` bytes (24: a VIN; 4124: the largest).
void BM_ToText_Response(benchmark::State& state) {
  json::Value v = json::Value::object({{"response", hexOf(static_cast<size_t>(state.range(0)))}});
  size_t size = 0;
  for (auto _ : state) {
    std::string s = json::toText(v);
    size = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ToText_Response)->Arg(24)->Arg(4124);

// Building the value and writing it, as a handler does for every reply.
void BM_BuildAndWrite_Response(benchmark::State& state) {
  std::string hex = hexOf(24);
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::toText(json::Value::object({{"response", hex}})));
  }
}
BENCHMARK(BM_BuildAndWrite_Response);

// An array of 32 records (an OBD reply's shape).
void BM_ToText_Records(benchmark::State& state) {
  std::vector<json::Value> items;
  for (int i = 0; i < 32; ++i) {
    items.push_back(json::Value::record({{"ecu", "7E8"}, {"pid", i}, {"value", 12.5 + i}, {"raw", hexOf(4)}}));
  }
  json::Value v = json::Value::object({{"results", json::Value::array(items)}});
  for (auto _ : state) benchmark::DoNotOptimize(json::toText(v));
}
BENCHMARK(BM_ToText_Records);

void writeStrings(benchmark::State& state, const std::string& s) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::writeString(out, s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_WriteString_Plain(benchmark::State& state) { writeStrings(state, "Tarnwick simulated vehicle"); }
BENCHMARK(BM_WriteString_Plain);

void BM_WriteString_Plain1K(benchmark::State& state) { writeStrings(state, std::string(1024, 'a')); }
BENCHMARK(BM_WriteString_Plain1K);

// Every escape the writer makes: < > &, quotes, control characters, U+2028.
void BM_WriteString_Escapes(benchmark::State& state) {
  writeStrings(state, "<b>\"a\" & 'b'</b>\n\t\x01 line\xE2\x80\xA8sep\\");
}
BENCHMARK(BM_WriteString_Escapes);

void BM_WriteString_Utf8(benchmark::State& state) { writeStrings(state, "Fahrzeug: Prüfung läuft – 12 V ✓"); }
BENCHMARK(BM_WriteString_Utf8);

void BM_WriteString_InvalidUtf8(benchmark::State& state) { writeStrings(state, "driver \xFF\xFE text \xC3 end \xED\xA0\x80"); }
BENCHMARK(BM_WriteString_InvalidUtf8);

void writeFloats(benchmark::State& state, double v) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::writeFloat(out, v);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_WriteFloat_Voltage(benchmark::State& state) { writeFloats(state, 12.4); }
BENCHMARK(BM_WriteFloat_Voltage);
void BM_WriteFloat_Integral(benchmark::State& state) { writeFloats(state, 3000); }
BENCHMARK(BM_WriteFloat_Integral);
void BM_WriteFloat_Long(benchmark::State& state) { writeFloats(state, 0.1 + 0.2); }
BENCHMARK(BM_WriteFloat_Long);
void BM_WriteFloat_Tiny(benchmark::State& state) { writeFloats(state, 1.5e-9); }
BENCHMARK(BM_WriteFloat_Tiny);

}  // namespace

BENCHMARK_MAIN();
