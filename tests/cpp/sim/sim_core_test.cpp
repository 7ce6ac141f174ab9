// The stand-in controller's robot, without DDS: kinematics, the procedure table, the journal.
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <norvax/urdf_kdl/urdf_to_kdl.h>
#include <kdl/tree.hpp>

#include "journal.h"
#include "kinematics.h"
#include "robot_model.h"
#include "sim_robot.h"
#include "support/read_file.h"

namespace norvax::sim {
namespace {

using norvax::testing::ReadSimUrdf;

// One arm under test: its model prefix and the joint count its URDF must yield.
struct ModelCase {
  std::string prefix;
  std::size_t dof;
};

// Keeps test listings short: the model name says it all.
void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << c.prefix;
}

class ModelKinematics : public ::testing::TestWithParam<ModelCase> {};

// The URDF is parsed twice: once into a KDL tree, and once by Kinematics. The joint counts of both
// must equal the expected DoF. Every joint then needs q_min below q_max and positive velocity and
// torque limits.
TEST_P(ModelKinematics, TreeChainAndLimitsComeFromTheUrdf) {
  const auto profile = FindModelProfile(GetParam().prefix);
  ASSERT_TRUE(profile);
  const std::string urdf = ReadSimUrdf(profile->urdf_file);
  KDL::Tree tree;
  std::string error;
  ASSERT_TRUE(urdf_kdl::UrdfTextToKdlTree(urdf, tree, &error)) << error;
  EXPECT_EQ(tree.getNrOfJoints(), GetParam().dof);
  Kinematics kin(urdf);
  ASSERT_EQ(kin.dof(), GetParam().dof);
  for (std::size_t i = 0; i < kin.dof(); ++i) {
    EXPECT_LT(kin.q_min()[i], kin.q_max()[i]);
    EXPECT_GT(kin.dq_max()[i], 0.0);
    EXPECT_GT(kin.tau_max()[i], 0.0);
  }
}

TEST_P(ModelKinematics, InverseKinematicsReachesTheForwardPose) {
  const auto profile = FindModelProfile(GetParam().prefix);
  Kinematics kin(ReadSimUrdf(profile->urdf_file));
  std::vector<double> q(kin.dof()), seed(kin.dof());
  // The targets are q_i = 0.3 + 0.1·i, which gives 0.3, 0.4, … 0.9 for seven joints. The seed
  // starts 0.15 away from each joint, so the solver has to move away from the seed to reach the
  // goal.
  for (std::size_t i = 0; i < kin.dof(); ++i) {
    q[i] = 0.3 + 0.1 * static_cast<double>(i);
    seed[i] = q[i] + 0.15;
  }
  const PoseVec goal = kin.Forward(q);
  std::vector<double> solution;
  ASSERT_TRUE(kin.Inverse(goal, seed, solution));
  const PoseVec reached = kin.Forward(solution);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(reached[i], goal[i], 1e-4);
  // Same rotation: the quaternions agree up to sign (near the seed the position
  // alone fixes a three-joint arm's orientation too).
  double dot = 0.0;
  // Elements 3 to 6 hold the quaternion, and q and −q give the same rotation. The absolute value
  // of the dot product is therefore 1 whenever the rotations agree, whatever the sign.
  for (int i = 3; i < 7; ++i) dot += reached[i] * goal[i];
  EXPECT_NEAR(std::abs(dot), 1.0, 1e-6);
  // position_only must be true exactly for arms with fewer than six joints: Duskglade with 3, and
  // neither of the 7-joint arms.
  EXPECT_EQ(kin.position_only(), GetParam().dof < 6);

  PoseVec far = goal;
  // Moving x to 5 m while keeping the orientation must make Inverse report failure.
  far[0] = 5.0;
  EXPECT_FALSE(kin.Inverse(far, seed, solution));
}

INSTANTIATE_TEST_SUITE_P(AllArms, ModelKinematics,
                         ::testing::Values(ModelCase{"Vemor4", 7}, ModelCase{"Vemor10s", 7},
                                           ModelCase{"Duskglade", 3}),
                         [](const auto& info) { return info.param.prefix; });

TEST(UrdfToKdl, RefusesTextThatIsNoUrdf) {
  KDL::Tree tree;
  std::string error;
  // Truncated XML must fail, and it must also fill the error text, not leave it empty.
  EXPECT_FALSE(urdf_kdl::UrdfTextToKdlTree("<robot name=\"x\"><link", tree, &error));
  EXPECT_FALSE(error.empty());
}

class RobotCore : public ::testing::Test {
 protected:
  // The default prefix builds a Vemor4 fixture, and DuskgladeCore passes its own prefix. Each
  // robot is named after its model with "-1" appended.
  explicit RobotCore(const std::string& prefix = "Vemor4")
      : profile_(*FindModelProfile(prefix)),
        robot_(profile_, ReadSimUrdf(profile_.urdf_file), prefix + "-1") {}

