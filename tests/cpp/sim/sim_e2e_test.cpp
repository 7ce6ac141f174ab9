// The stand-in controller over the real transport: a bare client made of plain
// endpoints talks to norvax-robot-sim running as a child process.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "norvax/middleware2/default_node.h"
#include "norvax/middleware2/fastdds_publisher.h"
#include "norvax/middleware2/fastdds_subscriber.h"
#include "norvax/middleware2/realtime_udp_node.h"
#include "norvax_wyt_msgs/msg/float_data.h"
#include "qmo_msgs/msg/motion_commands.h"
#include "qmo_msgs/msg/rpc_reply.h"
#include "qmo_msgs/msg/rpc_request.h"
#include "qmo_msgs/msg/server_states.h"
#include "support/sim_process.h"

namespace {

namespace mw = norvax::middleware2;
using namespace std::chrono_literals;
using norvax::testing::SimProcess;

constexpr char kSerial[] = "Vemor4-123456";
constexpr char kSuffix[] = "Vemor4_123456";

// Keeps every sample of one topic for the test thread; the callback only copies.
template <class Msg>
class Inbox {
 public:
  void Push(const Msg& m) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(m);
      ++total_;
    }
    cv_.notify_all();
  }
  // Waits for a sample that satisfies `pred`, taking the samples it passes over.
  std::optional<Msg> WaitFor(const std::function<bool(const Msg&)>& pred,
                             std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      while (!items_.empty()) {
        Msg m = items_.front();
        items_.pop_front();
        if (pred(m)) return m;
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && items_.empty()) {
        return std::nullopt;
      }
    }
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Msg> items_;
  uint64_t total_ = 0;
};

class SimEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<SimProcess>(kSerial, args_);
    default_node_ = std::make_unique<mw::DefaultNode>("sim_test_default", 0, 10,
                                                      std::vector<std::string>{"127.0.0.1"});
    rt_node_ = std::make_unique<mw::RealtimeUdpNode>("sim_test_rt", 10,
                                                     std::vector<std::string>{"127.0.0.1"});
    const std::string suffix = kSuffix;
    states_sub_ = rt_node_->CreateSubscriber<qmo_msgs::msg::ServerStatesPubSubType>(
        "norvax_qmo/rt_states/" + suffix, [this] { states_.Push(states_buf_); }, &states_buf_, 1);
    float_sub_ = rt_node_->CreateSubscriber<norvax_wyt_msgs::msg::FloatDataPubSubType>(
        "norvax_wyt/float_data/" + suffix, [this] { floats_.Push(float_buf_); }, &float_buf_, 1);
    reply_sub_ = default_node_->CreateSubscriber<qmo_msgs::msg::RPCReplyPubSubType>(
        "norvax_qmo/RPC/" + suffix + "_reply", [this] { replies_.Push(reply_buf_); }, &reply_buf_,
        10);
    request_pub_ = std::make_shared<mw::FastDDSPublisher<qmo_msgs::msg::RPCRequestPubSubType>>(
        default_node_->participant, "norvax_qmo/RPC/" + suffix + "_request");
    request_pub_->Init(10);
    motion_pub_ = std::make_shared<mw::FastDDSPublisher<qmo_msgs::msg::MotionCommandsPubSubType>>(
        rt_node_->participant, "norvax_qmo/rt_commands/motion/" + suffix);
    motion_pub_->InitRealtime(true);
    // Discovery: the first server-states sample means the real-time side is matched.
    ASSERT_TRUE(states_.WaitFor([](const auto&) { return true; }, 10s));
  }

  void TearDown() override {
    motion_pub_.reset();
    request_pub_.reset();
    reply_sub_.reset();
    float_sub_.reset();
    states_sub_.reset();
    rt_node_.reset();
    default_node_.reset();
    sim_.reset();
  }

  // One request and the next reply; call WaitForRequestMatch() first.
  std::optional<qmo_msgs::msg::RPCReply> Call(uint16_t id, std::vector<int32_t> ints = {},
                                              std::chrono::milliseconds timeout = 3s) {
    qmo_msgs::msg::RPCRequest req;
    req.procedure_id(id);
    req.int_args(std::move(ints));
    replies_.Clear();
    request_pub_->writer->write(&req);
    return replies_.WaitFor([](const auto&) { return true; }, timeout);
  }

  void WaitForRequestMatch() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    eprosima::fastdds::dds::PublicationMatchedStatus status;
    while (std::chrono::steady_clock::now() < deadline) {
      request_pub_->writer->get_publication_matched_status(status);
      if (status.current_count > 0) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "request topic never matched";
  }

  std::vector<std::string> args_ = {"--enabled"};
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<mw::DefaultNode> default_node_;
  std::unique_ptr<mw::RealtimeUdpNode> rt_node_;
  qmo_msgs::msg::ServerStates states_buf_;
  norvax_wyt_msgs::msg::FloatData float_buf_;
  qmo_msgs::msg::RPCReply reply_buf_;
  Inbox<qmo_msgs::msg::ServerStates> states_;
  Inbox<norvax_wyt_msgs::msg::FloatData> floats_;
  Inbox<qmo_msgs::msg::RPCReply> replies_;
  std::shared_ptr<mw::FastDDSSubscriber<qmo_msgs::msg::ServerStatesPubSubType>> states_sub_;
  std::shared_ptr<mw::FastDDSSubscriber<norvax_wyt_msgs::msg::FloatDataPubSubType>> float_sub_;
  std::shared_ptr<mw::FastDDSSubscriber<qmo_msgs::msg::RPCReplyPubSubType>> reply_sub_;
  std::shared_ptr<mw::FastDDSPublisher<qmo_msgs::msg::RPCRequestPubSubType>> request_pub_;
  std::shared_ptr<mw::FastDDSPublisher<qmo_msgs::msg::MotionCommandsPubSubType>> motion_pub_;
};

