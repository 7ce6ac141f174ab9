/*
 * Connects a SimRobot to DDS topics named after the robot's serial. Start creates two
 * participants: reply writers, the log writer and the request and heartbeat readers go on the
 * default one, and the state streams and command readers go on the realtime UDP one. Listener
 * callbacks turn wire messages into plain records and journal them. Heartbeats, motion and gripper
 * commands reach the robot at once, while requests are queued for a single worker. The worker
 * applies any fault rule, lets the robot answer, publishes states and logs, and then writes the
 * reply once the requester's reader is matched. A ticker thread steps the robot and publishes the
 * streams at their rates, and Stop ends both threads before it tears down readers, writers and
 * nodes in that order.
 */
#include "sim_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <variant>

#include "builtin_interfaces/msg/time.h"
#include "norvax/middleware2/default_node.h"
#include "norvax/middleware2/fastdds_publisher.h"
#include "norvax/middleware2/fastdds_subscriber.h"
#include "norvax/middleware2/matched_endpoints.h"
#include "norvax/middleware2/realtime_udp_node.h"
#include "norvax_wyt_msgs/msg/float_data.h"
#include "norvax_wyt_msgs/msg/mu_log.h"
#include "norvax_wyt_msgs/msg/string_data_reply.h"
#include "norvax_wyt_msgs/msg/string_data_request.h"
#include "qmo_msgs/msg/gripper_commands.h"
#include "qmo_msgs/msg/motion_commands.h"
#include "qmo_msgs/msg/rpc_reply.h"
#include "qmo_msgs/msg/rpc_request.h"
#include "qmo_msgs/msg/server_states.h"
#include "std_msgs/msg/bool.h"

