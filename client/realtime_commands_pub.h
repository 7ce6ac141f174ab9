#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <norvax/base/state.h>
#include <norvax/middleware2/fastdds_publisher.h>
#include <norvax/middleware2/realtime_udp_node.h>
#include <qmo_msgs/msg/gripper_commands.h>
#include <qmo_msgs/msg/motion_commands.h>

namespace norvax::qmo_client {

/// The command stream to the robot: one held motion command (joint and Cartesian parts set
/// separately) and one held gripper command, published best effort without a reply.
/// Motion commands come from one thread at a time and take no lock; gripper commands may come
/// from several Gripper objects at once and are held under their own lock.
class RealtimeCommandsPub {
 public:
  RealtimeCommandsPub() = default;
  virtual ~RealtimeCommandsPub() = default;
  RealtimeCommandsPub(const RealtimeCommandsPub&) = delete;
  RealtimeCommandsPub& operator=(const RealtimeCommandsPub&) = delete;

  TczState init(const middleware2::RealtimeUdpNode& node, const std::string& topic_suffix);

  TczState publishGripperCommands(const qmo_msgs::msg::GripperCommands& command);
  TczState publishMotionCommands();
  void setJointCommands(const qmo_msgs::msg::JointCommands& command, std::uint64_t sequence_num);
  void setCartesianCommands(const qmo_msgs::msg::CartesianCommands& command,
                            std::uint64_t sequence_num);
  void clearMotionCommands();

 private:
  std::shared_ptr<middleware2::FastDDSPublisher<qmo_msgs::msg::GripperCommandsPubSubType>>
      gripper_pub_;
  std::shared_ptr<middleware2::FastDDSPublisher<qmo_msgs::msg::MotionCommandsPubSubType>>
      motion_pub_;
  std::mutex gripper_mutex_;
  qmo_msgs::msg::GripperCommands gripper_;
  qmo_msgs::msg::MotionCommands motion_;
};

}  // namespace norvax::qmo_client
