#include "realtime_states_sub.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <spdlog/spdlog.h>

#include "client_tables.h"
#include "operation.h"

namespace norvax::qmo_client {

RealtimeStatesSub::~RealtimeStatesSub() {
  // The reader goes first: its listener writes sample_ and takes mutex_.
  subscriber_.reset();
}

TczState RealtimeStatesSub::init(const middleware2::RealtimeUdpNode& node,
                                 const std::string& topic_suffix) {
  const std::string topic = kServerStatesTopicBase + topic_suffix;
  spdlog::debug(Operation("Robot").Text("Creating subscriber on topic: " + topic));
  // Made here rather than by the node: the callback reads the listener's sample information,
  // whose address exists only once the subscriber does, and must be set before the reader.
  auto subscriber =
      std::make_shared<middleware2::FastDDSSubscriber<qmo_msgs::msg::ServerStatesPubSubType>>(
          node.participant, topic, std::function<void()>(), &sample_, 1);
  const eprosima::fastdds::dds::SampleInfo* info = &subscriber->listener.sample_info;
  subscriber->listener.callback = [this, info] { subCallback(*info); };
  subscriber->InitRealtime();
  subscriber_ = std::move(subscriber);
  std::this_thread::sleep_for(kEndpointPause);
  return _MakeTczState(OK);
}

void RealtimeStatesSub::subCallback(const eprosima::fastdds::dds::SampleInfo& info) {
  const eprosima::fastrtps::rtps::GUID_t writer =
      eprosima::fastrtps::rtps::iHandle2GUID(info.publication_handle);
  TakeSample(&writer);
}

std::optional<eprosima::fastrtps::rtps::GUID_t> RealtimeStatesSub::robotWriter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writer_;
}

void RealtimeStatesSub::subCallback() {
  TakeSample(nullptr);
}

void RealtimeStatesSub::TakeSample(const eprosima::fastrtps::rtps::GUID_t* writer) {
  bool late = false;
  {
    // One lock a sample: the writer is kept with the values it sent.
    std::lock_guard<std::mutex> lock(mutex_);
    if (writer != nullptr) writer_ = *writer;
    const auto& gripper = sample_.gripper_states();
    const auto& status = sample_.system_status();
    gripper_.width = gripper.width();
    gripper_.force = gripper.force();
    gripper_.max_width = gripper.max_width();
    program_running_ = status.program_running();
    safety_state_ = status.safety_state();
    ctrl_mode_ = status.ctrl_mode();
    is_moving_ = gripper.is_moving();
    late = status.timeliness_failed();
  }
  // A false flag leaves an earlier report latched until it is read.
  if (late) {
    timeliness_reports_.Report();
  }
  message_counter_.fetch_add(1, std::memory_order_acq_rel);
}

bool RealtimeStatesSub::getTimelinessFailed() const {
  return timeliness_reports_.Take();
}

qmo::GripperStates RealtimeStatesSub::gripperStates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gripper_;
}

bool RealtimeStatesSub::gripperMoving() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return is_moving_;
}

std::int16_t RealtimeStatesSub::GetSafetyBoardState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return safety_state_;
}

bool RealtimeStatesSub::programRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return program_running_;
}

std::uint16_t RealtimeStatesSub::currCtrlMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ctrl_mode_;
}

}  // namespace norvax::qmo_client