namespace norvax::sim {

namespace mw = norvax::middleware2;

// Commands queued for the stand-in's readers: a controller takes every command of a 4 kHz
// stream even when its reading thread is late by a few periods.
constexpr int kCommandQueueDepth = 64;
using Clock = std::chrono::steady_clock;
// How long a reply waits for the requester's reply reader to be matched: discovery of the
// two ends of the reply topic ends at different moments, and a reply written before it is
// lost. A controller's request worker cannot wait long; the client's call waits 2 s in all.
constexpr auto kRequesterMatchWait = std::chrono::milliseconds(500);

// Spaces are dropped and '-' becomes '_', keeping the whole serial. "AB 12-3" gives "AB12_3".
std::string TopicSuffix(const std::string& serial) {
  std::string out;
  for (char c : serial) {
    if (c == ' ') continue;
    out.push_back(c == '-' ? '_' : c);
  }
  return out;
}

namespace {

// Quotes the text for the journal. Quote, backslash, newline, return and tab get short escapes,
// and other bytes below 0x20 plus 0x7f become \xHH, so 0x01 gives \x01. Bytes from 0x80 pass
// through unchanged; reading them as unsigned char keeps them out of the control test.
std::string Escape(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// Each value goes through FormatNumber as a double, separated by single spaces. An empty container
// gives "[]".
template <class Container>
std::string List(const Container& values) {
  std::string out = "[";
  bool first = true;
  for (const auto& v : values) {
    out += (first ? "" : " ") + FormatNumber(static_cast<double>(v));
    first = false;
  }
  return out + "]";
}

// Escapes each string and separates them with spaces, so {"a", ""} gives ["a" ""].
std::string StringList(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? " " : "") + Escape(values[i]);
  return out + "]";
}

// The journal line for a request. Tool fields are always included, whether or not the procedure
// uses them.
std::string Describe(const RpcCall& c) {
  std::string out = "id=" + std::to_string(c.id) + " ints=" + List(c.ints) +
                    " floats=" + List(c.floats) + " strings=" + StringList(c.strings) +
                    " long=" + Escape(c.long_arg);
  const ToolRecord& t = c.tool;
  out += " tool=" + Escape(t.name) + " mass=" + FormatNumber(t.mass) + " com=" + List(t.com) +
         " inertia=" + List(t.inertia) + " tcp=" + List(t.tcp);
  return out;
}

// Booleans are streamed without boolalpha, so they appear as 0 or 1.
std::string Describe(const MotionCmd& m) {
  std::ostringstream out;
  out << "seq=" << m.seq << " torque=" << List(m.torque) << " position=" << List(m.position)
      << " velocity=" << List(m.velocity) << " acceleration=" << List(m.acceleration)
      << " max_velocity=" << List(m.max_velocity)
      << " max_acceleration=" << List(m.max_acceleration)
      << " disable_gravity_comp=" << m.disable_gravity_comp
      << " disable_soft_limit=" << m.disable_soft_limit << " pose=" << List(m.pose)
      << " wrench=" << List(m.wrench) << " cart_velocity=" << List(m.cart_velocity)
      << " cart_acceleration=" << List(m.cart_acceleration)
      << " max_linear_vel=" << FormatNumber(m.max_linear_vel)
      << " max_angular_vel=" << FormatNumber(m.max_angular_vel)
      << " max_linear_acc=" << FormatNumber(m.max_linear_acc)
      << " max_angular_acc=" << FormatNumber(m.max_angular_acc);
  return out.str();
}

ToolRecord FromWire(const qmo_msgs::msg::ToolParams& t) {
  // The aggregate order of name, mass, com, inertia and tcp must follow ToolRecord's field order.
  return ToolRecord{t.name(), t.mass(), t.CoM(), t.inertia(), t.tcp_location()};
}

qmo_msgs::msg::ToolParams ToWire(const ToolRecord& t) {
  qmo_msgs::msg::ToolParams out;
  out.name(t.name);
  out.mass(t.mass);
  out.CoM(t.com);
  out.inertia(t.inertia);
  out.tcp_location(t.tcp);
  return out;
}

}  // namespace

// Outside the anonymous namespace: a member of Impl, which has external linkage.
struct StringCall {
  uint16_t id;
};

// A request waiting for its answer, with the participant that sent it.
struct PendingCall {
  // std::visit in WorkerLoop picks the matching Answer overload for each kind of call.
  std::variant<RpcCall, StringCall> call;
  // The requesting participant's GUID prefix. Deliver waits for a matched reply reader with this
  // prefix.
  eprosima::fastrtps::rtps::GuidPrefix_t requester;
};

struct SimServer::Impl {
  SimRobot& robot;
  Journal& journal;
  FaultTable& faults;
  StreamControl& streams;
  ServerOptions options;

  // The readers each reply writer is matched with; they outlive the writers.
  mw::MatchedEndpoints rpc_readers{1};
  mw::MatchedEndpoints str_readers{1};

  std::unique_ptr<mw::DefaultNode> default_node;
  std::unique_ptr<mw::RealtimeUdpNode> rt_node;

  // Sample buffers of the readers: written and read on their listener threads only.
  std_msgs::msg::Bool heartbeat_in;
  // These buffers are overwritten by each new sample, so the callbacks copy out of them before
  // returning.
  qmo_msgs::msg::RPCRequest rpc_in;
  norvax_wyt_msgs::msg::StringDataRequest str_in;
  qmo_msgs::msg::MotionCommands motion_in;
  qmo_msgs::msg::GripperCommands gripper_in;

  std::shared_ptr<mw::FastDDSSubscriber<std_msgs::msg::BoolPubSubType>> heartbeat_sub;
  std::shared_ptr<mw::FastDDSSubscriber<qmo_msgs::msg::RPCRequestPubSubType>> rpc_sub;
  std::shared_ptr<mw::FastDDSPublisher<qmo_msgs::msg::RPCReplyPubSubType>> rpc_pub;
  std::shared_ptr<mw::FastDDSSubscriber<norvax_wyt_msgs::msg::StringDataRequestPubSubType>> str_sub;
  std::shared_ptr<mw::FastDDSPublisher<norvax_wyt_msgs::msg::StringDataReplyPubSubType>> str_pub;
  std::shared_ptr<mw::FastDDSPublisher<norvax_wyt_msgs::msg::MuLogPubSubType>> log_pub;
  std::shared_ptr<mw::FastDDSSubscriber<qmo_msgs::msg::MotionCommandsPubSubType>> motion_sub;
  std::shared_ptr<mw::FastDDSSubscriber<qmo_msgs::msg::GripperCommandsPubSubType>> gripper_sub;
  std::shared_ptr<mw::FastDDSPublisher<qmo_msgs::msg::ServerStatesPubSubType>> states_pub;
  std::shared_ptr<mw::FastDDSPublisher<norvax_wyt_msgs::msg::FloatDataPubSubType>> float_pub;

