/*
 * Checks what the client's real-time command publisher puts on the wire by reading back the
 * journal that a controller process keeps of each command it receives. Each test gets a fresh
 * controller and a client initialised against it. Entry waits up to 5 s for the n-th entry of a
 * kind, and Has matches one space-separated field of that entry.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_support.h"
#include "qmo_client.h"
#include "support/sim_process.h"

namespace norvax::qmo_client {
namespace {

using std::chrono::seconds;

const std::vector<std::string> kLoopback = {"127.0.0.1"};
const std::string kSerial = "Vemor4-123456";
const std::string kZeros7 = "[0 0 0 0 0 0 0]";
const std::string kZeros6 = "[0 0 0 0 0 0]";

// The robot journals every command it receives, in IDLE too, so the held messages can be
// read back as they went out.
class CommandPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<norvax::testing::SimProcess>(kSerial);
    client_ = std::make_unique<QMOClient>(kLoopback);
    client_->Init(kSerial);
    // Cleared after Init so that Entry(kind, 1) is the first message the test itself sends, not
    // one sent during start-up.
    sim_->ClearJournal();
  }

  // The n-th (from 1) journal entry of this kind, after waiting for it.
  std::string Entry(const std::string& kind, std::size_t n) {
    EXPECT_TRUE(sim_->WaitFor(kind, n, seconds(5)));
    const auto lines = sim_->Journal(kind);
    // An empty string when the wait ran out with fewer than n entries: the failed EXPECT above
    // reports it, and the field checks then fail instead of indexing past the end.
    return lines.size() >= n ? lines[n - 1] : std::string();
  }

  static bool Has(const std::string& entry, const std::string& field) {
    // Padding with spaces matches only a whole field, so "seq=6" is not found inside "seq=60". A
    // field at the very start of the entry has no space before it and is not found.
    return (entry + " ").find(" " + field + " ") != std::string::npos;
  }

  std::unique_ptr<norvax::testing::SimProcess> sim_;
  std::unique_ptr<QMOClient> client_;
};

TEST_F(CommandPublisherTest, JointAndCartesianPartsAreHeldTogetherWithTheLastSequenceNumber) {
  auto& pub = client_->rt_commands_pub;
  qmo_msgs::msg::JointCommands joint;
  joint.position()[0] = 0.5f;
  qmo_msgs::msg::CartesianCommands cartesian;
  cartesian.pose()[0] = 0.25f;
  cartesian.max_linear_vel(0.125f);
  // Two setters with sequence numbers 5 and then 6: the one motion message carries both parts and
  // the later number, 6.
  pub.setJointCommands(joint, 5);
  pub.setCartesianCommands(cartesian, 6);
  ASSERT_EQ(pub.publishMotionCommands().code, OK);

  const std::string sent = Entry("motion", 1);
  EXPECT_TRUE(Has(sent, "seq=6")) << sent;
  EXPECT_TRUE(Has(sent, "position=[0.5 0 0 0 0 0 0]")) << sent;
  EXPECT_TRUE(Has(sent, "pose=[0.25 0 0 0 0 0 0]")) << sent;
  EXPECT_TRUE(Has(sent, "max_linear_vel=0.125")) << sent;

  // Cleared: sequence number 0 and nothing but zeros until a setter runs.
  pub.clearMotionCommands();
  ASSERT_EQ(pub.publishMotionCommands().code, OK);
  const std::string cleared = Entry("motion", 2);
  // Every field of the cleared message is checked: seven values for the joint and pose arrays and
  // six for the wrench.
  for (const std::string& field :
       {std::string("seq=0"), "position=" + kZeros7, "torque=" + kZeros7, "pose=" + kZeros7,
        "wrench=" + kZeros6, std::string("max_linear_vel=0"),
        std::string("disable_gravity_comp=0")}) {
    EXPECT_TRUE(Has(cleared, field)) << field << " in " << cleared;
  }
}

TEST_F(CommandPublisherTest, GripperCommandGoesOutAsGiven) {
  qmo_msgs::msg::GripperCommands command;
  command.width(0.05f);
  command.force(10.0f);
  command.velocity(0.1f);
  command.control_mode(3);
  ASSERT_EQ(client_->rt_commands_pub.publishGripperCommands(command).code, OK);
  const std::string sent = Entry("gripper", 1);
  EXPECT_TRUE(Has(sent, "control_mode=3")) << sent;
  EXPECT_TRUE(Has(sent, "force=10")) << sent;
}

}  // namespace
}  // namespace norvax::qmo_client