  // Builds a call with only the arguments a test gives; the lists it omits stay empty.
  RpcAnswer Call(uint16_t id, std::vector<int32_t> ints = {}, std::vector<float> floats = {},
                 std::vector<std::string> strings = {}, std::string long_arg = {}) {
    RpcCall c;
    c.id = id;
    c.ints = std::move(ints);
    c.floats = std::move(floats);
    c.strings = std::move(strings);
    c.long_arg = std::move(long_arg);
    return robot_.HandleRpc(c);
  }
  RpcAnswer Tool(uint16_t id, const std::string& name) {
    RpcCall c;
    c.id = id;
    c.tool.name = name;
    // An offset of 0.1 along z with an identity orientation, whose quaternion's first element is 1
    // as in the pose vectors here.
    c.tool.tcp = {0, 0, 0.1f, 1, 0, 0, 0};
    return robot_.HandleRpc(c);
  }
  uint16_t Mode() {
    return robot_.WithState([](RobotState& s) { return s.ctrl_mode; });
  }

  ModelProfile profile_;
  SimRobot robot_;
};

TEST_F(RobotCore, EnableThenModeSwitchFollowTheSafetyState) {
  // The order matters. Procedure 7 fails before procedure 1 has succeeded, and procedure 1 fails
  // while the emergency stop is not released. Once it succeeds, safety state 12 is reported. Mode
  // 6 is then accepted, mode 7 refused, mode 1 accepted, and modes 11 and 12 refused, as is a call
  // that gives no mode.
  EXPECT_FALSE(Call(7, {6}).success) << "not enabled yet";
  robot_.WithState([](RobotState& s) { s.estop_released = false; });
  EXPECT_FALSE(Call(1).success);
  robot_.WithState([](RobotState& s) { s.estop_released = true; });
  EXPECT_TRUE(Call(1).success);
  EXPECT_EQ(robot_.ServerStates().safety_state, 12);
  EXPECT_TRUE(Call(7, {6}).success);
  EXPECT_EQ(robot_.ServerStates().ctrl_mode, 6);
  EXPECT_FALSE(Call(7, {7}).success) << "another mode only from IDLE";
  EXPECT_TRUE(Call(7, {1}).success);
  EXPECT_FALSE(Call(7, {11}).success) << "recovery only in the recovery state";
  EXPECT_FALSE(Call(7, {12}).success);
  EXPECT_FALSE(Call(7, {}).success);
}

TEST_F(RobotCore, RobotInformationCarriesFourLimitBlocks) {
  // Procedure 6 answers the DoF in ints, a version in strings and four blocks of DoF limit values
  // in floats: 4 × 7 = 28 for this arm, with q_max at 0 to 6 and q_min from index 7.
  RpcAnswer a = Call(6);
  ASSERT_TRUE(a.success);
  EXPECT_EQ(a.ints, std::vector<int32_t>{7});
  EXPECT_EQ(a.strings, std::vector<std::string>{"v1.5.1"});
  ASSERT_EQ(a.floats.size(), 28u);
  EXPECT_GT(a.floats[0], 0.0f) << "q_max first";
  EXPECT_LT(a.floats[7], 0.0f) << "then q_min";
  // With reported_dof set to 0, the answer gives DoF 0 and no floats at all. The block size
  // therefore follows reported_dof, not the kinematics.
  robot_.WithState([](RobotState& s) { s.reported_dof = 0; });
  a = Call(6);
  EXPECT_EQ(a.ints, std::vector<int32_t>{0});
  EXPECT_TRUE(a.floats.empty());
}

TEST_F(RobotCore, ToolTableProtectsTheFlange) {
  struct Step {
    uint16_t id;
    std::string name;
    bool success;
  };
  // All steps share one tool table, so each outcome depends on the steps before it. The same id
  // and name succeed once and then fail (30 and 32 with Gripper). Flange is refused by every id
  // tried, and Missing by every id that is given it.
  const std::vector<Step> steps = {
      {30, "Gripper", true}, {30, "Gripper", false}, {30, "Flange", false},  {31, "Gripper", true},
      {31, "Flange", false}, {31, "Missing", false}, {33, "Gripper", true},  {32, "Flange", false},
      {32, "Gripper", true}, {32, "Gripper", false}, {33, "Missing", false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(Tool(step.id, step.name).success, step.success)
        << "procedure " << step.id << " with " << step.name;
  }
  const RpcAnswer current = Call(34);
  EXPECT_EQ(current.tool.name, "Flange") << "removing the current tool falls back to the flange";
  // After the steps, procedure 36 lists Flange as the only name.
  EXPECT_EQ(Call(36).strings, std::vector<std::string>{"Flange"});
}

TEST_F(RobotCore, GlobalVariablesAreWrittenWholeAndReadInClientForm) {
  // Procedure 12 takes comma-separated "name = value" pairs in long_arg, and procedure 11 answers
  // one "name = value" line per variable. The coordinate comes back padded to full length.
  ASSERT_TRUE(Call(12, {}, {}, {}, "counter = 5, pick_point = 1 2 3 4 5 6 WORLD W0").success);
  const std::vector<std::string> lines = Call(11).strings;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "counter = 5"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "pick_point = 1 2 3 4 5 6 WORLD W0 0 0 0 0 0 0 0 0 0 0 0 0 0"),
            lines.end());
  // One unknown name refuses the whole text.
  EXPECT_FALSE(Call(12, {}, {}, {}, "counter = 7, nothing = 1").success);
  // The refused text must leave every variable as it was, counter included, even though counter
  // was named correctly in it.
  EXPECT_EQ(Call(11).strings, lines);
  EXPECT_FALSE(Call(12, {}, {}, {}, "").success);
}

