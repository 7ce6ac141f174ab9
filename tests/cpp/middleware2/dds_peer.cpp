// A second DDS process for the tests: writes or reads one std_msgs Bool, or answers
// requests of a request-reply service as scripted on its command line.
//
//   dds_peer write --topic T [--value true|false]   (repeats until the reader leaves)
//   dds_peer read --topic T [--expect true|false] [--timeout-ms N]
//   dds_peer rpc-responder --service NAME [--delays-ms a,b,...] [--copies N]
//   dds_peer rpc-flood --service NAME --count N --bytes B
//   dds_peer sharing-states-writer --topic T
//   dds_peer sharing-heartbeat-writer --topic T
//
// The responder answers request k after the k-th delay (the last one repeats; a negative
// delay drops the request) with `copies` replies carrying the request's procedure_id,
// success = true, int_container = {k, copy} and string_container = {"<copy>"}, k and copy
// counted from 1. It prints "ready" on its own line once its request reader and reply
// writer are both matched, so that a test knows the responder sees the requester's writer as
// well as the requester sees the responder. It runs until SIGTERM.
//
// The flood sends `count` replies nobody asked for, procedure_id 999, each with one string
// of `bytes` bytes, once a reader has matched, then runs until SIGTERM.
//
// The sharing writer stands for another program on the host, perhaps of another user: a
// server-states writer with Fast DDS's data sharing on AUTO, as a plain default QoS has it,
// that changes its QoS once a reader has matched, prints "changed", then writes a default
// sample (control mode 0, which no robot reports) every 10 ms until SIGTERM. The heartbeat
// writer does the same with a std_msgs Bool, as a client's heartbeat.
#include <signal.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "middleware2/test_support.h"
#include "norvax/middleware2/default_node.h"
#include "norvax/middleware2/fastdds_publisher.h"
#include "qmo_msgs/msg/rpc_reply.h"
#include "qmo_msgs/msg/rpc_request.h"
#include "qmo_msgs/msg/server_states.h"
#include "std_msgs/msg/bool.h"

namespace {

using namespace std::chrono_literals;
using norvax::middleware2::DefaultNode;
using norvax::middleware2::FastDDSPublisher;
namespace support = norvax::middleware2::test_support;

std::atomic<bool> g_stop{false};

void OnSignal(int) {
  g_stop = true;
}

std::map<std::string, std::string> ParseFlags(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  for (int i = 2; i + 1 < argc; i += 2) {
    flags[argv[i]] = argv[i + 1];
  }
  return flags;
}

std::string Flag(const std::map<std::string, std::string>& flags, const std::string& name,
                 const std::string& fallback) {
  auto it = flags.find(name);
  return it == flags.end() ? fallback : it->second;
}

int Write(const std::map<std::string, std::string>& flags) {
  DefaultNode node("norvax_test_writer", 0, support::kDomain, support::kLoopback);
  FastDDSPublisher<std_msgs::msg::BoolPubSubType> publisher(node.participant,
                                                            Flag(flags, "--topic", "peer"));
  publisher.Init(10);
  if (!support::WaitForMatch(publisher.writer)) {
    std::fprintf(stderr, "writer: no reader matched\n");
    return 2;
  }
  std_msgs::msg::Bool message;
  message.data(Flag(flags, "--value", "true") == "true");
  // The reader may match this writer only after a write and miss that sample (volatile
  // history), so repeat the sample until the reader has taken one and left.
  const auto reader_left = [&] {
    eprosima::fastdds::dds::PublicationMatchedStatus status;
    publisher.writer->get_publication_matched_status(status);
    return status.current_count == 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!publisher.writer->write(&message)) {
      std::fprintf(stderr, "writer: write refused\n");
      return 3;
    }
    if (support::WaitUntil(reader_left, 100ms)) {
      return 0;
    }
  }
  std::fprintf(stderr, "writer: the reader never left\n");
  return 4;
}

