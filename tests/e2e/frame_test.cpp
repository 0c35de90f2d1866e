// The service frame as a browser sees it: CORS, preflights, routing, /status.

#include "fixture.h"

namespace e2e {
namespace {

// Every route the service serves, each of which must answer a preflight.
const char* const kRoutes[] = {"/status",     "/devices",    "/open",      "/read",
                               "/voltage",    "/dtcs",       "/freeze",    "/restore-coding",
                               "/restore-coding-unit", "/close", "/clear-dtcs", "/obd",
                               "/probe",      "/obd-clear",  "/obd-detect", "/tp20"};

// `headers.at` throws when a header is absent, which gtest reports as a failure of the test.
void expectCors(const HttpReply& r) {
  EXPECT_EQ(r.headers.at("access-control-allow-origin"), "*");
  EXPECT_EQ(r.headers.at("access-control-allow-headers"), "Content-Type, X-ECU-Confirm");
  EXPECT_EQ(r.headers.at("access-control-allow-methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(r.headers.at("access-control-allow-private-network"), "true");
}

class Frame : public ServiceTest {};

// SetUp closed any session, so "connected" is false. The lower-case "options" gets the same 200 as
// GET, while the upper-case OPTIONS in the preflight tests gets 204.
TEST_F(Frame, StatusBeforeAnyOpen) {
  for (const char* method : {"GET", "POST", "PUT", "options"}) {
    HttpReply r = http(method, "/status");
    ASSERT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.body, "{\"app\":\"tarnwick-j2534\",\"connected\":false,\"device\":\"\",\"version\":\"1.11.0\"}\n");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    expectCors(r);
  }
}

// A preflight answers 204 with an empty body and the CORS headers on every route.
TEST_F(Frame, PreflightOnEveryRoute) {
  for (const char* path : kRoutes) {
    HttpReply r = http("OPTIONS", path, "", {{"Origin", "http://localhost:8080"},
                                             {"Access-Control-Request-Method", "POST"},
                                             {"Access-Control-Request-Headers", "content-type,x-ecu-confirm"}});
    EXPECT_EQ(r.status, 204) << path;
    EXPECT_EQ(r.body, "") << path;
    expectCors(r);
  }
}

// Only the query string is ignored: a trailing slash or a different letter case gives 404, and a
// 404 carries no CORS headers.
TEST_F(Frame, RouterMatchesExactPathsOnly) {
  struct Case {
    const char* path;
    int status;
  } cases[] = {{"/status?x=1&y", 200}, {"/status/", 404}, {"/", 404}, {"/Status", 404}, {"/nothing", 404}};
  for (const auto& c : cases) {
    HttpReply r = http("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n");
      EXPECT_FALSE(r.has("access-control-allow-origin")) << c.path;
      EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8");
    }
  }
  // Preflights to unknown paths get the router's answer too.
  EXPECT_EQ(http("OPTIONS", "/nothing").status, 404);
}

}  // namespace
}  // namespace e2e
