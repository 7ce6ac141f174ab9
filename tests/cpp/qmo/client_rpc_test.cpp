/*
 * Exercises the client's two request-reply services, operations_rpc and string_data_rpc, against a
 * controller process whose replies can be faulted per procedure identifier through script commands
 * ("fault rpc ..." for operations, "fault str ..." for string data). One client and one controller
 * serve the whole suite. Each test first clears the shared log capture, and afterwards the
 * controller's faults are cleared. The tests check the return code, that a failed call leaves its
 * output argument untouched, the exact debug or error line logged, and that the next call is
 * answered again.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client_support.h"
#include "qmo_client.h"
#include "support/sim_process.h"

namespace norvax::qmo_client {
namespace {

using std::chrono::seconds;
using testing::JournalField;
using testing::LogCapture;

const std::vector<std::string> kLoopback = {"127.0.0.1"};
const std::string kSerial = "Vemor4-123456";
// The debug line for a reply that arrived but was refused, either because it reports failure or
// because it answers another procedure.
const std::string kProcedureFailed = "Remote procedure failed";
// The debug line for a call that got no reply within the client's wait.
const std::string kNoReply = "Failed to send remote call or server reply timeout";
// Faults scripted at procedure 36 hit this list, and faults at 54 hit the work-coordinate list.
constexpr ProcedureId kToolList = ProcedureId::kToolList;
constexpr ProcedureId kWorkCoordList = ProcedureId::kWorkCoordList;

// One connected client per suite: the remote procedures under test don't change the robot.
class RpcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The capture outlives the client: its threads log until it is gone.
    capture_ = new LogCapture();
    sim_ = new norvax::testing::SimProcess(kSerial);
    client_ = new QMOClient(kLoopback);
    client_->Init(kSerial);
  }
  static void TearDownTestSuite() {
    // Deleted in the reverse order of creation, with the client first and the capture last.
    delete client_;
    delete sim_;
    delete capture_;
  }
  // The capture is shared by the whole suite, so the counts in each test start from this Clear.
  void SetUp() override { log_.Clear(); }
  // A fault that a test scripted but did not use up would otherwise hit the next test's calls on
  // the shared controller.
  void TearDown() override { sim_->Must("fault clear"); }

  static inline LogCapture* capture_ = nullptr;
  static norvax::testing::SimProcess* sim_;
  static QMOClient* client_;
  // Bound when each fixture object is built, which is after SetUpTestSuite, so capture_ is already
  // set.
  LogCapture& log_ = *capture_;
};

norvax::testing::SimProcess* RpcTest::sim_ = nullptr;
QMOClient* RpcTest::client_ = nullptr;

TEST_F(RpcTest, SuccessfulCallReturnsTheReplyContent) {
  std::vector<std::string> tools = {"stale"};
  EXPECT_EQ(client_->operations_rpc.RequestStringList(kToolList, tools).code, OK);
  // The stale entry is replaced by the reply's contents, not appended to.
  EXPECT_EQ(tools, std::vector<std::string>{"Flange"});
  EXPECT_EQ(log_.Count(spdlog::level::debug, kProcedureFailed), 0);
}

struct FaultCase {
  std::string name;
  std::string fault;  // kind and argument for one request of the tool list
  std::string log;    // the debug line of the failure
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) {
  return os << c.name;
}

class RpcFaultTest : public RpcTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RpcFaultTest, FailsWithoutTouchingTheResult) {
  // The fault is armed for a tool-list request (procedure 36). The call after it is answered
  // normally, so the fault does not persist.
  sim_->Must("fault rpc 36 1 " + GetParam().fault);
  std::vector<std::string> tools = {"unchanged"};
  EXPECT_EQ(client_->operations_rpc.RequestStringList(kToolList, tools).code, FAULT);
  EXPECT_EQ(tools, std::vector<std::string>{"unchanged"});
  EXPECT_EQ(log_.Count(spdlog::level::debug, GetParam().log), 1);
  // The service is usable again right after.
  EXPECT_EQ(client_->operations_rpc.RequestStringList(kToolList, tools).code, OK);
}

// Three faulty replies end in the procedure-failed line, and a missing reply ends in the no-reply
// line.
INSTANTIATE_TEST_SUITE_P(
    Replies, RpcFaultTest,
    ::testing::Values(FaultCase{"SuccessFalse", "fail", kProcedureFailed},
                      FaultCase{"OtherIdentifier", "wrongid 54", kProcedureFailed},
                      // 36 + 65536: equal to the request's identifier only in its low 16 bits.
                      FaultCase{"IdentifierAbove16Bits", "wrongid 65572", kProcedureFailed},
                      FaultCase{"NoReply", "noreply", kNoReply}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// 65543 is 7 + 65536, the mode switch's procedure plus 2^16, so a comparison of only the low 16
// bits would accept it.
TEST_F(RpcTest, ModeSwitchReplyWithIdentifier65543IsRefused) {
  sim_->Must("fault rpc 7 1 wrongid 65543");
  EXPECT_EQ(client_->operations_rpc.SwitchCtrlMode(qmo::tcz::ExtCtrlMode::IDLE).code, FAULT);
  EXPECT_EQ(log_.Count(spdlog::level::debug, kProcedureFailed), 1);
}

TEST_F(RpcTest, LateReplyDuringACallOfAnotherProcedureIsRefused) {
  // The tool-list reply is held for 2500 ms, longer than the client waits, so this call gives up
  // with the no-reply line and the reply arrives later.
  sim_->Must("fault rpc 36 1 delay 2500");
  sim_->Must("fault rpc 54 1 noreply");
  std::vector<std::string> list;
  EXPECT_EQ(client_->operations_rpc.RequestStringList(kToolList, list).code, FAULT);
  EXPECT_EQ(log_.Count(spdlog::level::debug, kNoReply), 1);

  // The tool list answer lands while the work-coordinate list waits for its own.
  list = {"unchanged"};
  // The noreply fault at 54 suppresses this call's own reply. What it receives is the late
  // tool-list reply, which it refuses as a failed procedure instead of timing out, so the no-reply
  // count stays at 1 and the list stays as it was.
  EXPECT_EQ(client_->operations_rpc.RequestStringList(kWorkCoordList, list).code, FAULT);
  EXPECT_EQ(log_.Count(spdlog::level::debug, kProcedureFailed), 1);
  EXPECT_EQ(log_.Count(spdlog::level::debug, kNoReply), 1);
  EXPECT_EQ(list, std::vector<std::string>{"unchanged"});
}

TEST_F(RpcTest, LateReplyDuringACallOfTheSameProcedureIsAccepted) {
  sim_->Must("fault rpc 36 1 delay 2500");
  sim_->Must("fault rpc 36 1 noreply");
  std::vector<std::string> list;
  EXPECT_EQ(client_->operations_rpc.RequestStringList(kToolList, list).code, FAULT);
  // The second call's own reply is dropped, yet the call succeeds with the first call's late
  // reply. Both are procedure 36, and nothing in the reply tells the two calls apart.
  EXPECT_EQ(client_->operations_rpc.RequestStringList(kToolList, list).code, OK);
  EXPECT_EQ(list, std::vector<std::string>{"Flange"});
}

// Twenty calls of two different procedures run on each of two threads at once. A reply taken by
// the wrong call shows up as a failure or as the other procedure's list.
TEST_F(RpcTest, OverlappingCallsFromTwoThreadsEachGetTheirOwnReply) {
  std::atomic<int> failures{0};
  auto run = [&](ProcedureId id, const std::vector<std::string>& expected) {
    for (int i = 0; i < 20; ++i) {
      std::vector<std::string> list;
      if (client_->operations_rpc.RequestStringList(id, list).code != OK || list != expected) {
        ++failures;
      }
    }
  };
  std::thread tools(run, kToolList, std::vector<std::string>{"Flange"});
  // The work-coordinate list is expected to be empty, so a tool list taken from the other thread's
  // reply counts as a failure.
  std::thread coords(run, kWorkCoordList, std::vector<std::string>{});
  tools.join();
  coords.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(RpcTest, ServerVersionIsTheFirstString) {
  std::string version = "unchanged";
  EXPECT_EQ(client_->operations_rpc.RequestServerVersion(version).code, OK);
  EXPECT_EQ(version, "v1.5.1");
  // With no string in the reply, the call is a fault and the version keeps its old value.
  sim_->Must("fault rpc 3 1 empty");
  version = "unchanged";
  EXPECT_EQ(client_->operations_rpc.RequestServerVersion(version).code, FAULT);
  EXPECT_EQ(version, "unchanged");
}

struct InfoCase {
  std::string name;
  std::string fault;
  std::string error;  // the error line, or empty
};

std::ostream& operator<<(std::ostream& os, const InfoCase& c) {
  return os << c.name;
}

class MalformedRobotInfoTest : public RpcTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(MalformedRobotInfoTest, IsAFault) {
  sim_->Must("fault rpc 6 1 " + GetParam().fault);
  qmo::RobotInfo info;
  EXPECT_EQ(client_->operations_rpc.RequestRobotInfo(info).code, FAULT);
  // The SuccessFalse case logs no error line, so only its return code is checked.
  if (!GetParam().error.empty()) {
    EXPECT_EQ(log_.Count(spdlog::level::err, GetParam().error), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedRobotInfoTest,
    ::testing::Values(
        InfoCase{"ExtraValues", "malformed",
                 "[norvax::qmo::Robot] Concatenated float container has invalid total size"},
        InfoCase{"EmptyContainers", "empty",
                 "[norvax::qmo::Robot] Robot information reply is incomplete"},
        InfoCase{"SuccessFalse", "fail", ""}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

TEST_F(RpcTest, RobotInfoWithTooFewLimitsKeepsTheCountAndZeroLimits) {
  // One value short of 4 x DoF: DoF and version are set, the limits are zeros.
  sim_->Must("set dof 6");
  sim_->Must("fault rpc 6 1 malformed");  // 4 x 6 + 1 values
  qmo::RobotInfo info;
  EXPECT_EQ(client_->operations_rpc.RequestRobotInfo(info).code, FAULT);
  // The joint count and the version are filled in from the reply before the size check fails. Each
  // limit vector is sized to DoF and left at zero.
  EXPECT_EQ(info.DoF, 6u);
  EXPECT_EQ(info.software_ver, "v1.5.1");
  EXPECT_EQ(info.q_max, std::vector<double>(6, 0.0));
  EXPECT_EQ(info.tau_max, std::vector<double>(6, 0.0));
  // Puts the shared controller back to 7 joints for the tests that follow. No ASSERT above can
  // skip this line.
  sim_->Must("set dof 7");
}

TEST_F(RpcTest, StringDataServiceChecksItsRequestIdentifier) {
  std::vector<std::string> lines = {"unchanged"};
  // The reply to the primitive-states request carries identifier 3 instead of its own, so it is
  // refused and the lines stay untouched.
  sim_->Must("fault str 2 1 wrongid 3");
  EXPECT_EQ(client_->string_data_rpc.RequestPtStates(lines).code, FAULT);
  EXPECT_EQ(lines, std::vector<std::string>{"unchanged"});
  EXPECT_EQ(log_.Count(spdlog::level::debug, kProcedureFailed), 1);
  EXPECT_EQ(client_->string_data_rpc.RequestPtStates(lines).code, OK);

  std::string version = "unchanged";
  // An empty reply to the version request fails, and the call right after it succeeds with a
  // non-empty version.
  sim_->Must("fault str 1 1 empty");
  EXPECT_EQ(client_->string_data_rpc.RequestWYTVersion(version).code, FAULT);
  EXPECT_EQ(version, "unchanged");
  EXPECT_EQ(client_->string_data_rpc.RequestWYTVersion(version).code, OK);
  EXPECT_FALSE(version.empty());
}

TEST_F(RpcTest, PlanInformationNeedsEightStrings) {
  qmo::PlanInfo info;
  EXPECT_EQ(client_->string_data_rpc.RequestPlanInfo(info).code, OK);
  // A plan-info reply of the wrong size fails the size check, logs the error and leaves the
  // record's name as it was.
  sim_->Must("fault str 3 1 malformed");
  info.pt_name = "unchanged";
  EXPECT_EQ(client_->string_data_rpc.RequestPlanInfo(info).code, FAULT);
  EXPECT_EQ(info.pt_name, "unchanged");
  EXPECT_EQ(log_.Count(spdlog::level::err,
                       "[norvax::qmo::Robot] Size of plan info container is incorrect"),
            1);
}

TEST_F(RpcTest, PlanInformationWithMalformedNumbersThrowsWithoutTouchingTheRecord) {
  // The thrown types are those of the standard string-to-number conversions. A non-numeric word
  // gives invalid_argument. 1e999 is beyond the range of a double, and 99999999999 is too large
  // for the integer field, so both give out_of_range.
  const struct {
    const char* script;
    std::type_index thrown;
  } cases[] = {{"planinfo 6 fast", typeid(std::invalid_argument)},
               {"planinfo 6 1e999", typeid(std::out_of_range)},
               {"planinfo 7 yes", typeid(std::invalid_argument)},
               {"planinfo 7 99999999999", typeid(std::out_of_range)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case starts from a cleared plan-info script, so the bad field of the case before does
    // not linger.
    sim_->Must("planinfo clear");
    sim_->Must(c.script);
    qmo::PlanInfo info;
    info.pt_name = "unchanged";
    info.velocity_scale = 7.0;
    try {
      client_->string_data_rpc.RequestPlanInfo(info);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_TRUE(std::type_index(typeid(e)) == c.thrown) << typeid(e).name() << ": " << e.what();
    }
    // The throw leaves both the name and the scale as they were set, so no field is written before
    // the parsing fails.
    EXPECT_EQ(info.pt_name, "unchanged");
    EXPECT_EQ(info.velocity_scale, 7.0);
  }
  // Nothing is logged at error level: the exception is the only sign of the failure.
  EXPECT_TRUE(log_.WithPrefix(spdlog::level::err, "").empty());
  sim_->Must("planinfo clear");
}

// Counts the space-separated items of a bracketed list by dropping the first and last characters
// and counting each start of a non-space run. For example, "[0.4 0 0.5]" gives 3. The list must
// have its brackets.
std::size_t ListLength(const std::string& list) {
  std::size_t n = 0;
  bool in_item = false;
  for (char c : list.substr(1, list.size() - 2)) {
    if (c != ' ' && !in_item) {
      ++n;
    }
    in_item = c != ' ';
  }
  return n;
}

TEST_F(RpcTest, ToolParametersArePackedAndReadBackAsFloats) {
  qmo::ToolParams params;
  params.mass = 1.5;
  params.CoM = {0.0, 0.0, 0.1};
  params.inertia = {0.01, 0.02, 0.03, 0.0, 0.0, 0.0};
  params.tcp_location = {0.0, 0.0, 0.2, 1.0, 0.0, 0.0, 0.0};
  sim_->ClearJournal();
  ASSERT_EQ(client_->operations_rpc.UpdateTool(ProcedureId::kAddTool, "probe", params).code, OK);
  // The journal kind "rpc:30" holds the requests of procedure 30, which is where the add-tool call
  // went.
  const std::string added = sim_->Journal("rpc:30").at(0);
  EXPECT_EQ(JournalField(added, "tool"), "\"probe\"");
  EXPECT_EQ(JournalField(added, "mass"), "1.5");
  EXPECT_EQ(JournalField(added, "tcp"), "[0 0 0.2 1 0 0 0]");

  // A named tool is asked for with 35 and its name, the current one with 34 and no name.
  std::string name;
  qmo::ToolParams read;
  ASSERT_EQ(client_->operations_rpc.RequestToolParams("probe", name, read).code, OK);
  EXPECT_EQ(JournalField(sim_->Journal("rpc:35").at(0), "tool"), "\"probe\"");
  EXPECT_EQ(name, "probe");
  EXPECT_EQ(read.mass, 1.5);
  EXPECT_EQ(read.CoM[2], static_cast<double>(0.1f));  // widened from the float sent
  // An empty name asks for the current tool, which the controller reports as Flange.
  ASSERT_EQ(client_->operations_rpc.RequestToolParams("", name, read).code, OK);
  EXPECT_EQ(JournalField(sim_->Journal("rpc:34").at(0), "tool"), "\"\"");
  EXPECT_EQ(name, "Flange");
  // Removes the tool so the shared controller is left as it was found.
  ASSERT_EQ(
      client_->operations_rpc.UpdateTool(ProcedureId::kRemoveTool, "probe", qmo::ToolParams{}).code,
      OK);
}

TEST_F(RpcTest, ReachabilitySendsPoseThenSeedAndNeedsOneAnswerPerJoint) {
  const std::array<double, 7> pose = {0.4, 0.0, 0.5, 0.0, 1.0, 0.0, 0.0};
  const std::vector<double> seed = {0.0, 0.3, 0.0, 1.2, 0.0, 0.9, 0.0};
  std::pair<bool, std::vector<double>> result;
  sim_->ClearJournal();
  // The reachability flag true goes out as the single int 1.
  ASSERT_EQ(client_->operations_rpc.RequestReachability(pose, seed, true, result).code, OK);
  const std::string sent = sim_->Journal("rpc:10").at(0);
  EXPECT_EQ(JournalField(sent, "ints"), "[1]");
  // Seven pose values followed by seven seed values make 14 floats.
  EXPECT_EQ(ListLength(JournalField(sent, "floats")), 14u);
  EXPECT_EQ(result.second.size(), seed.size());

  sim_->Must("fault rpc 10 1 malformed");
  EXPECT_EQ(client_->operations_rpc.RequestReachability(pose, seed, false, result).code, FAULT);
  // The malformed reply carries two ints where one is expected, and the refusal is logged at
  // debug.
  EXPECT_EQ(log_.Count(spdlog::level::debug, "Size of int container is 2, expecting 1"), 1);
}

TEST_F(RpcTest, WorkCoordinatePoseNeedsExactlySevenValues) {
  const std::vector<float> pose = {0.1f, 0.2f, 0.3f, 1.0f, 0.0f, 0.0f, 0.0f};
  ASSERT_EQ(
      client_->operations_rpc.GeneralCall(ProcedureId::kAddWorkCoord, {}, {}, pose, {"fixture"})
          .code,
      OK);
  std::array<double, 7> read{};
  ASSERT_EQ(client_->operations_rpc.RequestWorkCoordPose("fixture", read).code, OK);
  EXPECT_EQ(read[2], static_cast<double>(0.3f));

  // One value too many in an otherwise successful reply.
  sim_->Must("fault rpc 53 1 malformed");
  // Reset to zeros so that the check below shows the failed call wrote nothing.
  read = {};
  EXPECT_EQ(client_->operations_rpc.RequestWorkCoordPose("fixture", read).code, FAULT);
  EXPECT_EQ(read, (std::array<double, 7>{}));
  EXPECT_EQ(
      log_.Count(spdlog::level::debug, "Size mismatch between float_container and pose_output"), 1);
  // Removes the work coordinate that was added, since the controller is shared.
  ASSERT_EQ(
      client_->operations_rpc.GeneralCall(ProcedureId::kRemoveWorkCoord, {}, {}, {}, {"fixture"})
          .code,
      OK);
}

}  // namespace
}  // namespace norvax::qmo_client