int Read(const std::map<std::string, std::string>& flags) {
  std::mutex mutex;
  std::condition_variable received_cv;
  bool received = false;
  bool value = false;
  std_msgs::msg::Bool message;
  DefaultNode node("norvax_test_reader", 0, support::kDomain, support::kLoopback);
  auto subscriber = node.CreateSubscriber<std_msgs::msg::BoolPubSubType>(
      Flag(flags, "--topic", "peer"),
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        received = true;
        value = message.data();
        received_cv.notify_all();
      },
      &message, 10);
  const auto timeout = std::chrono::milliseconds(std::stoi(Flag(flags, "--timeout-ms", "15000")));
  bool got = false;
  bool got_value = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    got = received_cv.wait_for(lock, timeout, [&] { return received; });
    got_value = value;
  }
  subscriber.reset();
  if (!got) {
    std::fprintf(stderr, "reader: no sample\n");
    return 2;
  }
  std::printf("received %s\n", got_value ? "true" : "false");
  return got_value == (Flag(flags, "--expect", "true") == "true") ? 0 : 3;
}

struct PendingReply {
  std::chrono::steady_clock::time_point due;
  uint32_t procedure_id;
  int32_t index;
};

int Respond(const std::map<std::string, std::string>& flags) {
  std::vector<int> delays;
  {
    std::stringstream list(Flag(flags, "--delays-ms", "0"));
    std::string item;
    while (std::getline(list, item, ',')) {
      delays.push_back(std::stoi(item));
    }
  }
  const int copies = std::stoi(Flag(flags, "--copies", "1"));
  const std::string service = Flag(flags, "--service", "norvax_test/RPC/peer");

  std::mutex mutex;
  std::condition_variable pending_cv;
  std::deque<PendingReply> pending;
  int32_t requests = 0;
  qmo_msgs::msg::RPCRequest request;

  DefaultNode node("norvax_test_responder", 0, support::kDomain, support::kLoopback);
  FastDDSPublisher<qmo_msgs::msg::RPCReplyPubSubType> replies(node.participant, service + "_reply");
  // Published on this thread. Fast DDS 2.9's asynchronous sender can deadlock the writer when
  // its reader goes away in the middle of a burst (the reader's removal and the sender's flush
  // take the writer's locator lock and the flow controller's lock in opposite orders), and a
  // requester leaving while copies keep coming is what the tests do here.
  replies.InitSynchronous(10);
  auto requests_sub = node.CreateSubscriber<qmo_msgs::msg::RPCRequestPubSubType>(
      service + "_request",
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        const int32_t index = ++requests;
        const int delay = delays[std::min<size_t>(index - 1, delays.size() - 1)];
        if (delay < 0) {
          return;
        }
        pending.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay),
                           request.procedure_id(), index});
        pending_cv.notify_all();
      },
      &request, 10);

  bool announced = false;
  while (!g_stop) {
    if (!announced) {
      eprosima::fastdds::dds::SubscriptionMatchedStatus reader_status;
      requests_sub->reader->get_subscription_matched_status(reader_status);
      eprosima::fastdds::dds::PublicationMatchedStatus writer_status;
      replies.writer->get_publication_matched_status(writer_status);
      if (reader_status.current_count > 0 && writer_status.current_count > 0) {
        std::printf("ready\n");
        std::fflush(stdout);
        announced = true;
      }
    }
    PendingReply next{};
    {
      std::unique_lock<std::mutex> lock(mutex);
      pending_cv.wait_for(lock, 20ms, [&] { return !pending.empty(); });
      if (pending.empty()) {
        continue;
      }
      // The earliest due reply first: delays differ from one request to the next.
      auto earliest = pending.begin();
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->due < earliest->due) {
          earliest = it;
        }
      }
      if (earliest->due > std::chrono::steady_clock::now()) {
        pending_cv.wait_until(lock,
                              std::min(earliest->due, std::chrono::steady_clock::now() + 20ms));
        continue;
      }
      next = *earliest;
      pending.erase(earliest);
    }
    support::WaitForMatch(replies.writer, 5s);
    for (int copy = 1; copy <= copies; ++copy) {
      qmo_msgs::msg::RPCReply reply;
      reply.procedure_id(next.procedure_id);
      reply.success(true);
      reply.int_container({next.index, copy});
      reply.string_container({std::to_string(copy)});
      replies.writer->write(&reply);
    }
  }
  requests_sub.reset();
  return 0;
}

