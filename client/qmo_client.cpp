/*
 * Sets up and runs the client side of one robot connection. Init checks the serial number, maps
 * its prefix to a model, starts the middleware endpoints and two monitor threads, and waits about
 * two seconds for states to arrive; it then compares the server version and fills the robot
 * information. The connection monitor sends a heartbeat every 50 ms, logs second-client warnings
 * that are due and counts received state messages. It sets connected_ and, after more than a
 * second without a new message, forces the stored mode to IDLE. The destructor sets stop_, wakes
 * both monitors and joins them, while the getters read cached or subscribed data.
 */
#include "qmo_client.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "client_tables.h"
#include "conversions.h"
#include "log_event_sub.h"
#include "operation.h"
#include "qmo_constants.h"
#include "second_client_warnings.h"
#include "timeliness_monitor.h"

namespace norvax::qmo_client {

namespace {

// Init waits for a connection at most kConnectPolls × kConnectPollPeriod = 10 × 200 ms = 2 s;
// kQuietLimitMs is how long the connection monitor still counts the link as up without a new state
// message.
constexpr unsigned int kDomainId = 10;
constexpr int kConnectPolls = 10;
constexpr auto kConnectPollPeriod = std::chrono::milliseconds(200);
constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(50);
constexpr int kQuietLimitMs = 1000;

// Concatenates s n times; n of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

const std::string kEmDash = "\xE2\x80\x94";

// The whitelist entries that are no IPv4 address of a local interface: the transport
// binds to none of them, and discovery then stays silent.
std::vector<std::string> AddressesNotHeld(const std::vector<std::string>& whitelist) {
  ifaddrs* interfaces = nullptr;
  // An empty whitelist or a failed getifaddrs gives an empty list and no warnings, and this early
  // return means freeifaddrs below runs only after a successful getifaddrs.
  if (whitelist.empty() || getifaddrs(&interfaces) != 0) {
    return {};
  }
  std::vector<std::string> missing;
  for (const std::string& entry : whitelist) {
    in_addr wanted{};
    bool held = false;
    // Entries that don't parse as IPv4 text, such as an IPv6 address or a host name, can never be
    // held and always land in the result.
    if (inet_pton(AF_INET, entry.c_str(), &wanted) == 1) {
      for (const ifaddrs* i = interfaces; i != nullptr && !held; i = i->ifa_next) {
        // Interfaces without an address, or with a family other than IPv4, never match; both sides
        // of the compare are network-order 32-bit values.
        held = i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
               reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == wanted.s_addr;
      }
    }
    if (!held) {
      missing.push_back(entry);
    }
  }
  freeifaddrs(interfaces);
  return missing;
}

}  // namespace

// Numbers 0 to 11 are cast straight to the enum; 12 and above become UNKNOWN, so no number outside
// that range is ever cast.
qmo::tcz::ExtCtrlMode ToExtCtrlMode(std::uint16_t reported) {
  if (reported >= 12) {
    return qmo::tcz::ExtCtrlMode::UNKNOWN;
  }
  return static_cast<qmo::tcz::ExtCtrlMode>(reported);
}

// model_names must stay in RobotModel order: FindRobotModel casts a table index to the enum and
// InitRobotInfo indexes back by it, so index i is the enum value i. Both participants use
// kDomainId and the same whitelist.
QMOClient::QMOClient(const std::vector<std::string>& network_interface_whitelist)
    : model_names{"Unknown", "Vemor4",  "Vemor4s",  "Vemor4R",  "Vemor4sR",
                  "Vemor4M", "Vemor10", "Vemor10s", "Duskglade"},
      default_node("norvax_qmo_default_node", 0, kDomainId, network_interface_whitelist),
      rt_node("norvax_qmo_rt_udp_node", kDomainId, network_interface_whitelist),
      interface_whitelist_(network_interface_whitelist) {}

// stop_ is set first, then stop_mutex_ is taken and released before notifying. A monitor that saw
// stop_ false under the lock is then already waiting and receives the notification, so it does not
// sleep a full period. Wake lets the timeliness monitor leave its wait, and both threads are
// joined before the members they read are destroyed.
QMOClient::~QMOClient() {
  stop_.store(true, std::memory_order_release);
  try {
    { std::lock_guard<std::mutex> lock(stop_mutex_); }
    stop_wake_.notify_all();
    rt_states_sub.timelinessReports().Wake();
    if (connection_monitor_.joinable()) {
      connection_monitor_.join();
      spdlog::debug("Connection monitor thread exited");
    }
    if (timeliness_monitor_.joinable()) {
      timeliness_monitor_.join();
      spdlog::debug("Timeliness monitor thread exited");
    }
    spdlog::info(">>>>> Norvax QMO exited <<<<<");
  } catch (...) {
    // A destructor must not throw; a failed join or log line changes nothing here.
  }
}

// Order matters: the serial is checked before any network work, and the monitors start before the
// connection poll, because only the connection monitor sets connected_. The version is compared
// before robot information is read.
void QMOClient::Init(const std::string& robot_sn) {
  const std::string rule = Repeat(kEmDash, 50);
  const std::string mark = Repeat(kEmDash, 3);
  spdlog::info(rule);
  spdlog::info("{}{}Norvax QMO {}{}{}", mark, std::string(13, ' '), kClientVersion,
               std::string(14, ' '), mark);
  spdlog::info(rule);

  const Operation op("Robot");
  const auto underscores = std::count(robot_sn.begin(), robot_sn.end(), '_');
  const auto dashes = std::count(robot_sn.begin(), robot_sn.end(), '-');
  // Exactly one separator is allowed: one underscore and no dash, or one dash and no underscore.
  // Example: "AB_123" passes, while "A-B-C" and "A_B-C" are rejected.
  if (!((underscores == 1 && dashes == 0) || (dashes == 1 && underscores == 0))) {
    op.Fail<std::invalid_argument>("Format of the provided robot serial number [" + robot_sn +
                                   "] is invalid");
  }

  // Spaces are dropped and an underscore becomes a dash, so "AB_12 3" becomes "AB-123".
  std::string cleaned_sn;
  for (char c : robot_sn) {
    if (c != ' ') {
      cleaned_sn += (c == '_') ? '-' : c;
    }
  }

  // The prefix is everything before the dash, "AB" for "AB-123"; it must equal a model_names entry
  // exactly, case included.
  const std::string prefix = cleaned_sn.substr(0, cleaned_sn.find('-'));
  robot_model = FindRobotModel(prefix);
  if (robot_model == UNKNOWN) {
    op.Fail<std::logic_error>("Robot model [" + prefix + "] is not supported");
  }

  if (InitMiddleware(cleaned_sn).code != OK) {
    op.Fail<std::runtime_error>("Failed to start communication services");
  }

  // Both threads get rt_states_sub by const reference; they must be running before the poll below,
  // or connected_ would never turn true.
  connection_monitor_ = std::thread(&QMOClient::MonitorConnection, this, std::cref(rt_states_sub));
  timeliness_monitor_ = std::thread(&QMOClient::MonitorTimeliness, this, std::cref(rt_states_sub));

  for (const std::string& address : AddressesNotHeld(interface_whitelist_)) {
    spdlog::warn(op.Text("Whitelisted address [" + EscapeControlCharacters(address) +
                         "] is on no network interface of this machine"));
  }
  spdlog::info(op.Text("Searching for [" + cleaned_sn + "] ..."));
  // Checks connected_ once before any sleep, then up to 10 more times 200 ms apart. It turns true
  // only after a monitor pass sees the state message count change.
  bool connected = connected_.load(std::memory_order_acquire);
  for (int i = 0; i < kConnectPolls && !connected; ++i) {
    std::this_thread::sleep_for(kConnectPollPeriod);
    connected = connected_.load(std::memory_order_acquire);
  }
  if (!connected) {
    op.Fail<std::runtime_error>(
        "Failed to connect to [" + cleaned_sn +
        "]. Please check that: a) Remote mode (Ethernet) is enabled on the target robot; b) "
        "Ethernet connection with the target robot is established; c) The specified serial number "
        "of the target robot is correct");
  }

  std::string server_version;
  // Versions are compared as exact strings; any difference stops Init after logging both, with
  // control characters escaped.
  op.Succeeded(operations_rpc.RequestServerVersion(server_version),
               "Failed to sync server version");
  if (server_version != kClientVersion) {
    spdlog::error(op.Text("Robot [" + cleaned_sn + "] runs version [" +
                          EscapeControlCharacters(server_version) + "], this client is version [" +
                          std::string(kClientVersion) + "]"));
    op.Fail<std::logic_error>("Version of this client is incompatible with robot [" + cleaned_sn +
                              "]");
  }

  // The robot's DoF sizes the float-data subscriber, and the stored mode starts from the mode the
  // robot reports, so mode gates begin from the robot's real mode.
  InitRobotInfo(robot_model, cleaned_sn, robot_info);
  float_data_sub.SetDoF(robot_info.DoF);
  stored_ctrl_mode.store(static_cast<int>(ToExtCtrlMode(rt_states_sub.currCtrlMode())),
                         std::memory_order_release);
  spdlog::info(op.Text("Initialization complete"));
}

// Linear search; index 0 is "Unknown", so a prefix spelled that way maps to UNKNOWN and is
// rejected like any unmatched prefix.
QMOClient::RobotModel QMOClient::FindRobotModel(const std::string& prefix) const {
  for (std::size_t i = 0; i < model_names.size(); ++i) {
    if (model_names[i] == prefix) {
      return static_cast<RobotModel>(i);
    }
  }
  return UNKNOWN;
}

// Topics use the cleaned serial with its dash turned back into an underscore: "AB-123" gives the
// suffix "AB_123".
TczState QMOClient::InitMiddleware(const std::string& cleaned_sn) {
  std::string suffix = cleaned_sn;
  std::replace(suffix.begin(), suffix.end(), '-', '_');
  const Operation op("Robot");
  spdlog::debug(op.Text("Middleware topic suffix: [" + suffix + "]"));
  spdlog::debug(op.Text("Starting communication services ..."));

  // Replies carry nothing that names the request they answer: another client on this robot's
  // request topics takes replies meant for this one, and this one takes its replies. A flood
  // of writers gives one warning per topic in any interval, with the count of the others.
  auto warnings = MakeClientWarnings(suffix);
  // The warnings object is held both by this member and by the discovery callback's copy, so it
  // outlives either holder.
  second_client_warnings_ = warnings;
  default_node.OnRemoteWriter([warnings](const std::string& topic) {
    if (const auto text = warnings->Appeared(topic, SecondClientWarnings::Clock::now())) {
      spdlog::warn(*text);
    }
  });

  // The heartbeat publisher is made before the other endpoints and is followed by kEndpointPause.
  auto heartbeat = std::make_shared<middleware2::FastDDSPublisher<std_msgs::msg::BoolPubSubType>>(
      default_node.participant, kHeartbeatTopicBase + suffix);
  heartbeat->Init(10);
  heartbeat_pub_ = heartbeat;
  std::this_thread::sleep_for(kEndpointPause);

  // A call writes its request only once both endpoints of its service are matched with those
  // of the robot whose states arrive. Calls run on the callers' threads, never while the
  // client is destroyed, so the states subscriber is there for each of them.
  const auto robot = [this] { return rt_states_sub.robotWriter(); };
  // The lambdas capture suffix and robot by reference; this is sound because the steps all run
  // within this call.
  const std::array<std::function<TczState()>, 6> steps = {
      [&] { return rt_commands_pub.init(rt_node, suffix); },
      [&] { return rt_states_sub.init(rt_node, suffix); },
      [&] { return operations_rpc.Init(default_node, suffix, robot); },
      [&] { return float_data_sub.Init(rt_node, suffix); },
      [&] { return log_event_sub.Init(default_node, suffix); },
      [&] { return string_data_rpc.Init(default_node, suffix, robot); },
  };
  // Steps run in order and stop at the first state whose code is above 299999, which is returned
  // unchanged; a code at or below it lets the sequence go on.
  for (const auto& step : steps) {
    const TczState state = step();
    if (state.code > 299999) {
      return state;
    }
  }
  spdlog::debug(op.Text("Communication services started"));
  return _MakeTczState(OK);
}

// When the request fails, a DoF above kMaxDoF is reported as a logic error ahead of the generic
// runtime error. On success, the serial and model name are set locally, nominal stiffness comes
// from the model's table entry and each joint's limits are checked.
void QMOClient::InitRobotInfo(RobotModel model, const std::string& serial_num,
                              qmo::RobotInfo& info) {
  const Operation op("Robot");
  if (operations_rpc.RequestRobotInfo(info).code != OK) {
    if (info.DoF > kMaxDoF) {
      op.Fail<std::logic_error>("Number of robot joints received from server is invalid");
    }
    op.Fail<std::runtime_error>("Failed to obtain robot information");
  }
  info.serial_num = serial_num;
  info.model_name = model_names.at(static_cast<std::size_t>(model));

  const NominalStiffness* nominal = FindNominalStiffness(model);
  if (nominal == nullptr) {
    op.Fail<std::logic_error>("Unsupported robot model");
  }
  info.K_x_nom = nominal->K_x_nom;
  info.K_q_nom = nominal->K_q_nom;

  for (std::size_t i = 0; i < info.DoF; ++i) {
    for (const auto* limits : {&info.q_min, &info.q_max, &info.dq_max, &info.tau_max}) {
      // A limit whose magnitude is below DBL_EPSILON counts as invalid; for a 7-joint robot this
      // checks 4 × 7 = 28 values.
      if (std::fabs((*limits)[i]) < DBL_EPSILON) {
        op.Fail<std::logic_error>(
            "One or more robot joint limits received from server are invalid");
      }
    }
  }
}

// Each pass waits up to 50 ms (or until stop), sends a heartbeat, logs due warnings, then compares
// the message count with the last one. quiet_ms starts at the limit and connected at false, so the
// link counts as down until a first message arrives.
void QMOClient::MonitorConnection(const RealtimeStatesSub& states_sub) {
  // Texts made once: the loop runs every 50 ms for the life of the client.
  const Operation op("Robot");
  const std::string heartbeat_failed = op.Text("Failed to send heartbeat signal");
  const std::string connected_text = op.Text("Connected to the robot");
  const std::string disconnected_text =
      op.Text("Disconnected from the robot, waiting for reconnection ...");
  const std::string idle_text = op.Text("Control mode switched to [IDLE]");
  std_msgs::msg::Bool heartbeat;  // only its arrival matters; data stays false
  std::uint64_t last_count = 0;
  int quiet_ms = kQuietLimitMs;
  bool connected = false;

  while (!stop_.load(std::memory_order_acquire)) {
    {
      std::unique_lock<std::mutex> lock(stop_mutex_);
      if (stop_wake_.wait_for(lock, kHeartbeatPeriod,
                              [&] { return stop_.load(std::memory_order_acquire); })) {
        break;
      }
    }
    if (!heartbeat_pub_->writer->write(&heartbeat)) {
      spdlog::error(heartbeat_failed);
    }

    TellDueWarnings();

    const std::uint64_t count = states_sub.messageCount();
    if (count != last_count) {
      last_count = count;
      quiet_ms = 0;
      if (!connected) {
        spdlog::info(connected_text);
      }
      connected = true;
    } else {
      // quiet_ms grows by 50 per quiet pass and stops once past the limit, so it cannot overflow.
      // From 0, it is 1000 after 20 quiet passes, still connected; after the 21st it is 1050, and
      // the link drops.
      if (quiet_ms <= kQuietLimitMs) {
        quiet_ms += static_cast<int>(kHeartbeatPeriod.count());
      }
      const bool holds = quiet_ms <= kQuietLimitMs;
      // The disconnect warning and the switch of the stored mode to IDLE happen only on the change
      // from connected, not on every quiet pass.
      if (connected && !holds) {
        spdlog::warn(disconnected_text);
        stored_ctrl_mode.store(static_cast<int>(qmo::tcz::ExtCtrlMode::IDLE),
                               std::memory_order_release);
        spdlog::info(idle_text);
      }
      connected = connected && holds;
    }
    connected_.store(connected, std::memory_order_release);
  }
}

// Catches everything because the function is noexcept and runs inside the monitor loop, where an
// escaping exception would end the program.
void QMOClient::TellDueWarnings() noexcept {
  try {
    if (second_client_warnings_) {
      for (const std::string& text :
           second_client_warnings_->Due(SecondClientWarnings::Clock::now())) {
        spdlog::warn(text);
      }
    }
  } catch (...) {
    // A warning that cannot be made is not worth the monitor.
  }
}

// Hands the shared timeliness loop the report source, the stop flag and the latch, all by
// reference.
void QMOClient::MonitorTimeliness(const RealtimeStatesSub& states_sub) {
  MonitorClientTimeliness(states_sub.timelinessReports(), stop_, timeliness_limit_reached);
}

// Reads what the connection monitor last stored, so it can trail the real link by a monitor pass
// plus the one-second quiet limit.
bool QMOClient::Robot_connected_impl() const {
  return connected_.load(std::memory_order_acquire);
}

// Reads the mode from the robot's states on every call, unlike StoredCtrlMode.
qmo::tcz::ExtCtrlMode QMOClient::GetExtCtrlMode() const {
  return ToExtCtrlMode(rt_states_sub.currCtrlMode());
}

const qmo::RobotInfo& QMOClient::Robot_info_impl() const {
  return robot_info;
}

qmo::RobotStates QMOClient::Robot_states_impl() const {
  return float_data_sub.GetRobotStates();
}

std::vector<std::string> QMOClient::Robot_mu_log_impl() const {
  return log_event_sub.GetHistory();
}

}  // namespace norvax::qmo_client
