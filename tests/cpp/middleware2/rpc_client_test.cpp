#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "middleware2/test_support.h"
#include "norvax/middleware2/default_node.h"
#include "norvax/middleware2/fastdds_rpc_client.h"
#include "qmo_msgs/msg/rpc_reply.h"
#include "qmo_msgs/msg/rpc_request.h"

namespace norvax::middleware2 {
namespace {

using namespace std::chrono_literals;
using qmo_msgs::msg::RPCReply;
using qmo_msgs::msg::RPCReplyPubSubType;
using qmo_msgs::msg::RPCRequest;
using qmo_msgs::msg::RPCRequestPubSubType;
using test_support::ChildProcess;
using test_support::kDomain;
using test_support::kLoopback;
using Client = FastDDSRpcClient<RPCRequestPubSubType, RPCReplyPubSubType>;
using Clock = std::chrono::steady_clock;

constexpr char kService[] = "norvax_test/RPC/Vemor4_123456";

RPCRequest Request(uint16_t id) {
  RPCRequest request;
  request.procedure_id(id);
  return request;
}

RPCReply Buffer(const Client& client) {
  RPCReply reply;
  client.CopyReply(reply);
  return reply;
}

class RpcClientTest : public ::testing::Test {
 protected:
  DefaultNode node_{"norvax_test_client", 0, kDomain, kLoopback};
  Client client_{node_.participant, kService};
};

TEST_F(RpcClientTest, TopicsAndProfile) {
  EXPECT_EQ(client_.request_publisher()->topic_name, std::string("rt/") + kService + "_request");
  EXPECT_EQ(client_.reply_reader()->get_topicdescription()->get_name(),
            std::string("rt/") + kService + "_reply");
  const auto writer_qos = client_.request_publisher()->writer->get_qos();
  const auto reader_qos = client_.reply_reader()->get_qos();
  for (auto [kind, depth] :
       {std::pair{writer_qos.reliability().kind, writer_qos.history().depth},
        std::pair{reader_qos.reliability().kind, reader_qos.history().depth}}) {
    EXPECT_EQ(kind, eprosima::fastdds::dds::RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(depth, 10);
  }
  EXPECT_FALSE(client_.waiting());
}

RPCReply Reply(uint32_t id) {
  RPCReply reply;
  reply.procedure_id(id);
  return reply;
}

// The reply callback as the reply reader would run it, without a second process.
TEST_F(RpcClientTest, PromiseFulfilledOnlyWhileACallWaits) {
  // Before any call, and between calls, a reply fulfils nothing and is not kept.
  EXPECT_FALSE(client_.OnServerReply(Reply(1)));
  EXPECT_FALSE(client_.WaitForReply(0.0));
  client_.BeginCall();
  client_.EndCall();
  EXPECT_FALSE(client_.OnServerReply(Reply(2)));
  EXPECT_FALSE(client_.WaitForReply(0.0));
  EXPECT_EQ(Buffer(client_).procedure_id(), 0u);
  EXPECT_EQ(client_.dropped_replies(), 2u);

  // A reply before the wait starts: the wait returns at once. A duplicate is dropped.
  client_.BeginCall();
  EXPECT_TRUE(client_.waiting());
  EXPECT_TRUE(client_.OnServerReply(Reply(3)));
  EXPECT_FALSE(client_.OnServerReply(Reply(4)));
  EXPECT_EQ(Buffer(client_).procedure_id(), 3u);
  EXPECT_TRUE(client_.WaitForReply(2.0));
  EXPECT_TRUE(client_.WaitForReply(std::numeric_limits<double>::infinity()));
  client_.EndCall();

  // A new call starts unanswered.
  client_.BeginCall();
  EXPECT_FALSE(client_.WaitForReply(0.01));
  EXPECT_FALSE(client_.WaitForReply(-1.0));
  EXPECT_FALSE(client_.WaitForReply(std::numeric_limits<double>::quiet_NaN()));
  client_.EndCall();
}

TEST_F(RpcClientTest, NoResponderTimesOutAfterTwoSeconds) {
  RPCReply reply;
  reply.procedure_id(77);
  const auto start = Clock::now();
  EXPECT_FALSE(client_.Call(Request(3), reply, 2.0));
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 2000ms);
  EXPECT_LT(elapsed, 10s);
  EXPECT_EQ(reply.procedure_id(), 77u) << "a failed call leaves the caller's reply alone";
  EXPECT_EQ(Buffer(client_).procedure_id(), 0u);
  EXPECT_FALSE(client_.waiting());
}

// Runs the client against a responder process scripted by command-line flags.
class RpcRoundTripTest : public RpcClientTest {
 protected:
  void StartResponder(std::vector<std::string> flags) {
    std::vector<std::string> args{NORVAX_DDS_PEER, "rpc-responder", "--service", kService};
    args.insert(args.end(), flags.begin(), flags.end());
    responder_ = std::make_unique<ChildProcess>(args, true);
    ASSERT_TRUE(test_support::WaitForMatch(client_.request_publisher()->writer));
    ASSERT_TRUE(test_support::WaitForMatch(client_.reply_reader()));
    ASSERT_TRUE(responder_->WaitForLine("ready", 10s));
  }