  // Requests are answered in arrival order by one worker, off the listener threads.
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<PendingCall> queue;

  std::atomic<bool> stop{false};
  // The worker and the ticker both call PublishLogs, so exchange makes sure only the first refusal
  // is printed.
  std::atomic<bool> log_refusal_reported{false};
  std::thread worker;
  std::thread ticker;

  Impl(SimRobot& r, Journal& j, FaultTable& f, StreamControl& s, ServerOptions o)
      : robot(r), journal(j), faults(f), streams(s), options(std::move(o)) {}

  // The notify happens after the lock is released, so the woken worker can take the mutex at once.
  void Enqueue(PendingCall item) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      queue.push_back(std::move(item));
    }
    queue_cv.notify_one();
  }

  // Listener callbacks: copy, journal, hand over. Nothing may escape them.
  void OnHeartbeat() noexcept {
    // The callback is noexcept, so an escaping exception would terminate the process; every
    // failure is swallowed here instead.
    try {
      journal.CountHeartbeat();
      robot.OnHeartbeat();
    } catch (...) {
    }
  }

  static eprosima::fastrtps::rtps::GuidPrefix_t Requester(
      const eprosima::fastdds::dds::SampleInfo& info) {
    // The publication handle is turned into the writer's GUID, and only its prefix is kept, which
    // identifies the participant.
    return eprosima::fastrtps::rtps::iHandle2GUID(info.publication_handle).guidPrefix;
  }

  void OnRpcRequest(const eprosima::fastdds::dds::SampleInfo& info) noexcept {
    try {
      // The copy out of rpc_in must happen before the request is queued, because the next sample
      // reuses rpc_in.
      RpcCall c;
      c.id = rpc_in.procedure_id();
      c.ints = rpc_in.int_args();
      c.floats = rpc_in.float_args();
      c.strings = rpc_in.string_args();
      c.long_arg = rpc_in.long_string_arg();
      c.tool = FromWire(rpc_in.tool_params());
      journal.Add("rpc", c.id, Describe(c));
      Enqueue(PendingCall{std::move(c), Requester(info)});
    } catch (...) {
    }
  }

  void OnStringRequest(const eprosima::fastdds::dds::SampleInfo& info) noexcept {
    try {
      const uint16_t id = str_in.request_id();
      journal.Add("str", id, "id=" + std::to_string(id));
      Enqueue(PendingCall{StringCall{id}, Requester(info)});
    } catch (...) {
    }
  }

  // Motion is applied on the listener thread rather than queued, so commands reach the robot in
  // arrival order. The mode-switch count that ApplyMotion returns tells the journal which run the
  // command belongs to.
  void OnMotion() noexcept {
    try {
      MotionCmd m;
      m.seq = motion_in.sequence_num();
      const auto& j = motion_in.joint_commands();
      m.torque = j.torque();
      m.position = j.position();
      m.velocity = j.velocity();
      m.acceleration = j.acceleration();
      m.max_velocity = j.max_velocity();
      m.max_acceleration = j.max_acceleration();
      m.disable_gravity_comp = j.disable_gravity_comp();
      m.disable_soft_limit = j.disable_soft_limit();
      const auto& c = motion_in.cartesian_commands();
      m.pose = c.pose();
      m.wrench = c.wrench();
      m.cart_velocity = c.velocity();
      m.cart_acceleration = c.acceleration();
      m.max_linear_vel = c.max_linear_vel();
      m.max_angular_vel = c.max_angular_vel();
      m.max_linear_acc = c.max_linear_acc();
      m.max_angular_acc = c.max_angular_acc();
      Journal::MotionRun run;
      run.mode_switches = robot.ApplyMotion(m);
      const auto& writer = motion_sub->listener.sample_info.publication_handle.value;
      // The raw bytes of the sending writer's handle are copied, run.writer.size() of them, so the
      // journal can tell writers apart.
      std::copy_n(static_cast<const uint8_t*>(writer), run.writer.size(), run.writer.begin());
      journal.AddMotion(run, m.seq, Describe(m));
    } catch (...) {
    }
  }

  void OnGripper() noexcept {
    try {
      GripperCmd g{gripper_in.width(), gripper_in.force(), gripper_in.velocity(),
                   gripper_in.control_mode()};
      robot.ApplyGripper(g);
      // Gripper commands carry no procedure id, so -1 is journaled in its place.
      journal.Add("gripper", -1,
                  "width=" + FormatNumber(g.width) + " force=" + FormatNumber(g.force) +
                      " velocity=" + FormatNumber(g.velocity) +
                      " control_mode=" + std::to_string(g.control_mode));
    } catch (...) {
    }
  }

  void PublishStates() {
    // The worker and the ticker both publish here. A paused stream skips the sample entirely.
    if (streams.states_paused.load()) return;
    const ServerStatesSample s = robot.ServerStates();
    qmo_msgs::msg::ServerStates msg;
    auto& status = msg.system_status();
    status.program_running(s.program_running);
    // Takes one pending timeliness failure if there is one. On a failed exchange, pending is
    // reloaded and the loop retries. It exits either after a successful decrement, where pending
    // keeps the value it had before and the flag is true, or on reaching 0, where the flag is
    // false.
    int pending = streams.timeliness_pending.load();
    while (pending > 0 && !streams.timeliness_pending.compare_exchange_weak(pending, pending - 1)) {
    }
    status.timeliness_failed(pending > 0);
    status.safety_state(s.safety_state);
    status.ctrl_mode(s.ctrl_mode);
    auto& g = msg.gripper_states();
    g.width(s.gripper_width);
    g.force(s.gripper_force);
    g.max_width(s.gripper_max_width);
    g.is_moving(s.gripper_moving);
    states_pub->writer->write(&msg);
  }

  void PublishFloatData() {
    if (streams.float_paused.load()) return;
    const FloatDataSample f = robot.FloatData();
    norvax_wyt_msgs::msg::FloatData msg;
    auto& st = msg.system_status();
    st.system_state(f.system_state);
    st.estop_released(f.estop_released);
    st.enabling_button_pressed(f.enabling_button_pressed);
    st.digital_inputs(f.digital_inputs);
    auto& js = msg.joint_states();
    js.link_position(f.q);
    js.motor_position(f.theta);
    js.link_velocity(f.dq);
    js.motor_velocity(f.dtheta);
    js.torque(f.tau);
    js.torque_dot(f.tau_dot);
    js.torque_ext(f.tau_ext);
    auto& cs = msg.cartesian_states();
    cs.tcp_pose(f.tcp_pose);
    cs.tcp_velocity(f.tcp_velocity);
    cs.flange_pose(f.flange_pose);
    cs.ft_sensor_raw(f.ft_sensor_raw);
    cs.ext_wrench_in_tcp(f.ext_wrench_in_tcp);
    cs.ext_wrench_in_tcp_raw(f.ext_wrench_in_tcp_raw);
    auto& jc = msg.joint_commands();
    jc.position_des(f.position_des);
    jc.velocity_des(f.velocity_des);
    jc.torque_des(f.torque_des);
    msg.cartesian_commands().tcp_pose_des(f.tcp_pose_des);
    auto& ext = msg.external_axis_states();
    ext.position(f.ext_q);
    ext.velocity(f.ext_dq);
    ext.torque(f.ext_tau);
    // The wall clock is split into whole seconds and nanoseconds: 1,500,000,000 ns gives sec 1 and
    // nanosec 500,000,000.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    msg.server_time().sec(static_cast<int32_t>(ns / 1000000000));
    msg.server_time().nanosec(static_cast<uint32_t>(ns % 1000000000));
    float_pub->writer->write(&msg);
  }

  void PublishLogs() {
    // Each event is taken from the robot once and written in order; a refused event is not
    // retried.
    for (const LogEvent& e : robot.TakeLogEvents()) {
      norvax_wyt_msgs::msg::MuLog msg;
      msg.level(e.level);
      msg.error_code(e.code);
      msg.message(e.text);
      // Fast DDS refuses a sample it cannot send without a word: say it, once.
      if (!log_pub->writer->write(&msg) && !log_refusal_reported.exchange(true)) {
        std::cerr << "[sim] Fast DDS refused a robot log event of " << e.text.size()
                  << " characters; further refusals are not reported" << std::endl;
      }
    }
  }

  void Answer(const RpcCall& call, const eprosima::fastrtps::rtps::GuidPrefix_t& requester) {
    // Takes any fault rule for this procedure id. kNoReply returns before the robot sees the call,
    // so the call has no effect at all.
    const std::optional<FaultRule> rule = faults.Take("rpc", call.id);
    if (rule && rule->kind == FaultKind::kNoReply) return;
    RpcAnswer a;
    // kIgnore reports success without calling the robot, so its state does not change.
    if (rule && rule->kind == FaultKind::kIgnore) {
      a.id = call.id;
      a.success = true;
    } else {
      a = robot.HandleRpc(call);
    }
    if (rule) {
      switch (rule->kind) {
        case FaultKind::kFail:
          a.success = false;
          break;
        case FaultKind::kWrongId:
          a.id = static_cast<uint32_t>(rule->arg);
          break;
        case FaultKind::kMalformed:
          // kMalformed appends one extra entry to each container.
          a.ints.push_back(0);
          a.floats.push_back(0.0f);
          a.strings.push_back("");
          break;
        case FaultKind::kEmpty:
          a.ints.clear();
          a.floats.clear();
          a.strings.clear();
          break;
        case FaultKind::kCorrupt:
          // kCorrupt inserts an empty string at the front, which shifts every following string by
          // one.
          a.strings.insert(a.strings.begin(), "");
          break;
        case FaultKind::kExtraName:
          a.strings.push_back("Unlisted");
          break;
        case FaultKind::kExtraValue:
          a.ints.push_back(1);
          break;
        // kDuplicateName repeats the first name and appends an int that flips the first int's
        // truth. With ints {5} it appends 0; with {0} or no ints it appends 1.
        case FaultKind::kDuplicateName:
          // Nothing to repeat in an empty list.
          if (!a.strings.empty()) {
            a.strings.push_back(a.strings.front());
            a.ints.push_back(!a.ints.empty() && a.ints.front() != 0 ? 0 : 1);
          }
          break;
        default:
          break;
      }
    }
    qmo_msgs::msg::RPCReply msg;
    msg.procedure_id(a.id);
    msg.success(a.success);
    msg.int_container(a.ints);
    msg.float_container(a.floats);
    msg.string_container(a.strings);
    msg.tool_params(ToWire(a.tool));
    // The new state goes out before the reply: a client checks it right after the reply.
    PublishStates();
    // Log events raised by the procedure go out before the reply.
    PublishLogs();
    Deliver(rule, rpc_readers, requester, [&] { rpc_pub->writer->write(&msg); });
  }

  // There is no kIgnore here: unless the rule is kNoReply, the robot always handles a string
  // request.
  void Answer(const StringCall& call, const eprosima::fastrtps::rtps::GuidPrefix_t& requester) {
    const std::optional<FaultRule> rule = faults.Take("str", call.id);
    if (rule && rule->kind == FaultKind::kNoReply) return;
    StringAnswer a = robot.HandleStringRequest(call.id);
    if (rule) {
      switch (rule->kind) {
        case FaultKind::kFail:
          a.success = false;
          break;
        case FaultKind::kWrongId:
          // The rule's argument is cast to 16 bits, so a value above 65535 wraps.
          a.id = static_cast<uint16_t>(rule->arg);
          break;
        case FaultKind::kMalformed:
          a.strings.push_back("");
          break;
        case FaultKind::kEmpty:
          a.strings.clear();
          break;
        case FaultKind::kCorrupt:
          a.strings.insert(a.strings.begin(), "");
          break;
        default:
          break;
      }
    }
    norvax_wyt_msgs::msg::StringDataReply msg;
    msg.request_id(a.id);
    msg.success(a.success);
    msg.string_container(a.strings);
    Deliver(rule, str_readers, requester, [&] { str_pub->writer->write(&msg); });
  }

  template <class Write>
  void Deliver(const std::optional<FaultRule>& rule, mw::MatchedEndpoints& readers,
               const eprosima::fastrtps::rtps::GuidPrefix_t& requester, Write write) {
    // The delay blocks the single worker, which holds back every later request. When Stop comes
    // during the delay, the reply is never written.
    if (rule && rule->kind == FaultKind::kDelay) {
      const auto until = Clock::now() + std::chrono::milliseconds(rule->arg);
      std::unique_lock<std::mutex> lock(queue_mutex);
      queue_cv.wait_until(lock, until, [&] { return stop.load(); });
      if (stop.load()) return;
    }
    // Unmatched after the wait, the reply goes out all the same, as it did before: a
    // requester whose reply reader lives in another participant still gets it.
    readers.WaitUntil(
        [&](const eprosima::fastrtps::rtps::GUID_t& reader) {
          return reader.guidPrefix == requester;
        },
        Clock::now() + kRequesterMatchWait);
    // The write happens after the match wait whether or not the requester's reader was matched.
    write();
    // kTwice writes the same reply a second time.
    if (rule && rule->kind == FaultKind::kTwice) write();
  }

  void WorkerLoop() {
    while (true) {
      PendingCall item;
      {
        std::unique_lock<std::mutex> lock(queue_mutex);
        // stop is checked before the queue, so requests still queued when Stop comes are dropped
        // unanswered.
        queue_cv.wait(lock, [&] { return stop.load() || !queue.empty(); });
        if (stop.load()) return;
        item = std::move(queue.front());
        queue.pop_front();
      }
      try {
        std::visit([&](const auto& call) { Answer(call, item.requester); }, item.call);
      } catch (const std::exception& e) {
        std::cerr << "[sim] request failed: " << e.what() << std::endl;
      }
    }
  }

  void TickLoop() {
    // The loop ticks at the faster of the two rates, and never slower than 1 Hz. With states at
    // 100 Hz and float data at 1000 Hz, the period is 1 ms and states go out every tenth tick. A
    // rate of 0 or less turns its stream off; the 0.1 floor keeps the interval finite.
    const double rate = std::max({options.states_rate_hz, options.float_rate_hz, 1.0});
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const double states_every = 1.0 / std::max(options.states_rate_hz, 0.1);
    const double float_every = 1.0 / std::max(options.float_rate_hz, 0.1);
    double states_due = 0.0, float_due = 0.0;
    auto last = Clock::now();
    auto next = last;
    while (!stop.load()) {
      next += period;
      std::this_thread::sleep_until(next);
      const auto now = Clock::now();
      // The measured dt is used rather than the nominal period, so robot time follows the wall
      // clock even when a sleep overruns.
      const double dt = std::chrono::duration<double>(now - last).count();
      last = now;
      try {
        robot.Step(dt);
        states_due -= dt;
        float_due -= dt;
        // The 1e-9 tolerance absorbs rounding in the running sum. A due time still negative after
        // adding one interval restarts from a full interval, so there is no burst of catch-up
        // samples. With a 10 ms interval and a 35 ms tick, due goes from 0 to -0.035 to -0.025,
        // and is then reset to 0.01.
        if (options.states_rate_hz > 0 && states_due <= 1e-9) {
          PublishStates();
          states_due += states_every;
          if (states_due < 0) states_due = states_every;
        }
        if (options.float_rate_hz > 0 && float_due <= 1e-9) {
          PublishFloatData();
          float_due += float_every;
          if (float_due < 0) float_due = float_every;
        }
        // Logs are flushed on every tick, whatever the stream rates.
        PublishLogs();
      } catch (const std::exception& e) {
        std::cerr << "[sim] tick failed: " << e.what() << std::endl;
      }
      if (now - next > std::chrono::milliseconds(100)) next = now;  // don't catch up a stall
    }
  }
};