int Flood(const std::map<std::string, std::string>& flags) {
  const int count = std::stoi(Flag(flags, "--count", "1"));
  const std::size_t bytes = std::stoul(Flag(flags, "--bytes", "1"));
  const std::string service = Flag(flags, "--service", "norvax_test/RPC/peer");
  DefaultNode node("norvax_test_flood", 0, support::kDomain, support::kLoopback);
  FastDDSPublisher<qmo_msgs::msg::RPCReplyPubSubType> replies(node.participant, service + "_reply");
  replies.Init(10);
  if (!support::WaitForMatch(replies.writer, 10s)) {
    return 2;
  }
  for (int i = 0; i < count && !g_stop; ++i) {
    qmo_msgs::msg::RPCReply reply;
    reply.procedure_id(999);
    reply.success(true);
    reply.string_container({std::string(bytes, 'x')});
    if (!replies.writer->write(&reply)) {
      return 3;
    }
  }
  while (!g_stop) {
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

template <typename PubSubT>
int SharingWriter(const std::map<std::string, std::string>& flags) {
  using namespace eprosima::fastdds::dds;
  DefaultNode node("norvax_test_sharing_writer", 0, support::kDomain, support::kLoopback);
  TypeSupport type(new PubSubT());
  type.register_type(node.participant);
  Topic* topic = node.participant->create_topic("rt/" + Flag(flags, "--topic", "peer"),
                                                type.get_type_name(), TOPIC_QOS_DEFAULT);
  Publisher* publisher = node.participant->create_publisher(PUBLISHER_QOS_DEFAULT);
  DataWriterQos qos = DATAWRITER_QOS_DEFAULT;
  qos.data_sharing().automatic();
  DataWriter* writer = topic && publisher ? publisher->create_datawriter(topic, qos) : nullptr;
  if (writer == nullptr) {
    std::fprintf(stderr, "sharing writer: no writer\n");
    return 3;
  }
  int status = 0;
  if (!support::WaitForMatch(writer, 30s)) {
    std::fprintf(stderr, "sharing writer: no reader matched\n");
    status = 2;
  } else {
    qos.ownership_strength().value = 1;
    if (writer->set_qos(qos) != ReturnCode_t::RETCODE_OK) {
      std::fprintf(stderr, "sharing writer: QoS not changed\n");
      status = 3;
    } else {
      std::printf("changed\n");
      std::fflush(stdout);
    }
  }
  typename PubSubT::type sample;
  while (status == 0 && !g_stop) {
    writer->write(&sample);
    std::this_thread::sleep_for(10ms);
  }
  node.participant->delete_contained_entities();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dds_peer write|read|rpc-responder [--flag value]...\n");
    return 64;
  }
  // Never outlive the test that started us.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  const std::string mode = argv[1];
  const auto flags = ParseFlags(argc, argv);
  if (mode == "write") {
    return Write(flags);
  }
  if (mode == "read") {
    return Read(flags);
  }
  if (mode == "rpc-responder") {
    return Respond(flags);
  }
  if (mode == "rpc-flood") {
    return Flood(flags);
  }
  if (mode == "sharing-states-writer") {
    return SharingWriter<qmo_msgs::msg::ServerStatesPubSubType>(flags);
  }
  if (mode == "sharing-heartbeat-writer") {
    return SharingWriter<std_msgs::msg::BoolPubSubType>(flags);
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 64;
}
