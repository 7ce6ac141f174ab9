#include <array>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_support.h"
#include "float_data_sub.h"

namespace norvax::qmo_client {
namespace {

struct WrenchCase {
  std::string name;
  std::array<double, 4> quaternion;  // w, x, y, z
  std::array<double, 6> expected;    // for the TCP-frame wrench below
};

std::ostream& operator<<(std::ostream& os, const WrenchCase& c) {
  return os << c.name;
}

constexpr std::array<double, 6> kWrenchInTcp = {1.0, 2.0, 3.0, 0.4, 0.5, 0.6};

class WorldWrenchTest : public ::testing::TestWithParam<WrenchCase> {};

TEST_P(WorldWrenchTest, RotatesForceAndMomentByTheTcpOrientation) {
  const WrenchCase& c = GetParam();
  qmo::RobotStates states;
  states.tcp_pose = {
      0.3, -0.2, 0.5, c.quaternion[0], c.quaternion[1], c.quaternion[2], c.quaternion[3]};
  states.ext_wrench_in_tcp = kWrenchInTcp;
  // The raw wrench goes through the same rotation.
  for (std::size_t i = 0; i < 6; ++i) {
    states.ext_wrench_in_tcp_raw[i] = 10.0 * kWrenchInTcp[i];
  }

  FloatDataSub::SetExtWrenchInWorld(states);

  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(states.ext_wrench_in_world[i], c.expected[i], 1e-12) << "element " << i;
    EXPECT_NEAR(states.ext_wrench_in_world_raw[i], 10.0 * c.expected[i], 1e-11) << "element " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Quaternions, WorldWrenchTest,
    ::testing::Values(
        WrenchCase{"Identity", {1, 0, 0, 0}, kWrenchInTcp},
        WrenchCase{"HalfTurnAboutZ", {0, 0, 0, 1}, {-1.0, -2.0, 3.0, -0.4, -0.5, 0.6}},
        // Not a unit quaternion: normalised first, so still the identity.
        WrenchCase{"NonUnitIdentity", {2, 0, 0, 0}, kWrenchInTcp},
        // 90 degrees about x, scaled by 3: y goes to z, z to -y.
        WrenchCase{"NonUnitQuarterTurnAboutX",
                   {3 * 0.7071067811865476, 3 * 0.7071067811865476, 0, 0},
                   {1.0, -3.0, 2.0, 0.4, -0.6, 0.5}},
        // Nothing to normalise: the matrix is the identity and the wrench passes unchanged.
        WrenchCase{"Zero", {0, 0, 0, 0}, kWrenchInTcp}),
    [](const ::testing::TestParamInfo<WrenchCase>& info) { return info.param.name; });

// The callback is driven directly here: the sample buffer is all zeros, which is enough to
// see what the cache does without a controller.
TEST(FloatDataCacheTest, StaysEmptyUntilTheDofIsSet) {
  FloatDataSub sub;
  sub.SubCallback();
  const qmo::RobotStates states = sub.GetRobotStates();
  EXPECT_TRUE(states.q.empty());
  EXPECT_TRUE(states.tau_ext.empty());
  EXPECT_EQ(sub.GetDigitalInput(), (std::array<bool, 18>{}));

  ASSERT_EQ(sub.SetDoF(6).code, OK);
  sub.SubCallback();
  EXPECT_EQ(sub.GetRobotStates().q, std::vector<double>(6, 0.0));
  EXPECT_EQ(sub.GetRobotStates().tau_des, std::vector<double>(6, 0.0));
}

TEST(FloatDataCacheTest, SecondSetDofIsRefused) {
  testing::LogCapture log;
  FloatDataSub sub;
  ASSERT_EQ(sub.SetDoF(7).code, OK);
  EXPECT_EQ(sub.SetDoF(3).code, FAULT);
  EXPECT_EQ(sub.GetRobotStates().q.size(), 7u);
  EXPECT_EQ(log.Count(spdlog::level::err,
                      "[FloatDataSub::setDoF] This function should only be called once"),
            1);
}

TEST(FloatDataCacheTest, MoreJointsThanTheWireCarriesNeverThrowOnTheListener) {
  testing::LogCapture log;
  FloatDataSub sub;
  ASSERT_EQ(sub.SetDoF(8).code, OK);
  EXPECT_NO_THROW(sub.SubCallback());
  EXPECT_NO_THROW(sub.SubCallback());
  // Reported once, not at the rate of the stream.
  EXPECT_EQ(log.Count(spdlog::level::err,
                      "[norvax::qmo::Robot] Failed to convert robot states: [_StdArr2Vec] dst size "
                      "cannot exceed src size"),
            1);
  EXPECT_EQ(sub.GetRobotStates().q, std::vector<double>(8, 0.0));
}

}  // namespace
}  // namespace norvax::qmo_client
