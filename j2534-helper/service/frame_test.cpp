/*
 * Tests the frame. cors() must answer preflights without running the handler or taking mu, run
 * every other method under mu, and release mu when the handler throws. It also covers exact origin
 * matching, the order of passGuard's checks, the status reply with no session, and the router's
 * plain 404.
 */
#include "service/frame.h"

#include <gtest/gtest.h>

#include "service/endpoints.h"

namespace {

// Every test request gets path /x; only the method and headers vary.
Request request(std::string method, HeaderList headers = {}) {
  Request r;
  r.method = std::move(method);
  r.path = "/x";
  r.headers = std::move(headers);
  return r;
}

void expectCorsHeaders(const Reply& w) {
  EXPECT_EQ(w.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(w.header("Access-Control-Allow-Headers"), "Content-Type, X-ECU-Confirm");
  EXPECT_EQ(w.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(w.header("Access-Control-Allow-Private-Network"), "true");
}

}  // namespace

TEST(Cors, PreflightIsAnsweredWithoutTheHandlerOrTheLock) {
  bool ran = false;
  Handler h = cors([&](Reply&, const Request&) { ran = true; });
  // The test thread holds mu itself, so a preflight branch that took the lock could not complete
  // normally here.
  std::lock_guard<std::mutex> held(mu);  // a slow exchange holds the lock
  Reply w;
  h(w, request("OPTIONS"));
  EXPECT_FALSE(ran);
  EXPECT_EQ(w.status, 204);
  EXPECT_EQ(w.body, "");
  expectCorsHeaders(w);
}

TEST(Cors, OtherMethodsRunTheHandlerUnderTheLock) {
  // "options" is lowercase and therefore not a preflight, so it must reach the handler like the
  // other methods.
  for (const char* method : {"GET", "POST", "options", "DELETE"}) {
    bool lockedInside = false;
    Handler h = cors([&](Reply& w, const Request&) {
      // try_lock failing shows that mu is held; if it succeeds, the lock is released again at
      // once.
      lockedInside = !mu.try_lock();
      if (!lockedInside) mu.unlock();
      writeError(w, 409, "Not connected");
    });
    Reply w;
    // The earlier value must be replaced, which the count of Origin headers below confirms.
    w.setHeader("Access-Control-Allow-Origin", "earlier value");
    h(w, request(method));
    EXPECT_TRUE(lockedInside) << method;
    EXPECT_EQ(w.status, 409);
    EXPECT_EQ(w.body, "{\"error\":\"Not connected\"}\n");
    EXPECT_EQ(w.header("Content-Type"), "application/json");
    expectCorsHeaders(w);
    EXPECT_EQ(std::count_if(w.headers.begin(), w.headers.end(),
                            [](const auto& kv) { return kv.first == "Access-Control-Allow-Origin"; }),
              1);
  }
}

TEST(Cors, LockIsReleasedWhenTheHandlerThrows) {
  Handler h = cors([](Reply&, const Request&) { throw std::runtime_error("boom"); });
  Reply w;
  EXPECT_THROW(h(w, request("POST")), std::runtime_error);
  // Succeeding here shows that the lock was released while the exception unwound.
  ASSERT_TRUE(mu.try_lock());
  mu.unlock();
}

TEST(AllowedOrigin, OnlyExactTrustedOrigins) {
  struct Case {
    HeaderList headers;
    bool ok;
  } cases[] = {
      {{{"Origin", "https://app.tarnwick.com"}}, true},
      {{{"origin", "https://preview.tarnwick.com"}}, true},
      {{{"ORIGIN", "http://localhost:8080"}}, true},
      {{{"Origin", "http://localhost:8080"}, {"Origin", "https://evil.example"}}, true},
      {{{"Origin", "https://evil.example"}, {"Origin", "http://localhost:8080"}}, false},
      {{}, false},
      {{{"Origin", ""}}, false},
      {{{"Origin", "https://app.tarnwick.com/"}}, false},
      {{{"Origin", "https://APP.tarnwick.com"}}, false},
      {{{"Origin", "https://app.tarnwick.com:443"}}, false},
      {{{"Origin", "http://localhost:8081"}}, false},
      {{{"Origin", "null"}}, false},
  };
  // The rows cover case-insensitive header names, the first Origin winning over a later one, and
  // exact-value matching of the origin.
  for (const auto& c : cases) EXPECT_EQ(allowedOrigin(request("POST", c.headers)), c.ok);
}

// A missing origin gives 403 even when the confirmation is right. A wrong method, a missing value,
// a near-miss value or another operation's value gives 400. The header name itself may be in any
// case.
TEST(Guard, OriginFirstThenMethodAndConfirmation) {
  struct Case {
    const char* method;
    HeaderList headers;
    int status;  // 0: passes
    const char* body;
  } cases[] = {
      {"GET", {}, 403, "{\"error\":\"Clearing is only permitted from Tarnwick\"}\n"},
      {"POST", {{"X-ECU-Confirm", "clear-module-dtcs"}}, 403, "{\"error\":\"Clearing is only permitted from Tarnwick\"}\n"},
      {"GET", {{"Origin", "http://localhost:8080"}, {"X-ECU-Confirm", "clear-module-dtcs"}}, 400,
       "{\"error\":\"Explicit clear confirmation required\"}\n"},
      {"POST", {{"Origin", "http://localhost:8080"}}, 400, "{\"error\":\"Explicit clear confirmation required\"}\n"},
      {"POST", {{"Origin", "http://localhost:8080"}, {"X-ECU-Confirm", "clear-module-dtc"}}, 400,
       "{\"error\":\"Explicit clear confirmation required\"}\n"},
      {"POST", {{"Origin", "http://localhost:8080"}, {"X-ECU-Confirm", "clear-obd-codes"}}, 400,
       "{\"error\":\"Explicit clear confirmation required\"}\n"},
      {"POST", {{"Origin", "http://localhost:8080"}, {"x-ecu-confirm", "clear-module-dtcs"}}, 0, ""},
  };
  for (const auto& c : cases) {
    Reply w;
    bool passed = passGuard(w, request(c.method, c.headers), clearModuleGuard);
    EXPECT_EQ(passed, c.status == 0);
    if (c.status) {
      EXPECT_EQ(w.status, c.status);
      EXPECT_EQ(w.body, c.body);
    }
  }
}

TEST(Status, ReportsAppVersionAndSession) {
  Reply w;
  // Expects no open session, so current must be empty when this runs.
  handleStatus(w, request("GET"));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"app\":\"tarnwick-j2534\",\"connected\":false,\"device\":\"\",\"version\":\"1.11.0\"}\n");
}

// A trailing slash, a different case or the root path is a 404. The 404 does not pass through
// cors(), so it has no CORS headers and is plain text.
TEST(Router, ExactPathsAndPlainTextNotFound) {
  Router router;
  registerRoutes(router);
  struct Case {
    const char* path;
    int status;
  } cases[] = {{"/status", 200}, {"/status/", 404}, {"/", 404}, {"/STATUS", 404}, {"/nothing", 404}};
  for (const auto& c : cases) {
    Reply w;
    Request r = request("GET");
    r.path = c.path;
    router.serve(w, r);
    EXPECT_EQ(w.status, c.status) << c.path;
    if (c.status == 404) {
      EXPECT_EQ(w.body, "404 page not found\n");
      EXPECT_EQ(w.header("Access-Control-Allow-Origin"), "");
      EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}
