// One table of ratios: each figure of the client against a baseline run beside it, in the
// same process and the same private network namespace, against the same stand-in
// controller.
//   bench_table [--stream-seconds 30] [--stream-rounds 6] [--idle-seconds 10]
//               [--destroy-rounds 5] [--urdf-rounds 5]
//               [--only rpc,stream,idle,destroy,urdf,logmem,python]
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <norvax/middleware2/default_node.h>
#include <norvax/middleware2/fastdds_publisher.h>
#include <norvax/middleware2/fastdds_rpc_client.h>
#include <norvax/middleware2/qos_profiles.h>
#include <norvax/middleware2/realtime_udp_node.h>
#include <norvax/qmo/model.h>
#include <norvax/qmo/robot.h>
#include <norvax_wyt_msgs/msg/float_data.h>
#include <norvax_wyt_msgs/msg/mu_log.h>
#include <norvax_wyt_msgs/msg/string_data_reply.h>
#include <norvax_wyt_msgs/msg/string_data_request.h>
#include <qmo_msgs/msg/gripper_commands.h>
#include <qmo_msgs/msg/motion_commands.h>
#include <qmo_msgs/msg/rpc_reply.h>
#include <qmo_msgs/msg/rpc_request.h>
#include <qmo_msgs/msg/server_states.h>
#include <std_msgs/msg/bool.h>

#include "bench_support.h"
#include "client_tables.h"
#include "realtime_commands_pub.h"
#include "support/read_file.h"
#include "support/sim_process.h"