TEST_F(SimEndToEnd, PublishesStatesAndAnswersTheVersionProcedure) {
  const auto s = states_.WaitFor([](const auto&) { return true; }, 5s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->system_status().ctrl_mode(), 1);
  EXPECT_EQ(s->system_status().safety_state(), 12);
  ASSERT_TRUE(
      floats_.WaitFor([](const auto& f) { return f.system_status().system_state() == 4; }, 5s));

  WaitForRequestMatch();
  const auto reply = Call(3);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->procedure_id(), 3u);
  EXPECT_TRUE(reply->success());
  ASSERT_EQ(reply->string_container().size(), 1u);
  EXPECT_EQ(reply->string_container()[0], "v1.5.1");
  EXPECT_TRUE(sim_->WaitFor("rpc:3", 1));
  const auto lines = sim_->Journal("rpc");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("rpc id=3 ints=[]"), std::string::npos) << lines[0];
}

// A requester whose reply reader is matched only after its request arrived: the reply waits
// for that reader instead of going out to nobody.
TEST_F(SimEndToEnd, ReplyWaitsForTheRequestersReader) {
  // A participant of its own, so that no reader of the fixture's counts as the requester's.
  mw::DefaultNode requester("sim_test_requester", 0, 10, std::vector<std::string>{"127.0.0.1"});
  const std::string suffix = kSuffix;
  auto request_pub = std::make_shared<mw::FastDDSPublisher<qmo_msgs::msg::RPCRequestPubSubType>>(
      requester.participant, "norvax_qmo/RPC/" + suffix + "_request");
  request_pub->Init(10);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  eprosima::fastdds::dds::PublicationMatchedStatus status;
  do {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "request topic never matched";
    std::this_thread::sleep_for(10ms);
    request_pub->writer->get_publication_matched_status(status);
  } while (status.current_count == 0);

  qmo_msgs::msg::RPCRequest request;
  request.procedure_id(3);
  ASSERT_TRUE(request_pub->writer->write(&request));
  ASSERT_TRUE(sim_->WaitFor("rpc:3", 1));

  qmo_msgs::msg::RPCReply reply_buf;
  Inbox<qmo_msgs::msg::RPCReply> replies;
  auto reply_sub = requester.CreateSubscriber<qmo_msgs::msg::RPCReplyPubSubType>(
      "norvax_qmo/RPC/" + suffix + "_reply", [&] { replies.Push(reply_buf); }, &reply_buf, 10);
  const auto reply = replies.WaitFor([](const auto&) { return true; }, 2s);
  reply_sub.reset();
  request_pub.reset();
  ASSERT_TRUE(reply) << "the reply went out before the requester's reader was matched";
  EXPECT_EQ(reply->procedure_id(), 3u);
}

class SlowStates : public SimEndToEnd {
 protected:
  SlowStates() { args_ = {"--enabled", "--states-rate-hz", "1"}; }
};