TEST(ValueText, CoordinatesAreWrittenWithAllElements) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  const std::string zeros13 = " 0 0 0 0 0 0 0 0 0 0 0 0 0";
  const std::vector<Case> cases = {
      {"5", true, "5"},
      {"a b", true, "a b"},
      {"1 2 3 4 5 6 A B", true, "1 2 3 4 5 6 A B" + zeros13},
      {"1 2 3 4 5 6 A B 1 2 3 4 5 6 7", true, "1 2 3 4 5 6 A B 1 2 3 4 5 6 7 0 0 0 0 0 0"},
      {"1 2 3 4 5 6 A B : 7 8 9 1 2 3 C D", true,
       "1 2 3 4 5 6 A B" + zeros13 + " 7 8 9 1 2 3 C D" + zeros13},
      {"1 2 3 4 5 A B C", false, ""},
      {"1 2 A", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(NormaliseValueText(c.in, out), c.ok) << c.in;
    // The output is compared only when the text was accepted.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST_F(RobotCore, UploadReassemblesPiecesAndChecksTheSize) {
  // A positive ints[0] numbers a piece, and ints {-1, size} with a file name ends the upload.
  // Pieces "abc" and "de" join to 5 bytes, so size 5 succeeds. Three bytes against size 4 fail, as
  // does piece 3 sent after piece 1, and the upload ended after it. traj.txt is the only file
  // stored.
  ASSERT_TRUE(Call(60, {1}, {}, {}, "abc").success);
  ASSERT_TRUE(Call(60, {2}, {}, {}, "de").success);
  EXPECT_TRUE(Call(60, {-1, 5}, {}, {}, "traj.txt").success);
  ASSERT_TRUE(Call(60, {1}, {}, {}, "abc").success);
  EXPECT_FALSE(Call(60, {-1, 4}, {}, {}, "short.txt").success) << "size differs";
  ASSERT_TRUE(Call(60, {1}, {}, {}, "abc").success);
  EXPECT_FALSE(Call(60, {3}, {}, {}, "x").success) << "piece 2 is missing";
  EXPECT_FALSE(Call(60, {-1, 4}, {}, {}, "gap.txt").success);
  const auto files = robot_.WithState([](RobotState& s) { return s.files; });
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.at("traj.txt"), "abcde");
}

