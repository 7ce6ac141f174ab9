#include "log_event_sub.h"

#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "client_tables.h"

namespace norvax::qmo_client {

namespace {

// "[%Y-%m-%d %H:%M:%S.mmm] " in local time. fmt::localtime is the thread-safe local
// conversion on every platform the library is built for.
std::string LocalTimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::tm local = fmt::localtime(std::chrono::system_clock::to_time_t(now));
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  return fmt::format("[{:%Y-%m-%d %H:%M:%S}.{:03d}] ", local,
                     static_cast<int>((micros / 1000) % 1000));
}

}  // namespace

LogEventSub::~LogEventSub() {
  // The reader goes first: its listener writes sample_ and takes history_mutex_.
  subscriber_.reset();
}

TczState LogEventSub::Init(const middleware2::DefaultNode& node, const std::string& topic_suffix) {
  const std::string topic = kRobotLogTopicBase + topic_suffix;
  spdlog::debug("[norvax::qmo::Robot] Creating subscriber on topic: {}", topic);
  subscriber_ = node.CreateSubscriber<norvax_wyt_msgs::msg::MuLogPubSubType>(
      topic, [this] { SubCallback(); }, &sample_, 10);
  std::this_thread::sleep_for(kEndpointPause);
  return _MakeTczState(OK);
}

void LogEventSub::SubCallback() {
  try {
    const auto level = sample_.level();
    const std::string& message = sample_.message();
    const auto code = sample_.error_code();
    std::string line;
    switch (level) {
      case 20:
        line = "[info] " + message;
        break;
      case 30:
        line = fmt::format("[warning] [{}] {}", code, message);
        break;
      case 40:
        line = fmt::format("[error] [{}] {}", code, message);
        break;
      case 50:
        line = fmt::format("[critical] [{}] {}", code, message);
        break;
      default:
        return;
    }
    std::string entry = LocalTimeStamp() + line;
    {
      std::lock_guard<std::mutex> lock(history_mutex_);
      history_.push_back(std::move(entry));
    }
    switch (level) {
      case 20:
        spdlog::info("[Robot Log] {}", message);
        break;
      case 30:
        spdlog::warn("[Robot Log] [{}] {}", code, message);
        break;
      case 40:
        spdlog::error("[Robot Log] [{}] {}", code, message);
        break;
      default:
        spdlog::critical("[Robot Log] [{}] {}", code, message);
        break;
    }
  } catch (...) {
    // Out of memory while recording one event: drop it rather than the listener thread.
  }
}

std::vector<std::string> LogEventSub::GetHistory() const {
  std::lock_guard<std::mutex> lock(history_mutex_);
  return history_;
}

}  // namespace norvax::qmo_client