  // Waits until `count` replies in all were taken and dropped.
  bool WaitForDropped(uint64_t count) {
    return test_support::WaitUntil([&] { return client_.dropped_replies() >= count; }, 30s);
  }

  void TearDown() override {
    if (responder_) {
      EXPECT_EQ(responder_->Terminate(), 0) << "the responder did not end cleanly";
    }
  }

  std::unique_ptr<ChildProcess> responder_;
};

TEST_F(RpcRoundTripTest, ReplyAnswersTheCall) {
  StartResponder({});
  for (uint16_t id : {7, 3}) {
    RPCReply reply;
    ASSERT_TRUE(client_.Call(Request(id), reply, 2.0));
    EXPECT_EQ(reply.procedure_id(), id);
    EXPECT_TRUE(reply.success());
    EXPECT_FALSE(client_.waiting());
  }
}

TEST_F(RpcRoundTripTest, LateReplyBetweenCallsIsDropped) {
  StartResponder({"--delays-ms", "2500,0"});
  RPCReply reply;
  EXPECT_FALSE(client_.Call(Request(1), reply, 2.0));
  ASSERT_TRUE(WaitForDropped(1)) << "the late reply never arrived";
  EXPECT_FALSE(client_.waiting());
  EXPECT_EQ(Buffer(client_).procedure_id(), 0u);

  // The stale reply did not answer the next call in advance.
  ASSERT_TRUE(client_.Call(Request(2), reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 2u);
  EXPECT_EQ(reply.int_container(), (std::vector<int32_t>{2, 1}));
}

TEST_F(RpcRoundTripTest, LateReplyFulfilsALaterCall) {
  // The second request gets no answer: only the late first reply can end the second call.
  StartResponder({"--delays-ms", "2500,-1"});
  RPCReply reply;
  EXPECT_FALSE(client_.Call(Request(1), reply, 2.0));
  ASSERT_TRUE(client_.Call(Request(2), reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 1u) << "the owner's identifier check sees the mismatch";
}

TEST_F(RpcRoundTripTest, TwoQuickRepliesForOneCall) {
  StartResponder({"--copies", "2"});
  RPCReply reply;
  ASSERT_TRUE(client_.Call(Request(5), reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 5u);
  EXPECT_EQ(reply.int_container().at(0), 1);
  EXPECT_EQ(reply.int_container().at(1), 1) << "the first reply answers the call";
  ASSERT_TRUE(WaitForDropped(1)) << "the second reply answers nothing";

  ASSERT_TRUE(client_.Call(Request(6), reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 6u);
  EXPECT_EQ(reply.int_container().at(0), 2);
}

TEST_F(RpcRoundTripTest, BurstOfRepliesLeavesNoneBehind) {
  constexpr int32_t kCopies = 300;
  StartResponder({"--copies", std::to_string(kCopies)});
  RPCReply reply;
  ASSERT_TRUE(client_.Call(Request(4), reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 4u);
  EXPECT_EQ(reply.int_container().at(0), 1);
  // One reply of the burst answered the call (the reader keeps the last ten, so not always
  // the first); the others are taken and dropped, none waits in the reader.
  EXPECT_TRUE(test_support::WaitUntil(
      [&] {
        return client_.dropped_replies() > 0 && client_.reply_reader()->get_unread_count() == 0;
      },
      10s))
      << client_.dropped_replies() << " dropped, " << client_.reply_reader()->get_unread_count()
      << " replies left in the reader";
  EXPECT_EQ(Buffer(client_).procedure_id(), 0u) << "the call's reply went with the call";
}

// A peer that sends large replies nobody asked for: each is dropped as it comes, the client
// keeps none of them, and a call afterwards gets its own reply.
TEST_F(RpcRoundTripTest, UnsolicitedLargeRepliesAreDropped) {
  constexpr int kReplies = 5;
  constexpr int kBytes = 1 << 20;
  auto flood = std::make_unique<ChildProcess>(
      std::vector<std::string>{NORVAX_DDS_PEER, "rpc-flood", "--service", kService, "--count",
                               std::to_string(kReplies), "--bytes", std::to_string(kBytes)});
  ASSERT_TRUE(test_support::WaitForMatch(client_.reply_reader()));
  ASSERT_TRUE(WaitForDropped(kReplies));
  EXPECT_EQ(flood->Terminate(), 0);
  const RPCReply kept = Buffer(client_);
  EXPECT_EQ(kept.procedure_id(), 0u);
  EXPECT_TRUE(kept.string_container().empty());

  StartResponder({});
  RPCReply reply;
  ASSERT_TRUE(client_.Call(Request(8), reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 8u);
  EXPECT_EQ(reply.string_container(), std::vector<std::string>{"1"});
  EXPECT_EQ(client_.dropped_replies(), static_cast<uint64_t>(kReplies));
}

TEST_F(RpcRoundTripTest, ConcurrentCallsAreSerialised) {
  StartResponder({"--delays-ms", "100"});
  constexpr int kCallsPerThread = 3;
  std::vector<std::vector<uint32_t>> answers(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        RPCReply reply;
        const uint16_t id = static_cast<uint16_t>(100 * (t + 1) + i);
        answers[t].push_back(client_.Call(Request(id), reply, 2.0) ? reply.procedure_id() : 0);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_THAT(answers[0], ::testing::ElementsAre(100, 101, 102));
  EXPECT_THAT(answers[1], ::testing::ElementsAre(200, 201, 202));
}

// Fast DDS hands a matched callback its own status record, which a caller reading the
// matched status may reset under it: the client must see the responder all the same.
TEST_F(RpcClientTest, FindsTheServerWhileTheMatchedStatusIsRead) {
  std::atomic<bool> stop{false};
  std::thread status_reader([&] {
    eprosima::fastdds::dds::PublicationMatchedStatus writer_status;
    eprosima::fastdds::dds::SubscriptionMatchedStatus reader_status;
    while (!stop) {
      client_.request_publisher()->writer->get_publication_matched_status(writer_status);
      client_.reply_reader()->get_subscription_matched_status(reader_status);
    }
  });
  ChildProcess responder(
      std::vector<std::string>{NORVAX_DDS_PEER, "rpc-responder", "--service", kService}, true);
  const bool ready = responder.WaitForLine("ready", 10s);
  stop = true;
  status_reader.join();
  ASSERT_TRUE(ready);
  RPCReply reply;
  EXPECT_TRUE(client_.Call(Request(5), reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 5u);
  EXPECT_EQ(responder.Terminate(), 0);
}

// A request goes out only once both endpoints are matched with the server the locator names:
// not while it names none, not to endpoints of another process (a controller killed a moment
// ago stays matched until its lease ends). Such a call fails as an unanswered one does.
TEST(RpcServerTest, RequestWaitsForTheNamedServer) {
  DefaultNode node("norvax_test_client", 0, kDomain, kLoopback);
  std::mutex server_mutex;
  std::optional<eprosima::fastrtps::rtps::GUID_t> server;
  Client client(node.participant, kService, [&] {
    std::lock_guard<std::mutex> lock(server_mutex);
    return server;
  });
  const auto name = [&](std::optional<eprosima::fastrtps::rtps::GUID_t> guid) {
    std::lock_guard<std::mutex> lock(server_mutex);
    server = guid;
  };
  ChildProcess responder(
      std::vector<std::string>{NORVAX_DDS_PEER, "rpc-responder", "--service", kService}, true);
  ASSERT_TRUE(test_support::WaitForMatch(client.request_publisher()->writer));
  ASSERT_TRUE(test_support::WaitForMatch(client.reply_reader()));
  ASSERT_TRUE(responder.WaitForLine("ready", 10s));
  const std::vector<eprosima::fastrtps::rtps::GUID_t> readers = client.request_readers();
  ASSERT_EQ(readers.size(), 1u);

  RPCReply reply;
  reply.procedure_id(77);
  for (const auto& other : {std::optional<eprosima::fastrtps::rtps::GUID_t>(),
                            std::optional(node.participant->guid())}) {
    name(other);
    const auto start = Clock::now();
    EXPECT_FALSE(client.Call(Request(1), reply, 0.3));
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_FALSE(client.waiting());
  }
  EXPECT_EQ(reply.procedure_id(), 77u);

  // Any entity of the responder's process names it; the calls before wrote nothing.
  name(readers.front());
  ASSERT_TRUE(client.Call(Request(2), reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 2u);
  EXPECT_EQ(reply.int_container().at(0), 1) << "an earlier request reached the responder";
  EXPECT_EQ(responder.Terminate(), 0);
}

TEST(RpcTeardownTest, ClientGoesWhileRepliesKeepComing) {
  // Replies in flight while the client and its node are destroyed: nothing may land in
  // freed memory (checked under AddressSanitizer).
  std::unique_ptr<ChildProcess> responder;
  {
    DefaultNode node("norvax_test_client", 0, kDomain, kLoopback);
    auto client = std::make_unique<Client>(node.participant, kService);
    responder = std::make_unique<ChildProcess>(
        std::vector<std::string>{NORVAX_DDS_PEER, "rpc-responder", "--service", kService,
                                 "--copies", "50"},
        true);
    ASSERT_TRUE(test_support::WaitForMatch(client->request_publisher()->writer));
    ASSERT_TRUE(test_support::WaitForMatch(client->reply_reader()));
    ASSERT_TRUE(responder->WaitForLine("ready", 10s));
    RPCReply reply;
    ASSERT_TRUE(client->Call(Request(9), reply, 2.0));
    const std::vector<eprosima::fastdds::dds::InstanceHandle_t> entities{
        client->request_publisher()->publisher->get_instance_handle(),
        client->request_publisher()->writer->get_instance_handle(),
        client->reply_reader()->get_subscriber()->get_instance_handle(),
        client->reply_reader()->get_instance_handle()};
    client.reset();
    for (const auto& handle : entities) {
      EXPECT_FALSE(node.participant->contains_entity(handle));
    }
    for (const char* suffix : {"_request", "_reply"}) {
      EXPECT_EQ(node.participant->lookup_topicdescription(std::string("rt/") + kService + suffix),
                nullptr);
    }
  }
  EXPECT_EQ(responder->Terminate(), 0);
}

}  // namespace
}  // namespace norvax::middleware2
