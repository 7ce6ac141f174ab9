/*
 * Checks that Gripper, Tool, WorkCoord, FileIO and Device are built from a Robot's implementation
 * and its shared client. Construction fails with a runtime_error when either one is missing, and
 * it sends no remote call. Each object holds its own share of the client. A second test lets the
 * objects outlive the Robot and shows that the client keeps working until the last of them is
 * destroyed, at which point the exit line is logged once.
 */
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <norvax/qmo/device.h>
#include <norvax/qmo/file_io.h>
#include <norvax/qmo/gripper.h>
#include <norvax/qmo/tool.h>
#include <norvax/qmo/work_coord.h>

#include "client_support.h"
#include "robot_impl.h"
#include "robot_parts_support.h"

namespace norvax::qmo::testing {
namespace {

using norvax::qmo_client::testing::LogCapture;

// Logged at info level when the shared client shuts down, so counting it shows exactly when the
// last owner let go.
const std::string kExitLine = ">>>>> Norvax QMO exited <<<<<";

// Each class, made from a Robot.
const std::vector<std::pair<std::string, std::function<void(const Robot&)>>> kClasses = {
    {"Gripper", [](const Robot& r) { Gripper made(r); }},
    {"Tool", [](const Robot& r) { Tool made(r); }},
    {"WorkCoord", [](const Robot& r) { WorkCoord made(r); }},
    {"FileIO", [](const Robot& r) { FileIO made(r); }},
    {"Device", [](const Robot& r) { Device made(r); }},
};

using RobotPartsTest = ConnectedRobotTest;

TEST_F(RobotPartsTest, ConstructionNeedsTheRobotsImplementationAndClient) {
  Robot& robot = *robot_;
  auto& slot = detail::RobotAccess::ImplSlot(robot);

  // The implementation is moved out and later put back within the same test, because every later
  // case in the suite uses this Robot.
  auto impl = std::move(slot);
  for (const auto& [name, make] : kClasses) {
    EXPECT_EQ(
        Catch([&] { make(robot); }),
        (Thrown{"runtime_error", "[norvax::qmo::" + name + "] pimpl of Robot instance is empty"}));
  }
  slot = std::move(impl);

  // With the implementation back but its client moved out, construction gets past the first check
  // and fails on the second one, so both messages are reached.
  auto client = std::move(slot->client);
  for (const auto& [name, make] : kClasses) {
    EXPECT_EQ(
        Catch([&] { make(robot); }),
        (Thrown{"runtime_error", "[norvax::qmo::" + name + "] Failed to access Robot instance"}));
  }
  slot->client = std::move(client);

  // Construction sends nothing, and each object lets its share go with it.
  for (const auto& [name, make] : kClasses) {
    EXPECT_EQ(Catch([&] { make(robot); }), (Thrown{"none", ""})) << name;
  }
  // Each temporary object has already been destroyed by now, so a count of 1 means only the Robot
  // still holds the client.
  EXPECT_EQ(slot->client.use_count(), 1);
  EXPECT_EQ(sim_->Count("rpc"), 0u);
}

TEST(RobotPartsLifetimeTest, ObjectsKeepTheConnectionAfterTheRobotIsGone) {
  norvax::testing::SimProcess sim(kSerial);
  LogCapture log;
  auto robot = std::make_unique<Robot>(kSerial, kLoopback);
  auto tool = std::make_unique<Tool>(*robot);
  auto coords = std::make_unique<WorkCoord>(*robot);
  auto device = std::make_unique<Device>(*robot);
  auto gripper = std::make_unique<Gripper>(*robot);
  auto file_io = std::make_unique<FileIO>(*robot);
  // The Robot goes first, so every later call depends only on the shares the objects took at
  // construction.
  robot.reset();

  sim.Must("journal clear");
  EXPECT_EQ(tool->list(), std::vector<std::string>{"Flange"});
  EXPECT_TRUE(coords->list().empty());
  EXPECT_EQ(device->list().size(), 2u);
  // Three list queries, one remote call each.
  EXPECT_EQ(sim.Count("rpc"), 3u);
  // The server states still arrive.
  sim.Set("gripper 0 7 0.09 0");
  EXPECT_TRUE(norvax::qmo_client::testing::WaitUntil(
      [&] { return gripper->states().max_width == 0.09f; }, std::chrono::seconds(5)));
  EXPECT_EQ(Catch([&] { file_io->UploadTrajFile("/nonexistent", "x.txt"); }).type,
            "invalid_argument");

  // The client shuts down with the last object that shares it, whatever the order.
  tool.reset();
  coords.reset();
  device.reset();
  file_io.reset();
  // Four owners are gone but the gripper still holds a share, so the client must not have shut
  // down yet.
  EXPECT_EQ(log.Count(spdlog::level::info, kExitLine), 0);
  EXPECT_FALSE(StopUntilDelivered(sim, *gripper).empty());
  gripper.reset();
  // Destroying the last owner shuts the client down, and the exit line is logged exactly once.
  EXPECT_EQ(log.Count(spdlog::level::info, kExitLine), 1);
}

}  // namespace
}  // namespace norvax::qmo::testing