// At one periodic sample a second, only the sample sent with the reply can show the
// new mode this soon.
TEST_F(SlowStates, NewModeShowsInTheSampleSentWithTheReply) {
  WaitForRequestMatch();
  states_.Clear();
  const auto reply = Call(7, {6});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success());
  EXPECT_TRUE(
      states_.WaitFor([](const auto& s) { return s.system_status().ctrl_mode() == 6; }, 300ms));
}

TEST_F(SimEndToEnd, FollowsAJointTargetAndJournalsTheCommand) {
  WaitForRequestMatch();
  ASSERT_TRUE(Call(7, {6}));
  const auto first = floats_.WaitFor([](const auto&) { return true; }, 5s);
  ASSERT_TRUE(first);
  qmo_msgs::msg::MotionCommands cmd;
  cmd.sequence_num(1);
  auto& j = cmd.joint_commands();
  for (int i = 0; i < 7; ++i) {
    j.position()[i] = first->joint_states().link_position()[i] + 0.1f;
    j.max_velocity()[i] = 1.0f;
    j.max_acceleration()[i] = 4.0f;
  }
  // Best effort: repeat until the controller has journaled one.
  for (int k = 0; k < 50 && sim_->Count("motion") == 0; ++k) {
    motion_pub_->writer->write(&cmd);
    sim_->WaitFor("motion", 1, 100ms);
  }
  const auto reached = floats_.WaitFor(
      [&](const auto& f) {
        for (int i = 0; i < 7; ++i) {
          if (std::abs(f.joint_states().link_position()[i] - j.position()[i]) > 1e-4) return false;
        }
        return f.joint_states().link_velocity()[0] == 0.0f;
      },
      10s);
  EXPECT_TRUE(reached);
  const auto lines = sim_->Journal("motion");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("motion seq=1 "), std::string::npos) << lines[0];
}

// A status value of the control interface, by its key.
std::string StatusValue(SimProcess& sim, const std::string& key) {
  for (const std::string& line : sim.Must("status").lines) {
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  }
  return "missing";
}

// The client numbers its motion commands from 1 again after each mode switch, and each
// client has its own numbering: the stand-in counts order within one such run.
TEST_F(SimEndToEnd, CountsMotionOrderWithinEachRunOfCommands) {
  WaitForRequestMatch();
  ASSERT_TRUE(Call(7, {6}));
  qmo_msgs::msg::MotionCommands cmd;
  // Best effort: repeat until the controller has journaled one, so the writer is matched.
  cmd.sequence_num(1);
  for (int k = 0; k < 50 && sim_->Count("motion") == 0; ++k) {
    motion_pub_->writer->write(&cmd);
    sim_->WaitFor("motion", 1, 100ms);
  }
  ASSERT_GT(sim_->Count("motion"), 0u);

  // Another client's writer, on a participant of its own.
  mw::RealtimeUdpNode other_node("sim_test_rt_other", 10, std::vector<std::string>{"127.0.0.1"});
  mw::FastDDSPublisher<qmo_msgs::msg::MotionCommandsPubSubType> other(
      other_node.participant, "norvax_qmo/rt_commands/motion/" + std::string(kSuffix));
  other.InitRealtime(true);
  cmd.sequence_num(1);
  for (int k = 0; k < 50 && sim_->Count("motion") < 2; ++k) {
    other.writer->write(&cmd);
    sim_->WaitFor("motion", 2, 100ms);
  }
  ASSERT_GE(sim_->Count("motion"), 2u);

  // Each step: a mode switch (0: none) or the commands of one writer, in the order written.
  struct Step {
    int32_t mode;
    bool other_writer;
    std::vector<uint64_t> seqs;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::string lost, reordered;
  };
  const std::vector<Case> cases = {
      {"in order across mode switches",
       {{0, false, {1, 2, 3, 4, 5}},
        {1, false, {}},
        {6, false, {1, 2, 3}},
        {1, false, {}},
        {6, false, {1, 2, 3, 4}}},
       "0",
       "0"},
      {"two clients each from 1",
       {{0, false, {1, 2, 3, 4}}, {0, true, {1, 2}}, {0, false, {1, 2, 3}}},
       "0",
       "0"},
      {"reordered and lost within a run after a switch",
       {{0, false, {1, 2, 3, 4, 5, 6}}, {1, false, {}}, {6, false, {1, 2, 4, 3, 5, 8, 9}}},
       "2",
       "1"},
  };
  for (const Case& c : cases) {
    // Back in mode 6 from wherever the last case left the robot, then a fresh journal.
    ASSERT_TRUE(Call(7, {1})) << c.name;
    ASSERT_TRUE(Call(7, {6})) << c.name;
    sim_->ClearJournal();
    std::size_t sent = 0;
    for (const Step& step : c.steps) {
      if (step.mode != 0) {
        ASSERT_TRUE(Call(7, {step.mode})) << c.name;
      }
      auto& writer = step.other_writer ? *other.writer : *motion_pub_->writer;
      for (uint64_t seq : step.seqs) {
        cmd.sequence_num(seq);
        ASSERT_TRUE(writer.write(&cmd)) << c.name;
      }
      sent += step.seqs.size();
      // Each step lands whole before the next one starts.
      ASSERT_TRUE(sim_->WaitFor("motion", sent)) << c.name;
    }
    EXPECT_EQ(StatusValue(*sim_, "motion_lost"), c.lost) << c.name;
    EXPECT_EQ(StatusValue(*sim_, "motion_reordered"), c.reordered) << c.name;
  }
}

