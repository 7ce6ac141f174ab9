#include "log_event_sub.h"

#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "client_tables.h"
#include "operation.h"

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

std::string EscapeControlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // C1 controls (U+0080 to U+009F) in UTF-8; U+009B starts a terminal sequence too.
      out += fmt::format("\\u{:04x}", next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string CutMarker(std::uint64_t cut_characters) {
  return fmt::format("... [{} characters cut]", cut_characters);
}

LogEventSub::~LogEventSub() {
  // The reader goes first: its listener writes sample_ and takes history_mutex_.
  subscriber_.reset();
}

TczState LogEventSub::Init(const middleware2::DefaultNode& node, const std::string& topic_suffix) {
  const std::string topic = kRobotLogTopicBase + topic_suffix;
  spdlog::debug(Operation("Robot").Text("Creating subscriber on topic: " + topic));
  // Any peer may write this topic, with lines of any length: the reader frees each payload
  // once taken, and the sample keeps a cut text.
  auto subscriber = std::make_shared<
      middleware2::FastDDSSubscriber<norvax_wyt_msgs::msg::MuLogExcerptPubSubType>>(
      node.participant, topic, [this] { SubCallback(); }, &sample_, 1);
  subscriber->InitUnpooled(10);
  subscriber_ = subscriber;
  std::this_thread::sleep_for(kEndpointPause);
  return _MakeTczState(OK);
}

void LogEventSub::SubCallback() {
  try {
    const auto level = sample_.level();
    const auto cut = sample_.cut_characters();
    const std::string marker = cut > 0 ? CutMarker(cut) : std::string();
    const std::string message = sample_.message() + marker;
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
    // The history keeps the text as received; the console gets it escaped.
    const std::string printable = EscapeControlCharacters(sample_.message()) + marker;
    switch (level) {
      case 20:
        spdlog::info("[Robot Log] {}", printable);
        break;
      case 30:
        spdlog::warn("[Robot Log] [{}] {}", code, printable);
        break;
      case 40:
        spdlog::error("[Robot Log] [{}] {}", code, printable);
        break;
      default:
        spdlog::critical("[Robot Log] [{}] {}", code, printable);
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