TEST_F(RobotCore, ReachabilityAnswersFromItsOwnKinematics) {
  const std::vector<double> q = {0.2, -0.4, 0.1, 1.1, 0.2, 1.3, 0.1};
  const PoseVec pose = robot_.kinematics().Forward(q);
  std::vector<float> args(pose.begin(), pose.end());
  // The floats are the seven pose values followed by a seed of one value per joint, each 0.1 away
  // from the joints that produced the pose.
  for (double v : q) args.push_back(static_cast<float>(v + 0.1));
  RpcAnswer a = Call(10, {0}, args);
  ASSERT_TRUE(a.success);
  // A reachable pose answers ints {1} with seven joint values. Moving x to 4 m answers {0}, yet
  // the call still succeeds. A seed one value short makes the call itself fail.
  EXPECT_EQ(a.ints, std::vector<int32_t>{1});
  EXPECT_EQ(a.floats.size(), 7u);
  args[0] = 4.0f;
  a = Call(10, {0}, args);
  EXPECT_EQ(a.ints, std::vector<int32_t>{0});
  args.pop_back();
  EXPECT_FALSE(Call(10, {0}, args).success) << "seed shorter than DoF";
}

TEST_F(RobotCore, JointTargetIsApproachedWithinTheVelocityLimit) {
  ASSERT_TRUE(Call(1).success);
  ASSERT_TRUE(Call(7, {6}).success);
  MotionCmd cmd;
  const std::vector<double> start = robot_.WithState([](RobotState& s) { return s.q; });
  // Every joint targets start + 0.2 rad with a limit of 0.5 rad/s, so the move needs at least 0.4
  // s. The 300 steps of 0.01 s give 3 s of simulated time.
  for (int i = 0; i < 7; ++i) {
    cmd.position[i] = static_cast<float>(start[i] + 0.2);
    cmd.max_velocity[i] = 0.5f;
    cmd.max_acceleration[i] = 2.0f;
  }
  robot_.ApplyMotion(cmd);
  double peak = 0.0;
  for (int k = 0; k < 300; ++k) {
    robot_.Step(0.01);
    const FloatDataSample f = robot_.FloatData();
    for (int i = 0; i < 7; ++i) peak = std::max(peak, std::abs(static_cast<double>(f.dq[i])));
  }
  const FloatDataSample f = robot_.FloatData();
  for (int i = 0; i < 7; ++i) {
    EXPECT_NEAR(f.q[i], cmd.position[i], 1e-5);
    EXPECT_EQ(f.dq[i], 0.0f);
  }
  // The peak joint speed seen must stay within the 0.5 limit, plus a float margin, and must exceed
  // 0.1, which shows the joints really moved rather than jumping to the target.
  EXPECT_LE(peak, 0.5 + 1e-6);
  EXPECT_GT(peak, 0.1);
}

class DuskgladeCore : public RobotCore {
 protected:
  // The same fixture helpers, applied to the three-joint model.
  DuskgladeCore() : RobotCore("Duskglade") {}
};

TEST_F(DuskgladeCore, RefusesJointModesAndReportsThreeJoints) {
  ASSERT_TRUE(Call(1).success);
  // Modes 2 to 6 are refused on this arm and mode 10 is accepted. The information answer reports 3
  // joints and four limit blocks of 3, which makes 12 floats.
  for (int32_t mode = 2; mode <= 6; ++mode) EXPECT_FALSE(Call(7, {mode}).success) << mode;
  EXPECT_TRUE(Call(7, {10}).success);
  const RpcAnswer info = Call(6);
  EXPECT_EQ(info.ints, std::vector<int32_t>{3});
  EXPECT_EQ(info.floats.size(), 12u);
  EXPECT_EQ(profile_.k_q_nom, (std::vector<double>{6000, 6000, 6000}));
}