TEST_F(SimEndToEnd, ScriptedStatesAndRepliesReachTheWire) {
  WaitForRequestMatch();
  sim_->Set("safety 40").Set("mode 65535");
  EXPECT_TRUE(states_.WaitFor(
      [](const auto& s) {
        return s.system_status().safety_state() == 40 && s.system_status().ctrl_mode() == 65535;
      },
      5s));

  struct Case {
    std::string fault;
    bool replied;
    uint32_t id;
    bool success;
  };
  const std::vector<Case> cases = {
      {"fail", true, 3, false},
      {"wrongid 65539", true, 65539, true},
      {"noreply", false, 0, false},
  };
  for (const auto& c : cases) {
    const auto space = c.fault.find(' ');
    sim_->Fault("rpc", 3, "1", c.fault.substr(0, space),
                space == std::string::npos ? "" : c.fault.substr(space + 1));
    const auto reply = Call(3, {}, c.replied ? 3s : 500ms);
    ASSERT_EQ(reply.has_value(), c.replied) << c.fault;
    if (reply) {
      EXPECT_EQ(reply->procedure_id(), c.id) << c.fault;
      EXPECT_EQ(reply->success(), c.success) << c.fault;
    }
  }
  // The fault was for one request only.
  const auto reply = Call(3);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success());
  EXPECT_EQ(sim_->Count("rpc:3"), 4u);
}

// Device-list replies whose names and flags disagree; the list itself is untouched.
TEST_F(SimEndToEnd, DeviceListFaultsBreakOnlyTheReply) {
  WaitForRequestMatch();
  using Strings = std::vector<std::string>;
  using Ints = std::vector<int32_t>;
  struct Case {
    std::string kind;
    Strings names;
    Ints values;
  };
  const std::vector<Case> cases = {
      {"", {"Camera", "Conveyor"}, {0, 1}},
      {"extraname", {"Camera", "Conveyor", "Unlisted"}, {0, 1}},
      {"extravalue", {"Camera", "Conveyor"}, {0, 1, 1}},
      {"dupname", {"Camera", "Conveyor", "Camera"}, {0, 1, 1}},
  };
  for (const auto& c : cases) {
    if (!c.kind.empty()) sim_->Fault("rpc", 40, "1", c.kind);
    const auto reply = Call(40);
    ASSERT_TRUE(reply) << c.kind;
    EXPECT_TRUE(reply->success()) << c.kind;
    EXPECT_EQ(reply->string_container(), c.names) << c.kind;
    EXPECT_EQ(reply->int_container(), c.values) << c.kind;
  }
  const auto after = Call(40);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->string_container(), (Strings{"Camera", "Conveyor"}));
  // Other procedures and services have no such containers to break.
  for (const char* rule : {"fault rpc 41 1 extraname", "fault str 40 1 dupname"}) {
    EXPECT_FALSE(sim_->Send(rule).ok) << rule;
  }
}

TEST_F(SimEndToEnd, StoppedStatesLookLikeADisconnection) {
  const auto any = [](const auto&) { return true; };
  sim_->Must("states off");
  // A sample already on its way may still land; after that the stream must stay quiet.
  for (int i = 0; i < 20 && states_.WaitFor(any, 50ms); ++i) states_.Clear();
  states_.Clear();
  EXPECT_FALSE(states_.WaitFor(any, 300ms));
  sim_->Must("states on");
  EXPECT_TRUE(states_.WaitFor(any, 5s));
}

}  // namespace
