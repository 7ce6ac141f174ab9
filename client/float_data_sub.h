#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <norvax/base/state.h>
#include <norvax/middleware2/fastdds_subscriber.h>
#include <norvax/middleware2/realtime_udp_node.h>
#include <norvax/qmo/data.h>
#include <norvax_wyt_msgs/msg/float_data.h>

namespace norvax::qmo_client {

/// Receives the robot's full state stream and keeps it as RobotStates (doubles, with the
/// external wrench also in the world frame), plus the system status of the last sample.
class FloatDataSub {
 public:
  FloatDataSub() = default;
  virtual ~FloatDataSub();
  FloatDataSub(const FloatDataSub&) = delete;
  FloatDataSub& operator=(const FloatDataSub&) = delete;

  TczState Init(const middleware2::RealtimeUdpNode& node, const std::string& topic_suffix);

  /// Runs on a Fast DDS listener thread for every sample; never throws.
  void SubCallback();

  /// Sizes the joint vectors; allowed once.
  TczState SetDoF(std::size_t dof);

  /// Fills the two world-frame wrenches from the TCP pose and the TCP-frame wrenches.
  static void SetExtWrenchInWorld(qmo::RobotStates& states);

  qmo::RobotStates GetRobotStates() const;
  /// The link-side joint positions of the latest sample; false until a sample has filled them.
  bool GetJointPositions(std::vector<double>& q) const;
  std::uint16_t GetSystemState() const;
  bool GetEstopReleased() const;
  bool GetEnablingButtonPressed() const;
  std::array<bool, 18> GetDigitalInput() const;

 private:
  void ConvertSample();

  std::shared_ptr<middleware2::FastDDSSubscriber<norvax_wyt_msgs::msg::FloatDataPubSubType>>
      subscriber_;
  norvax_wyt_msgs::msg::FloatData sample_;
  mutable std::mutex mutex_;
  qmo::RobotStates states_;
  std::uint16_t system_state_ = 0;
  bool estop_released_ = false;
  bool enabling_button_pressed_ = false;
  std::array<bool, 18> digital_inputs_{};
  std::atomic<bool> dof_set_{false};
  bool joint_states_received_ = false;
  // Listener thread only: a refused conversion is reported once, not at the stream's rate.
  bool conversion_error_logged_ = false;
};

}  // namespace norvax::qmo_client