// Three joints place the flange but cannot turn it: a target counts by its position.
TEST_F(DuskgladeCore, ReachabilityIgnoresTheTargetOrientation) {
  const std::vector<double> q = {0.4, 0.6, 1.0};
  const PoseVec pose = robot_.kinematics().Forward(q);
  struct Case {
    std::string what;
    PoseVec pose;
    bool reachable;
  };
  PoseVec turned = pose;
  turned[3] = 0.0;  // a half turn about x: no joint setting gives it
  turned[4] = 1.0;
  turned[5] = turned[6] = 0.0;
  PoseVec outside = pose;
  outside[0] = 1.5;  // beyond the 0.85 m of both arm links
  const std::vector<Case> cases = {
      {"own pose", pose, true}, {"other orientation", turned, true}, {"too far", outside, false}};
  // Each case uses the same seed, q + 0.1. Even an unreachable pose answers three joint values.
  // For reachable poses, those values must reproduce the target's position within 1e-3, and
  // orientation is never compared.
  for (const auto& c : cases) {
    std::vector<float> args(c.pose.begin(), c.pose.end());
    for (double v : q) args.push_back(static_cast<float>(v + 0.1));
    const RpcAnswer a = Call(10, {0}, args);
    ASSERT_TRUE(a.success) << c.what;
    EXPECT_EQ(a.ints, std::vector<int32_t>{c.reachable ? 1 : 0}) << c.what;
    ASSERT_EQ(a.floats.size(), 3u) << c.what;
    if (!c.reachable) continue;
    const PoseVec reached =
        robot_.kinematics().Forward(std::vector<double>(a.floats.begin(), a.floats.end()));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(reached[i], c.pose[i], 1e-3) << c.what;
  }
}

TEST_F(DuskgladeCore, CartesianTargetMovesTheFlangeThere) {
  ASSERT_TRUE(Call(1).success);
  ASSERT_TRUE(Call(7, {10}).success);
  PoseVec goal = robot_.kinematics().Forward({-0.3, 0.7, 0.9});
  MotionCmd cmd;
  for (int i = 0; i < 7; ++i) cmd.pose[i] = static_cast<float>(goal[i]);
  cmd.pose[3] = 1.0f;  // orientation left at identity: ignored
  cmd.pose[4] = cmd.pose[5] = cmd.pose[6] = 0.0f;
  robot_.ApplyMotion(cmd);
  // 500 steps of 0.01 s give 5 s for the flange to reach the target position.
  for (int k = 0; k < 500; ++k) robot_.Step(0.01);
  const FloatDataSample f = robot_.FloatData();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.flange_pose[i], goal[i], 1e-3);
  // The seven-slot joint array must hold exact zeros past the arm's three joints.
  for (int i = 3; i < 7; ++i) EXPECT_EQ(f.q[i], 0.0f) << "no joint beyond the third";
}

}  // namespace
TEST(Journal, KeepsTheLatestLinesAndExactCounts) {
  // A capacity of 3 keeps only the latest three entries, while the counts cover everything added.
  // Entries are numbered from 1: of six entries, the first one kept is the fourth added, so its
  // seq is 4 and its text "call 3". The heartbeat is counted under "heartbeat" only, which is why
  // "all" counts 6 and not 7.
  Journal journal(3);
  for (int i = 0; i < 4; ++i) journal.Add("rpc", 7, "call " + std::to_string(i));
  journal.Add("motion", -1, "seq=1");
  journal.Add("str", 2, "id=2");
  journal.CountHeartbeat();

  const std::vector<Journal::Entry> kept = journal.Entries("all");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].seq, 4u);
  EXPECT_EQ(kept[0].text, "call 3");
  EXPECT_EQ(journal.Dropped(), 3u);
  EXPECT_EQ(journal.Count("all"), 6u);
  EXPECT_EQ(journal.Count("rpc"), 4u);
  EXPECT_EQ(journal.Count("rpc:7"), 4u);
  EXPECT_EQ(journal.Count("rpc:8"), 0u);
  EXPECT_EQ(journal.Count("str:2"), 1u);
  EXPECT_EQ(journal.Count("motion"), 1u);
  EXPECT_EQ(journal.Count("gripper"), 0u);
  EXPECT_EQ(journal.Count("heartbeat"), 1u);
  // The count has already reached 4, so WaitFor returns 4 even with a zero timeout.
  EXPECT_EQ(journal.WaitFor("rpc", 4, std::chrono::milliseconds(0)), 4u);

  // Clear resets the counts and the dropped total as well as the kept entries.
  journal.Clear();
  EXPECT_EQ(journal.Count("all"), 0u);
  EXPECT_EQ(journal.Dropped(), 0u);
  EXPECT_TRUE(journal.Entries("all").empty());
}