namespace {

namespace dds = eprosima::fastdds::dds;
namespace mw = norvax::middleware2;
using Clock = std::chrono::steady_clock;
using norvax::testing::SimProcess;

// Serial handed to the controller process and to each Robot; kSuffix is the same serial with an
// underscore in place of the dash and is appended to topic bases.
constexpr char kSerial[] = "Vemor4-123456";
constexpr char kSuffix[] = "Vemor4_123456";
// Domain given to each node this file builds itself, so the raw baselines meet the controller
// process on one domain.
constexpr unsigned kDomain = 10;
constexpr std::uint16_t kServerVersion = 3;

// One printed table line: the measure, the client and baseline figures as ready text, their ratio,
// the aim as text and a note naming the baseline; Print shows "-" instead of the ratio when the
// aim begins with "0 lost".
struct Row {
  std::string what;
  std::string client;
  std::string baseline;
  double ratio;
  std::string aim;
  std::string note;
};

// Writes one number through a printf format into 64 characters; longer output is cut off by
// snprintf.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The shortest text that reads back as `value`: 0.5 stays 0.5 where %.0f showed 0.
std::string Number(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string Seconds(double seconds) {
  return Number(seconds) + " s";
}

// Sorts a copy and takes the element at floor(p/100 × (n−1)), with no interpolation: for 5 values
// and p = 99, 0.99 × 4 = 3.96 gives index 3, the second largest. An empty vector gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1));
  return values[index];
}

// For an even count this is the lower of the two middle values: 4 values give index floor(1.5) =
// 1.
double Median(std::vector<double> values) {
  return Percentile(std::move(values), 50.0);
}

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// CPU time of every thread of this process, the middleware's background threads included, so idle
// CPU counts traffic handled off the main thread.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Splits each line of the controller's status reply at its first space into key and rest; a line
// with no space maps to an empty value, and a later line with the same key replaces an earlier
// one.
std::map<std::string, std::string> Status(SimProcess& sim) {
  std::map<std::string, std::string> out;
  for (const std::string& line : sim.Must("status").lines) {
    const std::size_t space = line.find(' ');
    out[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return out;
}

// Repeats `call` until it succeeds: endpoints need discovery before the first round trip.
void UntilAnswered(const std::function<bool()>& call) {
  // Tries every 20 ms for up to 15 s, then throws.
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (!call()) {
    if (Clock::now() > deadline) throw std::runtime_error("the controller never answered");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Latencies of `calls` round trips of `call`, in microseconds; a failed call throws.
std::vector<double> RoundTrips(const std::function<bool()>& call, int calls) {
  std::vector<double> out;
  out.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    // The clock starts before the call, so each latency covers the write and the wait for its
    // reply.
    if (!call()) throw std::runtime_error("a round trip got no valid reply");
    out.push_back(Microseconds(Clock::now() - start));
  }
  return out;
}

// ---- Remote procedure: the client's request-reply client against a raw pair ----------

using RpcClient =
    mw::FastDDSRpcClient<qmo_msgs::msg::RPCRequestPubSubType, qmo_msgs::msg::RPCReplyPubSubType>;

// A request writer and a reply reader made with plain Fast DDS calls and the same
// reliable profile (depth 10) as the client's; a call waits on a condition variable.
class RawRpcPair : public dds::DataReaderListener {
 public:
  // Builds topics named "rt/" plus the operations base and suffix, with "_request" and "_reply"
  // appended, then a writer on the first and a reader on the second with this object as its
  // listener.
  explicit RawRpcPair(dds::DomainParticipant* participant) : participant_(participant) {
    dds::TypeSupport request_type(new qmo_msgs::msg::RPCRequestPubSubType());
    dds::TypeSupport reply_type(new qmo_msgs::msg::RPCReplyPubSubType());
    request_type.register_type(participant_);
    reply_type.register_type(participant_);
    const std::string name =
        std::string("rt/") + norvax::qmo_client::kOperationsRpcTopicBase + kSuffix;
    request_topic_ = participant_->create_topic(name + "_request", request_type.get_type_name(),
                                                dds::TOPIC_QOS_DEFAULT);
    reply_topic_ = participant_->create_topic(name + "_reply", reply_type.get_type_name(),
                                              dds::TOPIC_QOS_DEFAULT);
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
    dds::DataWriterQos wqos = publisher_->get_default_datawriter_qos();
    mw::detail::ApplyReliableProfile(wqos, 10);
    // Asynchronous publish mode hands the sample to a middleware thread instead of sending it in
    // the caller.
    wqos.publish_mode().kind = dds::ASYNCHRONOUS_PUBLISH_MODE;
    writer_ = publisher_->create_datawriter(request_topic_, wqos);
    dds::DataReaderQos rqos = subscriber_->get_default_datareader_qos();
    mw::detail::ApplyReliableProfile(rqos, 10);
    // With this object as listener, replies reach on_data_available on a middleware thread.
    reader_ = subscriber_->create_datareader(reply_topic_, rqos, this);
    if (writer_ == nullptr || reader_ == nullptr) throw std::runtime_error("raw endpoints");
  }

  // Children go before their parents: the reader and writer, then the subscriber and publisher,
  // then the topics no endpoint uses any more.
  ~RawRpcPair() override {
    subscriber_->delete_datareader(reader_);
    publisher_->delete_datawriter(writer_);
    participant_->delete_subscriber(subscriber_);
    participant_->delete_publisher(publisher_);
    participant_->delete_topic(reply_topic_);
    participant_->delete_topic(request_topic_);
  }

  // The mutex is held from clearing answered_ through the write until wait_for releases it, so a
  // reply that arrives early blocks in the listener and is seen by the wait rather than lost.
  bool Call(std::uint16_t id) {
    qmo_msgs::msg::RPCRequest request;
    request.procedure_id(id);
    std::unique_lock<std::mutex> lock(mutex_);
    answered_ = false;
    if (!writer_->write(&request)) return false;
    // Waits up to 2 s; any valid reply sets answered_, so the id and success checks decide whether
    // it belongs to this call.
    if (!changed_.wait_for(lock, std::chrono::seconds(2), [&] { return answered_; })) return false;
    return reply_.success() && reply_.procedure_id() == id;
  }

  // Takes every pending sample and skips those without valid data; each valid reply overwrites
  // reply_ under the lock, so after a burst only the last one is seen.
  void on_data_available(dds::DataReader* reader) override {
    dds::SampleInfo info;
    qmo_msgs::msg::RPCReply reply;
    while (reader->take_next_sample(&reply, &info) == ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = reply;
        answered_ = true;
      }
      changed_.notify_all();
    }
  }

 private:
  // The participant belongs to the node that created this pair and must outlive it.
  dds::DomainParticipant* participant_;
  dds::Topic* request_topic_ = nullptr;
  dds::Topic* reply_topic_ = nullptr;
  dds::Publisher* publisher_ = nullptr;
  dds::Subscriber* subscriber_ = nullptr;
  dds::DataWriter* writer_ = nullptr;
  dds::DataReader* reader_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  qmo_msgs::msg::RPCReply reply_;
  bool answered_ = false;
};

// Three rounds of 1000 timed calls per side give 3000 latencies each; the ratio is the client's
// median over the raw median, so 120 us against 100 us gives 1.2, at the aim's limit.
Row RemoteProcedure() {
  constexpr int kCalls = 1000;
  std::vector<double> client, raw;
  // Alternating rounds, each with its own participant, so that drift hits both alike.
  for (int round = 0; round < 3; ++round) {
    {
      mw::DefaultNode node("norvax_qmo_default_node", 0, kDomain,
                           norvax::bench::LoopbackWhitelist());
      RpcClient rpc(node.participant, norvax::qmo_client::kOperationsRpcTopicBase + kSuffix);
      const auto call = [&] {
        qmo_msgs::msg::RPCRequest request;
        request.procedure_id(kServerVersion);
        qmo_msgs::msg::RPCReply reply;
        return rpc.Call(request, reply, 2.0) && reply.success() &&
               reply.procedure_id() == kServerVersion;
      };
      // Calls made while waiting for discovery are not timed; only the 1000 calls after the first
      // answer are kept.
      UntilAnswered(call);
      const auto t = RoundTrips(call, kCalls);
      client.insert(client.end(), t.begin(), t.end());
    }
    {
      mw::DefaultNode node("norvax_qmo_default_node", 0, kDomain,
                           norvax::bench::LoopbackWhitelist());
      RawRpcPair pair(node.participant);
      const auto call = [&] { return pair.Call(kServerVersion); };
      UntilAnswered(call);
      const auto t = RoundTrips(call, kCalls);
      raw.insert(raw.end(), t.begin(), t.end());
    }
  }
  const double c = Median(client), r = Median(raw);
  return {"remote procedure round trip (median)",
          Format("%.0f us", c),
          Format("%.0f us", r),
          c / r,
          "<= 1.2",
          "raw Fast DDS request/reply pair, same profile"};
}

// ---- Command stream: the client's publisher against a raw write ------------------------

struct StreamResult {
  // Taken for every attempted command, whether or not the publish returned true.
  std::vector<double> cost_us;  // one per publish
  // `sent` counts publishes that returned true; `received` is the controller journal's motion
  // count.
  uint64_t sent = 0;
  uint64_t received = 0;
  // sent minus received, held at zero when the journal holds more than was sent.
  uint64_t lost = 0;
  uint64_t reordered = 0;
};

// Publishes at `hz` for `seconds` on an absolute schedule; `publish(seq)` is timed.
StreamResult Stream(SimProcess& sim, double hz, double seconds,
                    const std::function<bool(uint64_t)>& publish) {
  sim.Must("journal clear");
  StreamResult out;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz));
  // Rounded, not cut: a round of 1 ms at 1 kHz is one command, not none.
  const auto n = static_cast<uint64_t>(std::llround(hz * seconds));
  out.cost_us.reserve(n);
  // `next` advances one period from the start rather than from each wake-up, so late wake-ups are
  // caught up and the mean rate stays hz; a publish that overruns its slot makes the next sleep
  // return at once.
  auto next = Clock::now();
  for (uint64_t seq = 1; seq <= n; ++seq) {
    const auto start = Clock::now();
    if (publish(seq)) ++out.sent;
    out.cost_us.push_back(Microseconds(Clock::now() - start));
    next += period;
    std::this_thread::sleep_until(next);
  }
  // The last commands are on their way: wait for them, then read the counts.
  sim.WaitFor("motion", out.sent, std::chrono::seconds(1));
  out.received = sim.Count("motion");
  const auto status = Status(sim);
  // status.at throws when the controller's status has no motion_reordered key.
  out.reordered = std::stoull(status.at("motion_reordered"));
  out.lost = out.sent - std::min(out.sent, out.received);
  return out;
}

// Waits until the stand-in has seen a motion command from this writer, and for the
// stragglers of the wait to land before the measured run clears the journal.
void UntilMatched(SimProcess& sim, const std::function<bool(uint64_t)>& publish) {
  sim.Must("journal clear");
  UntilAnswered([&] {
    // Each try publishes sequence 1 and asks the journal whether any motion command arrived.
    publish(1);
    return sim.Count("motion") > 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Concatenates the costs, so percentiles span all rounds together rather than being averaged per
// round.
void Add(StreamResult& total, const StreamResult& part) {
  total.cost_us.insert(total.cost_us.end(), part.cost_us.begin(), part.cost_us.end());
  total.sent += part.sent;
  total.received += part.received;
  total.lost += part.lost;
  total.reordered += part.reordered;
}

// The client's publisher and a raw writer, each on its own participant, take turns in
// `rounds` rounds of equal length, `seconds` each in all; the one that starts a round
// alternates, so that drift of the machine hits both alike.
std::vector<Row> CommandStream(SimProcess& sim, double hz, double seconds, int rounds) {
  // Seven joint positions; the same positions go out in every command of both writers and only the
  // sequence number changes.
  qmo_msgs::msg::JointCommands joints;
  joints.position({0.0f, -0.3f, 0.0f, 1.2f, 0.0f, 1.5f, 0.0f});

  // The raw writer's own node, so it shares no participant with the client publisher built below.
  mw::RealtimeUdpNode raw_node("norvax_qmo_rt_udp_node", kDomain,
                               norvax::bench::LoopbackWhitelist());
  // The same writer set-up as the client's (real-time profile, synchronous), written raw.
  mw::FastDDSPublisher<qmo_msgs::msg::MotionCommandsPubSubType> writer(
      raw_node.participant, norvax::qmo_client::kMotionCommandsTopicBase + kSuffix);
  writer.InitRealtime(true);
  qmo_msgs::msg::MotionCommands message;
  message.joint_commands(joints);
  // Sets the sequence on the shared message and writes it straight through the publisher's
  // DataWriter.
  const std::function<bool(uint64_t)> raw_publish = [&](uint64_t seq) {
    message.sequence_num(seq);
    return writer.writer->write(&message);
  };

  mw::RealtimeUdpNode client_node("norvax_qmo_rt_udp_node", kDomain,
                                  norvax::bench::LoopbackWhitelist());
  norvax::qmo_client::RealtimeCommandsPub pub;
  pub.init(client_node, kSuffix);
  const std::function<bool(uint64_t)> client_publish = [&](uint64_t seq) {
    pub.setJointCommands(joints, seq);
    // A publish counts as sent when the returned code is OK.
    return pub.publishMotionCommands().code == OK;
  };

  // Both writers are matched before any timing, so discovery falls in neither one's first round.
  UntilMatched(sim, raw_publish);
  UntilMatched(sim, client_publish);
  StreamResult client, raw;
  // Length of each turn: 30 s in 6 rounds gives 5 s a turn, so each writer publishes 30 s in all.
  const double round_seconds = seconds / rounds;
  for (int round = 0; round < rounds; ++round) {
    // Even rounds start with the client, odd rounds with the raw writer; turn 0 runs whichever
    // starts.
    const bool client_first = round % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      // True for turn 0 when the client starts and for turn 1 when the raw writer starts.
      const bool is_client = (turn == 0) == client_first;
      // Commands still on their way from the turn before must not land in this one's counts.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Add(is_client ? client : raw,
          Stream(sim, hz, round_seconds, is_client ? client_publish : raw_publish));
    }
  }

  // The rate as a label: 4000 Hz gives "4 kHz".
  const std::string rate = Format("%.0f", hz / 1000.0) + " kHz";
  const double c50 = Median(client.cost_us), r50 = Median(raw.cost_us);
  const double c99 = Percentile(client.cost_us, 99.0), r99 = Percentile(raw.cost_us, 99.0);
  const std::string counts =
      std::to_string(client.lost) + " lost, " + std::to_string(client.reordered) + " reordered";
  const std::string raw_counts =
      std::to_string(raw.lost) + " lost, " + std::to_string(raw.reordered) + " reordered";
  // The first row's ratio holds the client's lost plus reordered count, which Print shows as "-"
  // since its aim begins with "0 lost"; the cost rows divide the client's p50 and p99 by the raw
  // ones.
  return {
      {"stream " + rate + ", " + Seconds(seconds) + " each: at the stand-in", counts, raw_counts,
       static_cast<double>(client.lost + client.reordered), "0 lost, 0 reordered",
       "received: client " + std::to_string(client.received) + " of " +
           std::to_string(client.sent) + ", raw " + std::to_string(raw.received) + " of " +
           std::to_string(raw.sent)},
      {"stream " + rate + ": publish cost p50", Format("%.1f us", c50), Format("%.1f us", r50),
       c50 / r50, "<= 1.1", "raw DataWriter::write, same writer profile"},
      {"stream " + rate + ": publish cost p99", Format("%.1f us", c99), Format("%.1f us", r99),
       c99 / r99, "", ""},
  };
}

// ---- Idle CPU: a connected client against raw participants with the same endpoints -----

double IdleCpu(double seconds) {
  // CPU seconds used per wall second of the sleep: 0.05 is 5 % of one core, and busy threads
  // together can push it past 1.
  const double start = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return (ProcessCpuSeconds() - start) / seconds;
}

// The client's two participants with its endpoints (same types, topics and profiles),
// taking every sample, and the heartbeat every 50 ms: the traffic without the client.
class RawClientEndpoints {
 public:
  // Every publisher and subscriber exists before the heartbeat thread starts, so the thread writes
  // only to a heartbeat publisher already set up.
  RawClientEndpoints()
      : node_("norvax_qmo_default_node", 0, kDomain, norvax::bench::LoopbackWhitelist()),
        rt_node_("norvax_qmo_rt_udp_node", kDomain, norvax::bench::LoopbackWhitelist()) {
    using namespace norvax::qmo_client;
    const std::string s = kSuffix;
    heartbeat_ = std::make_shared<mw::FastDDSPublisher<std_msgs::msg::BoolPubSubType>>(
        node_.participant, kHeartbeatTopicBase + s);
    heartbeat_->Init(10);
    gripper_ = std::make_shared<mw::FastDDSPublisher<qmo_msgs::msg::GripperCommandsPubSubType>>(
        rt_node_.participant, kGripperCommandsTopicBase + s);
    gripper_->InitRealtime(false);
    motion_ = std::make_shared<mw::FastDDSPublisher<qmo_msgs::msg::MotionCommandsPubSubType>>(
        rt_node_.participant, kMotionCommandsTopicBase + s);
    motion_->InitRealtime(true);
    // The empty callbacks leave the baseline paying only for receiving samples into the member
    // messages, not for handling them.
    states_ = rt_node_.CreateSubscriber<qmo_msgs::msg::ServerStatesPubSubType>(
        kServerStatesTopicBase + s, [] {}, &states_msg_, 1);
    rpc_ = std::make_unique<RpcClient>(node_.participant, kOperationsRpcTopicBase + s);
    float_ = rt_node_.CreateSubscriber<norvax_wyt_msgs::msg::FloatDataPubSubType>(
        kFloatDataTopicBase + s, [] {}, &float_msg_, 1);
    log_ = node_.CreateSubscriber<norvax_wyt_msgs::msg::MuLogPubSubType>(
        kRobotLogTopicBase + s, [] {}, &log_msg_, 10);
    string_ =
        std::make_unique<mw::FastDDSRpcClient<norvax_wyt_msgs::msg::StringDataRequestPubSubType,
                                              norvax_wyt_msgs::msg::StringDataReplyPubSubType>>(
            node_.participant, kStringDataTopicBase + s);
    // Writes one heartbeat at once and then one every 50 ms; the wait wakes early when stop_ is
    // set, so destruction need not sit out a whole period.
    beat_ = std::thread([this] {
      std_msgs::msg::Bool alive;
      alive.data(true);
      std::unique_lock<std::mutex> lock(stop_mutex_);
      while (!stop_) {
        heartbeat_->writer->write(&alive);
        stopped_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; });
      }
    });
  }
  // stop_ is set under its mutex before the notify, so the thread cannot miss the wake-up between
  // checking stop_ and waiting; the join ends the thread before any member is destroyed.
  ~RawClientEndpoints() {
    {
      std::lock_guard<std::mutex> lock(stop_mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    beat_.join();
  }

 private:
  // Members are destroyed in reverse order after the destructor body: the thread is already
  // joined, then the clients and subscribers go, and the nodes last, since every endpoint is made
  // from their participants.
  mw::DefaultNode node_;
  mw::RealtimeUdpNode rt_node_;
  // Buffers the subscribers take samples into; declared before the subscribers so they outlive
  // them.
  qmo_msgs::msg::ServerStates states_msg_;
  norvax_wyt_msgs::msg::FloatData float_msg_;
  norvax_wyt_msgs::msg::MuLog log_msg_;
  std::shared_ptr<mw::FastDDSPublisher<std_msgs::msg::BoolPubSubType>> heartbeat_;
  std::shared_ptr<mw::FastDDSPublisher<qmo_msgs::msg::GripperCommandsPubSubType>> gripper_;
  std::shared_ptr<mw::FastDDSPublisher<qmo_msgs::msg::MotionCommandsPubSubType>> motion_;
  std::shared_ptr<mw::FastDDSSubscriber<qmo_msgs::msg::ServerStatesPubSubType>> states_;
  std::unique_ptr<RpcClient> rpc_;
  std::shared_ptr<mw::FastDDSSubscriber<norvax_wyt_msgs::msg::FloatDataPubSubType>> float_;
  std::shared_ptr<mw::FastDDSSubscriber<norvax_wyt_msgs::msg::MuLogPubSubType>> log_;
  std::unique_ptr<mw::FastDDSRpcClient<norvax_wyt_msgs::msg::StringDataRequestPubSubType,
                                       norvax_wyt_msgs::msg::StringDataReplyPubSubType>>
      string_;
  std::mutex stop_mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread beat_;
};

// Client first, then raw, each in its own scope so only one set of participants is live while
// measuring; the ratio is client over raw, e.g. 2.5 % against 2.0 % gives 1.25.
Row IdleCpuRow(double seconds) {
  double client = 0.0, raw = 0.0;
  {
    norvax::qmo::Robot robot(kSerial, norvax::bench::LoopbackWhitelist());
    client = IdleCpu(seconds);
  }
  {
    RawClientEndpoints endpoints;
    // The sleep comes before IdleCpu starts its reading, so it is not counted in the raw figure.
    std::this_thread::sleep_for(std::chrono::seconds(1));  // discovery settles
    raw = IdleCpu(seconds);
  }
  return {"idle CPU of a connected client",
          Format("%.1f %%", client * 100),
          Format("%.1f %%", raw * 100),
          client / raw,
          "<= 1.25",
          "raw participants with the same endpoints and heartbeat"};
}

// ---- Destroy time: a connected client against raw participants with the same endpoints ---

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Only the destructor is timed; construction and, for the raw side, the 1 s matching wait fall
// outside the clock. Five rounds give a median that is the third-smallest time.
Row DestroyRow(int rounds) {
  std::vector<double> client, raw;
  for (int round = 0; round < rounds; ++round) {
    {
      auto robot =
          std::make_unique<norvax::qmo::Robot>(kSerial, norvax::bench::LoopbackWhitelist());
      const auto start = Clock::now();
      robot.reset();
      client.push_back(Milliseconds(Clock::now() - start));
    }
    {
      auto endpoints = std::make_unique<RawClientEndpoints>();
      std::this_thread::sleep_for(std::chrono::seconds(1));  // matched, as the client's are
      const auto start = Clock::now();
      endpoints.reset();
      raw.push_back(Milliseconds(Clock::now() - start));
    }
  }
  const double c = Median(client), r = Median(raw);
  return {"destroying a connected client (median)",
          Format("%.1f ms", c),
          Format("%.1f ms", r),
          c / r,
          "",
          "raw participants with the same endpoints and heartbeat"};
}

// ---- URDF load: one element of many attributes against the robot's URDF of the same size ---

// Median milliseconds of a model's reload with `urdf` served; `expect_refusal` names a text the
// refusal must hold (empty: the load must succeed).
double ReloadMilliseconds(SimProcess& sim, norvax::qmo::Model& model, const std::string& urdf,
                          const std::string& expect_refusal, int rounds) {
  // mkstemp replaces the XXXXXX with a unique name and creates the file; the URDF goes in with one
  // write, and a short write counts as failure.
  char path[] = "/tmp/norvax-bench-urdf-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  const bool written = write(fd, urdf.data(), urdf.size()) == static_cast<ssize_t>(urdf.size());
  close(fd);
  if (!written) throw std::runtime_error("cannot write the URDF to serve");
  // Tells the controller process to serve this file; "urdf own" switches it back once all rounds
  // are done.
  sim.Must(std::string("urdf ") + path);
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    std::string refusal;
    const auto start = Clock::now();
    // A refusal arrives as a runtime_error from Reload; the time is recorded either way, so a
    // refused load is timed up to its refusal.
    try {
      model.Reload();
    } catch (const std::runtime_error& e) {
      refusal = e.what();
    }
    times.push_back(Milliseconds(Clock::now() - start));
    // With expect_refusal empty any refusal fails; otherwise the refusal message must contain
    // expect_refusal. The file is removed before throwing.
    if (expect_refusal.empty() ? !refusal.empty()
                               : refusal.find(expect_refusal) == std::string::npos) {
      std::remove(path);
      throw std::runtime_error("unexpected load result: " + (refusal.empty() ? "loaded" : refusal));
    }
  }
  std::remove(path);
  sim.Must("urdf own");
  return Median(times);
}

// Builds two URDFs from the robot's own: "many" puts all 100000 attributes a1="1" onward on the
// base_link element, "spread" puts them in self-closing gazebo elements of 64 each.
Row UrdfAttributesRow(SimProcess& sim, int rounds) {
  constexpr int kAttributes = 100000;
  constexpr int kPerElement = 64;
  const std::string own = norvax::testing::ReadFile(NORVAX_SIM_URDF_DIR "/vemor4.urdf");
  const std::string link = "<link name=\"base_link\"";
  const std::size_t at = own.find(link);
  if (at == std::string::npos) throw std::runtime_error("no base_link in the robot's URDF");
  std::string attributes;
  std::string elements;
  // Attribute i opens an element when i % 64 == 1 and closes it when i % 64 == 0, so 1 to 64 share
  // one element; 100000 = 1562 × 64 + 32, so the last of 1563 elements holds 32 and is closed by i
  // == kAttributes.
  for (int i = 1; i <= kAttributes; ++i) {
    const std::string attribute = " a" + std::to_string(i) + "=\"1\"";
    attributes += attribute;
    if (i % kPerElement == 1) elements += "<gazebo";
    elements += attribute;
    if (i % kPerElement == 0 || i == kAttributes) elements += "/>";
  }
  std::string many = own;
  // Inserted right after the element name, so the attributes land inside the base_link start tag.
  many.insert(at + link.size(), attributes);
  // The same attributes in elements of as many as the bound allows: a URDF that loads.
  std::string spread = own;
  // Inserted at the start of the link element, so the gazebo elements sit just before it.
  spread.insert(at, elements);
  norvax::qmo::Robot robot(kSerial, norvax::bench::LoopbackWhitelist());
  norvax::qmo::Model model(robot, Eigen::Vector3d(0.0, 0.0, -9.81));
  // The refusal of "many" must mention "attributes" and "spread" must load; the ratio is refusal
  // time over load time.
  const double client = ReloadMilliseconds(sim, model, many, "attributes", rounds);
  const double baseline = ReloadMilliseconds(sim, model, spread, "", rounds);
  return {"loading a URDF with one element of 100000 attributes (median)",
          Format("%.1f ms", client),
          Format("%.1f ms", baseline),
          client / baseline,
          "<= 2",
          "the same attributes in elements of 64, loaded"};
}

// ---- Robot log memory: a client after long log lines against the same client idle ------

// Resident set of this process, in MiB.
double ResidentMiB() {
  // statm's second field is the resident set in pages; times the page size over 1048576 gives MiB,
  // so 25600 pages of 4096 bytes are 100 MiB.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) throw std::runtime_error("cannot read /proc/self/statm");
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  if (read != 2) throw std::runtime_error("cannot read /proc/self/statm");
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Heap in use by the allocator (arenas and mapped blocks), in MiB.
double HeapMiB() {
  // uordblks counts bytes in allocated arena chunks and hblkhd bytes in mmapped blocks, so large
  // allocations served by mmap are included.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1048576.0;
}

// The robot (another process) sends `lines` log lines of `characters` letters each, one after
// another as the client takes them, so that none is dropped from the writer's history.
void SendLongLines(SimProcess& sim, norvax::qmo::Robot& robot, int lines, std::size_t characters) {
  // Requests one line at a time and waits up to 120 s for the client's log to grow before
  // requesting the next; the last argument of the request is the line's character count.
  for (int i = 0; i < lines; ++i) {
    const std::size_t before = robot.mu_log().size();
    sim.Must("logfill 20 0 " + std::to_string(characters));
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (robot.mu_log().size() == before) {
      if (Clock::now() > deadline) throw std::runtime_error("a long log line never arrived");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the reader settles
}

// The idle readings come after a 2 s settle and serve as the baseline; each row reads resident set
// and heap at that moment, e.g. 120 MiB held against 80 MiB idle gives ratio 1.5 and "+40".
std::vector<Row> LogMemoryRows(SimProcess& sim) {
  norvax::qmo::Robot robot(kSerial, norvax::bench::LoopbackWhitelist());
  std::this_thread::sleep_for(std::chrono::seconds(2));  // discovery and the streams settle
  const double idle = ResidentMiB(), idle_heap = HeapMiB();
  std::vector<Row> rows;
  const auto row = [&](const std::string& what) {
    const double held = ResidentMiB(), heap = HeapMiB();
    rows.push_back({"memory held after " + what,
                    Format("%.1f MiB", held) + " (+" + Format("%.1f", held - idle) + ")",
                    Format("%.1f MiB", idle), held / idle, "held - idle < 48 MiB",
                    "the same client idle; heap in use " + Format("%.1f", heap) + " MiB, idle " +
                        Format("%.1f", idle_heap) + " MiB"});
  };
  // 1 << 20 is 1048576 characters per line; the second reading follows the first phase, so it
  // includes whatever that phase still holds.
  SendLongLines(sim, robot, 100, std::size_t{1} << 20);
  row("100 robot log lines of 1 MiB");
  SendLongLines(sim, robot, 2, 100000000);
  row("2 more robot log lines of 100 MB");
  return rows;
}

// ---- Python call overhead: the module's calls against the same C++ calls ---------------

template <class F>
double NanosecondsPerCall(F call, int calls) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) call();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

std::vector<Row> PythonOverhead(const std::string& python_script) {
  constexpr int kCalls = 200000;
  double cpp_mode = 0.0, cpp_states = 0.0;
  {
    norvax::qmo::Robot robot(kSerial, norvax::bench::LoopbackWhitelist());
    // Each result is folded into a volatile, so the compiler must keep every call.
    volatile std::size_t sink = 0;
    cpp_mode =
        NanosecondsPerCall([&] { sink = sink + static_cast<std::size_t>(robot.mode()); }, kCalls);
    // states() runs a tenth as many calls, 20000.
    cpp_states = NanosecondsPerCall([&] { sink = sink + robot.states().q.size(); }, kCalls / 10);
  }
  // The script gets the serial and the call count as arguments, with PYTHONPATH set to the
  // module's directory.
  const std::string command = "PYTHONPATH=" NORVAX_PYTHON_DIR " /usr/bin/python3 " + python_script +
                              " " + kSerial + " " + std::to_string(kCalls);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) throw std::runtime_error("cannot run " + command);
  // The client's console lines come first; the figures are the last line.
  double py_mode = 0.0, py_states = 0.0;
  int fields = 0;
  char line[512];
  // Reads all output; the last line matching "figures <mode> <states>" wins and every other line
  // is ignored.
  while (std::fgets(line, sizeof line, out) != nullptr) {
    double a = 0.0, b = 0.0;
    if (std::sscanf(line, "figures %lf %lf", &a, &b) == 2) {
      py_mode = a;
      py_states = b;
      fields = 2;
    }
  }
  // A nonzero exit status or no figures line aborts the whole table; the C++ Robot was destroyed
  // at the end of its block, before the script started.
  if (pclose(out) != 0 || fields != 2) throw std::runtime_error("the Python calls failed");
  return {
      {"Python call Robot.mode()", Format("%.0f ns", py_mode), Format("%.0f ns", cpp_mode),
       py_mode / cpp_mode, "", "against the same call from C++"},
      {"Python call Robot.states()", Format("%.0f ns", py_states), Format("%.0f ns", cpp_states),
       py_states / cpp_states, "", "against the same call from C++"},
  };
}

// A markdown table; the ratio column shows two decimals except on count rows.
void Print(const std::vector<Row>& rows) {
  std::printf("\n| measure | client | baseline | ratio | aim | baseline is |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    // rfind from position 0 tests whether the aim starts with "0 lost".
    const bool count = r.aim.rfind("0 lost", 0) == 0;
    // Format's temporary string lives until the end of the full expression, so its c_str stays
    // valid through the printf.
    std::printf("| %s | %s | %s | %s | %s | %s |\n", r.what.c_str(), r.client.c_str(),
                r.baseline.c_str(), count ? "-" : Format("%.2f", r.ratio).c_str(), r.aim.c_str(),
                r.note.c_str());
  }
  std::fflush(stdout);
}

constexpr const char* kUsage =
    "usage: bench_table [--stream-seconds S] [--stream-rounds N] [--idle-seconds S]\n"
    "                   [--destroy-rounds N] [--urdf-rounds N] [--only ROWS]\n"
    "  --stream-seconds S   command stream, seconds for each writer at each rate (30)\n"
    "  --stream-rounds N    turns the two writers take at each rate (6)\n"
    "  --idle-seconds S     idle CPU, seconds measured (10)\n"
    "  --destroy-rounds N   connected clients destroyed (5)\n"
    "  --urdf-rounds N      loads of the URDF of many attributes (5)\n"
    "  --only ROWS          comma-separated, of rpc,stream,idle,destroy,urdf,logmem,python (all)\n"
    "seconds S from 0.1 to 600 (fractions too), rounds N a whole number from 1 to 100\n";

// The default for --only: every row.
constexpr const char* kRows = "rpc,stream,idle,destroy,urdf,logmem,python";

// `item` is one of the comma-separated entries of `list`.
bool InList(const std::string& list, const std::string& item) {
  // Wraps both in commas so only whole entries match: ",rpc,stream," holds ",rpc," but not ",rp,",
  // and an empty item matches only an empty entry.
  return ("," + list + ",").find("," + item + ",") != std::string::npos;
}

// Bounds of the options: the whole table at the upper bounds takes about an hour, and each
// figure rests on something measured (at 1 kHz, 0.1 s in 100 rounds is one command a round).
constexpr double kMinSeconds = 0.1;
constexpr double kMaxSeconds = 600.0;
constexpr int kMaxRounds = 100;

// A finite number of seconds within the bounds, and nothing after it (inf, nan and 1e400 are
// numbers to strtod).
bool ParseSeconds(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value) && value >= kMinSeconds &&
         value <= kMaxSeconds;
}

// Digits only: 2.5 or 1e2 are no count of rounds.
bool ParseRounds(const char* text, int& value) {
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, value);
  return result.ec == std::errc() && result.ptr == end && value >= 1 && value <= kMaxRounds;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything starts: the whole table takes minutes.
  double stream_seconds = 30.0, idle_seconds = 10.0;
  int destroy_rounds = 5, stream_rounds = 6;
  int urdf_rounds = 5;
  std::string only = kRows;
  const auto fail = [](const std::string& message) {
    std::fprintf(stderr, "bench_table: %s\n%s", message.c_str(), kUsage);
    return 2;
  };
  // Each option takes the next argument as its value; --help stops at once with status 0, and any
  // error returns 2 with the usage.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    const bool known = arg == "--only" || arg == "--destroy-rounds" || arg == "--urdf-rounds" ||
                       arg == "--stream-seconds" || arg == "--stream-rounds" ||
                       arg == "--idle-seconds";
    if (!known) return fail("unknown argument: " + arg);
    if (i + 1 == argc) return fail(arg + " needs a value");
    const char* text = argv[++i];
    if (arg == "--only") {
      only = text;
      // Splits on commas; the <= lets a trailing comma yield a final empty entry, which InList
      // rejects, so "rpc," and an empty list both fail.
      std::size_t start = 0;
      while (start <= only.size()) {
        const std::size_t comma = std::min(only.find(',', start), only.size());
        const std::string row = only.substr(start, comma - start);
        if (!InList(kRows, row)) {
          return fail("unknown row for --only: '" + row + "'");
        }
        start = comma + 1;
      }
      continue;
    }
    if (arg == "--stream-seconds" || arg == "--idle-seconds") {
      // A reference to whichever variable the option names, so one parse fills either.
      double& seconds = arg == "--stream-seconds" ? stream_seconds : idle_seconds;
      if (!ParseSeconds(text, seconds)) {
        return fail(arg + " needs a number of seconds from " + Number(kMinSeconds) + " to " +
                    Number(kMaxSeconds) + ", not " + text);
      }
      continue;
    }
    // Only the three rounds options reach here, since unknown arguments have already returned.
    int& rounds = arg == "--destroy-rounds" ? destroy_rounds
                  : arg == "--urdf-rounds"  ? urdf_rounds
                                            : stream_rounds;
    if (!ParseRounds(text, rounds)) {
      return fail(arg + " needs a whole number of rounds from 1 to " + std::to_string(kMaxRounds) +
                  ", not " + text);
    }
  }
  norvax::bench::EnterPrivateNetwork(argc, argv);
  const auto wanted = [&](const std::string& row) { return InList(only, row); };
  std::vector<Row> rows;
  try {
    // One controller process, started before any row and stopped when the try block ends, serves
    // every row; rows run in this fixed order whatever the order given to --only.
    SimProcess sim(kSerial, {"--enabled", "--journal-lines", "1000"});
    if (wanted("rpc")) {
      std::fprintf(stderr, "remote procedure ...\n");
      rows.push_back(RemoteProcedure());
    }
    if (wanted("stream")) {
      // Both rates use the same seconds and rounds, each giving three rows.
      for (double hz : {1000.0, 4000.0}) {
        std::fprintf(stderr, "command stream at %.0f Hz, %s each in %d rounds ...\n", hz,
                     Seconds(stream_seconds).c_str(), stream_rounds);
        for (Row& r : CommandStream(sim, hz, stream_seconds, stream_rounds)) rows.push_back(r);
      }
    }
    if (wanted("idle")) {
      std::fprintf(stderr, "idle CPU ...\n");
      rows.push_back(IdleCpuRow(idle_seconds));
    }
    if (wanted("destroy")) {
      std::fprintf(stderr, "destroy time ...\n");
      rows.push_back(DestroyRow(destroy_rounds));
    }
    if (wanted("urdf")) {
      std::fprintf(stderr, "URDF load ...\n");
      rows.push_back(UrdfAttributesRow(sim, urdf_rounds));
    }
    if (wanted("logmem")) {
      std::fprintf(stderr, "robot log memory ...\n");
      for (Row& r : LogMemoryRows(sim)) rows.push_back(r);
    }
    if (wanted("python")) {
      std::fprintf(stderr, "Python calls ...\n");
      for (Row& r : PythonOverhead(NORVAX_BENCH_DIR "/python_calls.py")) rows.push_back(r);
    }
  } catch (const std::exception& e) {
    Print(rows);
    std::fprintf(stderr, "bench_table: %s\n", e.what());
    return 1;
  }
  Print(rows);
  return 0;
}
