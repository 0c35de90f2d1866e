#pragma once
// A helper process shared by the tests of one suite, with the simulated
// driver installed as the only driver. Each test starts with no session open
// and the default vehicle.

#include <gtest/gtest.h>

#include <memory>

#include "harness.h"

namespace e2e {

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setDrivers({{"Sim", "Tarnwick Sim", "Tarnwick", simLibrary()}});
    useDefaultScenario();
    helper_ = std::make_unique<HelperProcess>();
    ASSERT_TRUE(helper_->start()) << helper_->failure();
  }
  static void TearDownTestSuite() { helper_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(helper_ && helper_->running()) << "the helper is not running";
    ASSERT_EQ(post("/close", "").status, 200);
    useDefaultScenario();
  }

  void TearDown() override {
    EXPECT_TRUE(helper_->running()) << "the helper ended during the test: " << helper_->err();
  }

  // Opens the simulated device with `scenario` (null: the default vehicle).
  static void openSim(const Json& scenario = Json()) {
    if (scenario.is_null()) {
      useDefaultScenario();
    } else {
      setScenario(scenario);
    }
    HttpReply r = post("/open", "{}");
    ASSERT_EQ(r.status, 200) << r.body;
  }

  static std::unique_ptr<HelperProcess> helper_;
};

inline std::unique_ptr<HelperProcess> ServiceTest::helper_;

}  // namespace e2e