namespace {

// A request reader (reliable, depth 10) whose callback sees each request's sample
// information, to tell who asked. The callback is set before the reader exists: a request
// may arrive at once.
template <class PubSubT>
std::shared_ptr<mw::FastDDSSubscriber<PubSubT>> RequestReader(
    eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic,
    typename PubSubT::type* message,
    std::function<void(const eprosima::fastdds::dds::SampleInfo&)> on_request) {
  // An empty callback goes to the constructor, and the real one is installed before Init. The
  // lambda holds the address of the listener's sample_info, so each call reads the information of
  // the sample being delivered.
  auto reader = std::make_shared<mw::FastDDSSubscriber<PubSubT>>(
      participant, topic, std::function<void()>(), message, 1);
  const eprosima::fastdds::dds::SampleInfo* info = &reader->listener.sample_info;
  reader->listener.callback = [info, on_request = std::move(on_request)] { on_request(*info); };
  reader->Init(10);
  return reader;
}

}  // namespace

// Construction only stores the references and options; no endpoint or thread exists until Start.
SimServer::SimServer(SimRobot& robot, Journal& journal, FaultTable& faults, StreamControl& streams,
                     ServerOptions options)
    : impl_(std::make_unique<Impl>(robot, journal, faults, streams, std::move(options))) {}