TEST(Journal, CountsLostAndReorderedMotionCommands) {
  Journal journal(2);
  const Journal::MotionRun run;
  // All commands share one default run. The duplicate 12 counts as neither lost nor reordered, yet
  // Count("motion") still counts all seven commands.
  for (uint64_t seq : {5, 6, 8, 7, 11, 12, 12}) journal.AddMotion(run, seq, "seq");
  // 9 and 10 never came; 7 came late.
  EXPECT_EQ(journal.MotionStream().lost, 2u);
  EXPECT_EQ(journal.MotionStream().reordered, 1u);
  EXPECT_EQ(journal.Count("motion"), 7u);
  journal.Clear();
  // After Clear, a first command numbered 1 starts a new run, and neither counter grows from the
  // numbers seen before the clear.
  journal.AddMotion(run, 1, "seq");
  EXPECT_EQ(journal.MotionStream().lost, 0u);
  EXPECT_EQ(journal.MotionStream().reordered, 0u);
}

// A client numbers its commands from 1 again after each mode switch, and each client has its
// own numbering: order counts within one run only, over the whole journal.
TEST(Journal, CountsOrderWithinOneRunOfCommands) {
  struct Command {
    uint8_t writer;
    uint64_t mode_switches;
    uint64_t seq;
  };
  struct Case {
    std::string name;
    std::vector<Command> commands;
    uint64_t lost, reordered;
  };
  const std::vector<Case> cases = {
      {"in order across mode switches",
       {{1, 0, 1}, {1, 0, 2}, {1, 0, 3}, {1, 1, 1}, {1, 1, 2}, {1, 2, 1}, {1, 2, 2}},
       0,
       0},
      {"a new client starts at 1", {{1, 0, 1}, {1, 0, 2}, {1, 0, 3}, {2, 0, 1}, {2, 0, 2}}, 0, 0},
      {"a run may start anywhere", {{1, 0, 7}, {1, 0, 8}, {1, 1, 40}, {1, 1, 41}}, 0, 0},
      {"reordered after a switch", {{1, 0, 5}, {1, 1, 1}, {1, 1, 3}, {1, 1, 2}}, 0, 1},
      {"lost after a switch", {{1, 0, 5}, {1, 1, 1}, {1, 1, 2}, {1, 1, 5}}, 2, 0},
      {"lost and reordered in one run",
       {{1, 3, 1}, {1, 3, 2}, {1, 3, 4}, {1, 3, 3}, {1, 3, 8}, {1, 3, 9}},
       3,
       1},
      {"a late one counted in its own run only",
       {{1, 0, 1}, {1, 0, 3}, {1, 0, 2}, {1, 1, 1}},
       0,
       1},
  };
  // Each case gets a fresh journal. A run is told apart by its writer, every byte filled with one
  // value, together with its mode-switch count. In the "lost and reordered in one run" case, the
  // sequence 1, 2, 4, 3, 8, 9 counts 5, 6 and 7 as lost and 3 as reordered, but not as lost.
  for (const Case& c : cases) {
    Journal journal;
    for (const Command& k : c.commands) {
      Journal::MotionRun run;
      run.writer.fill(k.writer);
      run.mode_switches = k.mode_switches;
      journal.AddMotion(run, k.seq, "seq=" + std::to_string(k.seq));
    }
    EXPECT_EQ(journal.MotionStream().lost, c.lost) << c.name;
    EXPECT_EQ(journal.MotionStream().reordered, c.reordered) << c.name;
    EXPECT_EQ(journal.Count("motion"), c.commands.size()) << c.name;
  }
}

TEST(Journal, RefusesUnknownFilters) {
  Journal journal;
  journal.Add("rpc", 7, "x");
  // Each filter must be refused by all three methods: a misspelt or plural name, an empty id after
  // the colon, an id that is not a number, an id with a leading zero, a negative id, an id on
  // motion, the empty string, and upper-case "ALL".
  for (const std::string filter :
       {"rcp", "rpc:", "rpc:x", "rpc:07", "rpc:-1", "motion:1", "heartbeats", "", "ALL"}) {
    EXPECT_THROW(journal.Count(filter), std::invalid_argument) << filter;
    EXPECT_THROW(journal.Entries(filter), std::invalid_argument) << filter;
    EXPECT_THROW(journal.WaitFor(filter, 1, std::chrono::milliseconds(0)), std::invalid_argument)
        << filter;
  }
}

}  // namespace norvax::sim
