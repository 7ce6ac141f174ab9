#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fastdds/rtps/common/Guid.h>
#include <norvax/base/state.h>
#include <norvax/middleware2/fastdds_subscriber.h>
#include <norvax/middleware2/realtime_udp_node.h>
#include <norvax/qmo/data.h>
#include <qmo_msgs/msg/server_states.h>
#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include "timeliness_monitor.h"

namespace norvax::qmo_client {

/// Receives the robot's server states: control mode, safety state, flags and gripper values.
/// Counts the samples for the connection monitor and latches late-command reports for the
/// timeliness monitor.
class RealtimeStatesSub {
 public:
  RealtimeStatesSub() = default;
  virtual ~RealtimeStatesSub();
  RealtimeStatesSub(const RealtimeStatesSub&) = delete;
  RealtimeStatesSub& operator=(const RealtimeStatesSub&) = delete;

  TczState init(const middleware2::RealtimeUdpNode& node, const std::string& topic_suffix);

  /// Runs on a Fast DDS listener thread for every sample.
  void subCallback();
  /// The same, also noting the writer that sent the sample.
  void subCallback(const eprosima::fastdds::dds::SampleInfo& info);

  /// The writer of the last sample: the robot whose states the client receives. Empty
  /// before the first sample.
  std::optional<eprosima::fastrtps::rtps::GUID_t> robotWriter() const;

  /// Whether a late-command report arrived since the last call; reading clears it.
  bool getTimelinessFailed() const;
  /// The same latch, for the timeliness monitor to sleep on.
  TimelinessReports& timelinessReports() const { return timeliness_reports_; }
  /// Number of samples delivered so far.
  std::uint64_t messageCount() const { return message_counter_.load(std::memory_order_acquire); }

  qmo::GripperStates gripperStates() const;
  bool gripperMoving() const;
  std::int16_t GetSafetyBoardState() const;
  bool programRunning() const;
  std::uint16_t currCtrlMode() const;

 private:
  std::shared_ptr<middleware2::FastDDSSubscriber<qmo_msgs::msg::ServerStatesPubSubType>>
      subscriber_;
  qmo_msgs::msg::ServerStates sample_;
  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> message_counter_{0};
  mutable TimelinessReports timeliness_reports_;
  qmo::GripperStates gripper_{};
  bool program_running_ = false;
  std::int16_t safety_state_ = 0;
  std::uint16_t ctrl_mode_ = 0;
  bool is_moving_ = false;
  std::optional<eprosima::fastrtps::rtps::GUID_t> writer_;

  // Copies the sample into the caches, and its writer when given.
  void TakeSample(const eprosima::fastrtps::rtps::GUID_t* writer);
};

}  // namespace norvax::qmo_client
