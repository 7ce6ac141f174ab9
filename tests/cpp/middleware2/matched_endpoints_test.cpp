/*
 * Tests how MatchedEndpoints tracks remote endpoints for each local endpoint index. The
 * parameterised cases feed a sequence of (remote, count change) events to local endpoint 0 and
 * compare Remotes(0) with the expected list, while endpoint 1 must stay empty. A second test
 * checks that WaitUntil returns true only once both local endpoints hold a remote the predicate
 * accepts, and that it returns false on timeout and after Close.
 */
#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norvax/middleware2/matched_endpoints.h"

namespace norvax::middleware2 {
namespace {

using Guid = MatchedEndpoints::Guid;

// Only the first prefix byte depends on n, so equal n give equal GUIDs and different n give
// different ones.
Guid Remote(uint8_t n) {
  Guid guid;
  guid.guidPrefix.value[0] = n;
  guid.entityId.value[3] = 0x04;
  return guid;
}

// One matched-callback call: the remote it names and the count change it reports.
struct Event {
  uint8_t remote;
  int32_t count_change;
};

// kept lists the remotes expected in Remotes(0), in the order they must appear.
struct UpdateCase {
  const char* name;
  std::vector<Event> events;
  std::vector<uint8_t> kept;
};

// Lets gtest print a failing case by its name rather than its raw bytes.
void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << c.name;
}

class MatchedEndpointsUpdateTest : public ::testing::TestWithParam<UpdateCase> {};

// A zero change is what a matched callback sees when another thread read the matched status
// between Fast DDS's count and its call to the listener.
TEST_P(MatchedEndpointsUpdateTest, KeepsTheMatchedRemotes) {
  // Events only ever go to index 0, so index 1 staying empty shows that updates do not leak across
  // local endpoints.
  MatchedEndpoints endpoints(2);
  for (const Event& event : GetParam().events) {
    endpoints.Update(0, eprosima::fastrtps::rtps::InstanceHandle_t(Remote(event.remote)),
                     event.count_change);
  }
  std::vector<Guid> expected;
  for (uint8_t n : GetParam().kept) {
    expected.push_back(Remote(n));
  }
  EXPECT_EQ(endpoints.Remotes(0), expected);
  EXPECT_TRUE(endpoints.Remotes(1).empty());
}

// The cases expect a zero change to add an unknown remote and remove a known one: in
// ChangeReadAwayBothWays, three zeros for remote 1 add, remove and add it again, leaving {1}.
INSTANTIATE_TEST_SUITE_P(
    Events, MatchedEndpointsUpdateTest,
    ::testing::Values(UpdateCase{"MatchedThenLost", {{1, 1}, {2, 1}, {1, -1}}, {2}},
                      UpdateCase{"MatchedTwiceKeptOnce", {{1, 1}, {1, 1}}, {1}},
                      UpdateCase{"LostUnknownIgnored", {{1, -1}}, {}},
                      UpdateCase{"ChangeReadAwayOnMatch", {{1, 0}, {2, 1}}, {1, 2}},
                      UpdateCase{"ChangeReadAwayOnLoss", {{1, 1}, {2, 1}, {1, 0}}, {2}},
                      UpdateCase{"ChangeReadAwayBothWays", {{1, 0}, {1, 0}, {1, 0}}, {1}}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

TEST(MatchedEndpointsTest, WaitEndsWhenEveryLocalEndpointIsMatched) {
  MatchedEndpoints endpoints(2);
  const auto accept_all = [](const Guid&) { return true; };
  const auto soon = [] { return MatchedEndpoints::Clock::now() + std::chrono::milliseconds(20); };
  // Only local endpoint 0 has a remote, so the next wait runs to its deadline and fails.
  endpoints.Update(0, eprosima::fastrtps::rtps::InstanceHandle_t(Remote(1)), 0);
  EXPECT_FALSE(endpoints.WaitUntil(accept_all, soon()));
  endpoints.Update(1, eprosima::fastrtps::rtps::InstanceHandle_t(Remote(1)), 1);
  EXPECT_TRUE(endpoints.WaitUntil(accept_all, soon()));
  // The predicate rejects remote 1, the only remote either endpoint holds.
  EXPECT_FALSE(endpoints.WaitUntil([](const Guid& guid) { return guid == Remote(2); }, soon()));
  endpoints.Close();
  // After Close the wait fails even though both endpoints are still matched.
  EXPECT_FALSE(endpoints.WaitUntil(accept_all, soon()));
}

}  // namespace
}  // namespace norvax::middleware2
