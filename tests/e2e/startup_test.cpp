// Starting the program: console lines, drivers found, a second copy.

#include <gtest/gtest.h>

#include <regex>

#include "harness.h"

namespace e2e {
namespace {

// The three console lines every start prints before any driver lines; the tests append the
// expected "found driver" lines to it.
const std::string kBanner =
    "Tarnwick J2534 helper 1.11.0\n"
    "Listening on http://127.0.0.1:27534 - keep this window open while scanning.\n"
    "It will start by itself when you sign in to Windows (run with -no-startup to turn that off).\n";

TEST(StartUp, BannerAndDriversInDiscoveryOrder) {
  // The first entry has an empty display name, so its console line falls back to the key name
  // "A-first", while the second shows its name "Second Tool".
  setDrivers({{"B-second", "Second Tool", "Acme", helperPath("/opt/second.dll")},
              {"A-first", "", "", simLibrary()}});
  HelperProcess helper;
  ASSERT_TRUE(helper.start()) << helper.failure();
  // Enumeration order: Wine's registry sorts key names, the Linux folder sorts file names.
  EXPECT_EQ(helper.out(), kBanner + "  found driver: A-first (" + simLibrary() + ")\n" +
                              "  found driver: Second Tool (" + helperPath("/opt/second.dll") + ")\n");
  EXPECT_EQ(http("GET", "/status").status, 200);
}

TEST(StartUp, NoDriversAndALinkArgument) {
  setDrivers({});
  HelperProcess helper;
  ASSERT_TRUE(helper.start({"tarnwick://connect?from=app"})) << helper.failure();
  EXPECT_EQ(helper.out(), kBanner);
  HttpReply r = http("GET", "/devices");
  EXPECT_EQ(r.status, 200);
  // With no drivers registered, the device list comes back as JSON null, not an empty array.
  EXPECT_EQ(r.body, "{\"devices\":null}\n");
}

TEST(StartUp, SecondCopyLogsTheBindFailureAndExits1) {
  setDrivers({});
  HelperProcess first;
  ASSERT_TRUE(first.start()) << first.failure();
  // This copy runs to its exit while the first still holds port 27534.
  ProcessResult second = runHelper({});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, kBanner);
  EXPECT_TRUE(std::regex_match(second.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp 127\.0\.0\.1:27534: bind: .+\n)")))
      << second.err;
  // The failed second start leaves the first copy running and answering.
  EXPECT_TRUE(first.running());
  EXPECT_EQ(http("GET", "/status").status, 200);
}

}  // namespace
}  // namespace e2e
