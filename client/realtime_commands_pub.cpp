#include "realtime_commands_pub.h"

#include <chrono>
#include <thread>

#include <spdlog/spdlog.h>

#include "client_tables.h"

namespace norvax::qmo_client {

TczState RealtimeCommandsPub::init(const middleware2::RealtimeUdpNode& node,
                                   const std::string& topic_suffix) {
  const std::string gripper_topic = kGripperCommandsTopicBase + topic_suffix;
  spdlog::debug("[norvax::qmo::Robot] Creating publisher on topic: {}", gripper_topic);
  auto gripper_pub =
      std::make_shared<middleware2::FastDDSPublisher<qmo_msgs::msg::GripperCommandsPubSubType>>(
          node.participant, gripper_topic);
  // Synchronous: an asynchronous writer keeping one sample lets the second message of a
  // Stop replace the first before it leaves when the host is busy.
  gripper_pub->InitRealtime(true);
  gripper_pub_ = gripper_pub;
  std::this_thread::sleep_for(kEndpointPause);

  const std::string motion_topic = kMotionCommandsTopicBase + topic_suffix;
  spdlog::debug("[norvax::qmo::Robot] Creating publisher on topic: {}", motion_topic);
  auto motion_pub =
      std::make_shared<middleware2::FastDDSPublisher<qmo_msgs::msg::MotionCommandsPubSubType>>(
          node.participant, motion_topic);
  motion_pub->InitRealtime(true);
  motion_pub_ = motion_pub;
  std::this_thread::sleep_for(kEndpointPause);
  return _MakeTczState(OK);
}

TczState RealtimeCommandsPub::publishGripperCommands(
    const qmo_msgs::msg::GripperCommands& command) {
  // The held command is copied under its lock and the copy written, so a command set by
  // another thread meanwhile can never be published half-replaced.
  qmo_msgs::msg::GripperCommands sample;
  {
    const std::lock_guard<std::mutex> lock(gripper_mutex_);
    gripper_ = command;
    sample = gripper_;
  }
  if (!gripper_pub_ || !gripper_pub_->writer || !gripper_pub_->writer->write(&sample)) {
    spdlog::error("[norvax::qmo::Robot] Failed to publish gripper commands message");
    return _MakeTczState(FAULT);
  }
  return _MakeTczState(OK);
}

TczState RealtimeCommandsPub::publishMotionCommands() {
  if (!motion_pub_ || !motion_pub_->writer || !motion_pub_->writer->write(&motion_)) {
    spdlog::error("[norvax::qmo::Robot] Failed to publish motion commands message");
    return _MakeTczState(FAULT);
  }
  return _MakeTczState(OK);
}

void RealtimeCommandsPub::setJointCommands(const qmo_msgs::msg::JointCommands& command,
                                           std::uint64_t sequence_num) {
  motion_.sequence_num(sequence_num);
  motion_.joint_commands(command);
}

void RealtimeCommandsPub::setCartesianCommands(const qmo_msgs::msg::CartesianCommands& command,
                                               std::uint64_t sequence_num) {
  motion_.sequence_num(sequence_num);
  motion_.cartesian_commands(command);
}

void RealtimeCommandsPub::clearMotionCommands() {
  motion_ = qmo_msgs::msg::MotionCommands();
}

}  // namespace norvax::qmo_client
