#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <norvax/base/state.h>
#include <norvax/middleware2/default_node.h>
#include <norvax/middleware2/fastdds_publisher.h>
#include <norvax/middleware2/realtime_udp_node.h>
#include <norvax/qmo/data.h>
#include <norvax/qmo/mode.h>
#include <std_msgs/msg/bool.h>

#include "float_data_sub.h"
#include "log_event_sub.h"
#include "operations_rpc.h"
#include "realtime_commands_pub.h"
#include "realtime_states_sub.h"
#include "string_data_rpc.h"

namespace norvax::qmo_client {

/// The connection to one robot controller, shared by every public object made from one Robot.
/// Owns the two DDS participants, the endpoints, the cached robot information, the stored
/// control mode and the connection and timeliness monitors.
class QMOClient {
 public:
  /// Index into the model-name table; 0 means no supported model.
  enum RobotModel : int {
    UNKNOWN = 0,
    VEMOR4 = 1,
    VEMOR4S = 2,
    VEMOR4R = 3,
    VEMOR4SR = 4,
    VEMOR4M = 5,
    VEMOR10 = 6,
    VEMOR10S = 7,
    DUSKGLADE = 8,
  };

  explicit QMOClient(const std::vector<std::string>& network_interface_whitelist);
  virtual ~QMOClient();
  QMOClient(const QMOClient&) = delete;
  QMOClient& operator=(const QMOClient&) = delete;

  /// Connects to the robot with this serial number and reads its information; throws on
  /// every failure. Called once, right after construction.
  void Init(const std::string& robot_sn);

  bool Robot_connected_impl() const;
  /// The control mode the robot reports (not the stored one); 12 and above read as UNKNOWN.
  qmo::tcz::ExtCtrlMode GetExtCtrlMode() const;
  const qmo::RobotInfo& Robot_info_impl() const;
  qmo::RobotStates Robot_states_impl() const;
  std::vector<std::string> Robot_mu_log_impl() const;

  // Used by the operations. Endpoints are declared after the participants so that they are
  // destroyed first.
  std::array<std::string, 9> model_names;
  RobotModel robot_model = UNKNOWN;
  std::uint64_t rt_seq_counter = 0;
  std::atomic<int> stored_ctrl_mode{static_cast<int>(qmo::tcz::ExtCtrlMode::UNKNOWN)};
  qmo::RobotInfo robot_info;
  middleware2::DefaultNode default_node;
  middleware2::RealtimeUdpNode rt_node;
  OperationsRPC operations_rpc;
  RealtimeCommandsPub rt_commands_pub;
  RealtimeStatesSub rt_states_sub;
  FloatDataSub float_data_sub;
  LogEventSub log_event_sub;
  StringDataRpc string_data_rpc;
  /// Set by the timeliness monitor at the failure limit; the next streaming command consumes it.
  std::atomic<bool> timeliness_limit_reached{false};

 private:
  RobotModel FindRobotModel(const std::string& prefix) const;
  TczState InitMiddleware(const std::string& cleaned_sn);
  void InitRobotInfo(RobotModel model, const std::string& serial_num, qmo::RobotInfo& info);
  void MonitorConnection(const RealtimeStatesSub& states_sub);
  void MonitorTimeliness(const RealtimeStatesSub& states_sub);

  std::thread connection_monitor_;
  std::thread timeliness_monitor_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stop_{false};
  std::shared_ptr<middleware2::FastDDSPublisher<std_msgs::msg::BoolPubSubType>> heartbeat_pub_;
};

/// Reads a reported 16-bit control mode; 12 and above are UNKNOWN.
qmo::tcz::ExtCtrlMode ToExtCtrlMode(std::uint16_t reported);

}  // namespace norvax::qmo_client