SimServer::~SimServer() {
  // Threads and endpoints stop before Impl and the sample buffers the callbacks use are destroyed.
  Stop();
}

void SimServer::Start() {
  Impl& m = *impl_;
  // Every topic name ends in this suffix, so the serial in the options selects the topics.
  const std::string suffix = TopicSuffix(m.options.serial);
  m.default_node =
      std::make_unique<mw::DefaultNode>("norvax_sim_default_node", 0, 10, m.options.whitelist);
  m.rt_node =
      std::make_unique<mw::RealtimeUdpNode>("norvax_sim_rt_udp_node", 10, m.options.whitelist);
  auto* dp = m.default_node->participant;
  auto* rp = m.rt_node->participant;

  m.rpc_pub = std::make_shared<mw::FastDDSPublisher<qmo_msgs::msg::RPCReplyPubSubType>>(
      dp, "norvax_qmo/RPC/" + suffix + "_reply");
  // on_matched is set before Init, so every reply reader is recorded from its first match.
  m.rpc_pub->listener.on_matched = [&m](const eprosima::fastdds::dds::PublicationMatchedStatus& s) {
    m.rpc_readers.Update(0, s.last_subscription_handle, s.current_count_change);
  };
  m.rpc_pub->Init(10);
  m.str_pub =
      std::make_shared<mw::FastDDSPublisher<norvax_wyt_msgs::msg::StringDataReplyPubSubType>>(
          dp, "norvax_wyt/string_data/" + suffix + "_reply");
  m.str_pub->listener.on_matched = [&m](const eprosima::fastdds::dds::PublicationMatchedStatus& s) {
    m.str_readers.Update(0, s.last_subscription_handle, s.current_count_change);
  };
  m.str_pub->Init(10);
  m.log_pub = std::make_shared<mw::FastDDSPublisher<norvax_wyt_msgs::msg::MuLogPubSubType>>(
      dp, "norvax_wyt/robot_log/" + suffix);
  // A controller's log lines go out as they are written: published asynchronously, a burst
  // of long lines outruns the sending thread and the history of 10 replaces lines that were
  // never sent, which no reader could help.
  m.log_pub->InitSynchronous(10);
  m.states_pub = std::make_shared<mw::FastDDSPublisher<qmo_msgs::msg::ServerStatesPubSubType>>(
      rp, "norvax_qmo/rt_states/" + suffix);
  m.states_pub->InitRealtime(true);
  m.float_pub = std::make_shared<mw::FastDDSPublisher<norvax_wyt_msgs::msg::FloatDataPubSubType>>(
      rp, "norvax_wyt/float_data/" + suffix);
  m.float_pub->InitRealtime(false);

  // Reply writers are created before the request readers, so a request arriving at once finds the
  // writer and matched-reader set it needs.
  m.heartbeat_sub = m.default_node->CreateSubscriber<std_msgs::msg::BoolPubSubType>(
      "norvax_qmo/heartbeat/" + suffix, [&m] { m.OnHeartbeat(); }, &m.heartbeat_in, 10);
  m.rpc_sub = RequestReader<qmo_msgs::msg::RPCRequestPubSubType>(
      dp, "norvax_qmo/RPC/" + suffix + "_request", &m.rpc_in,
      [&m](const eprosima::fastdds::dds::SampleInfo& info) { m.OnRpcRequest(info); });
  m.str_sub = RequestReader<norvax_wyt_msgs::msg::StringDataRequestPubSubType>(
      dp, "norvax_wyt/string_data/" + suffix + "_request", &m.str_in,
      [&m](const eprosima::fastdds::dds::SampleInfo& info) { m.OnStringRequest(info); });
  // A controller's reading thread may be late by a few periods: the command readers queue.
  m.motion_sub = std::make_shared<mw::FastDDSSubscriber<qmo_msgs::msg::MotionCommandsPubSubType>>(
      m.rt_node->participant, "norvax_qmo/rt_commands/motion/" + suffix, [&m] { m.OnMotion(); },
      &m.motion_in, 1);
  m.motion_sub->InitRealtime(kCommandQueueDepth);
  m.gripper_sub = std::make_shared<mw::FastDDSSubscriber<qmo_msgs::msg::GripperCommandsPubSubType>>(
      m.rt_node->participant, "norvax_qmo/rt_commands/gripper/" + suffix, [&m] { m.OnGripper(); },
      &m.gripper_in, 1);
  m.gripper_sub->InitRealtime(kCommandQueueDepth);

  // The threads start last because they use the publishers created above.
  m.worker = std::thread([&m] { m.WorkerLoop(); });
  m.ticker = std::thread([&m] { m.TickLoop(); });
}

void SimServer::Stop() {
  Impl& m = *impl_;
  {
    // stop is stored under queue_mutex, so the worker cannot check its predicate, miss the store
    // and then sleep through the notify.
    std::lock_guard<std::mutex> lock(m.queue_mutex);
    m.stop.store(true);
  }
  m.queue_cv.notify_all();
  // The matched-reader sets are closed before the joins, while the worker may still be in Deliver.
  m.rpc_readers.Close();
  m.str_readers.Close();
  if (m.worker.joinable()) m.worker.join();
  if (m.ticker.joinable()) m.ticker.join();
  // Readers first, so that no callback runs into a half-destroyed server.
  m.gripper_sub.reset();
  m.motion_sub.reset();
  m.str_sub.reset();
  m.rpc_sub.reset();
  m.heartbeat_sub.reset();
  // Writers go after the readers, and the nodes go last because every endpoint was created on
  // their participants.
  m.float_pub.reset();
  m.states_pub.reset();
  m.log_pub.reset();
  m.str_pub.reset();
  m.rpc_pub.reset();
  m.rt_node.reset();
  m.default_node.reset();
}

}  // namespace norvax::sim
