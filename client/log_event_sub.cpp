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

std::string ReplaceInvalidUtf8(const std::string& text) {
  static const char kReplacement[] = "\xef\xbf\xbd";
  std::string out;
  out.reserve(text.size());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The well-formed sequences by their lead: how many continuation bytes follow, and
    // the range of the first one, narrowed to refuse overlong forms, surrogates and code
    // points above U+10FFFF.
    std::size_t continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      continuations = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      continuations = 2;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      continuations = 3;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    }
    // The maximal subpart: the lead and the continuation bytes that still fit, which all
    // become one replacement if the sequence stops short.
    std::size_t end = i + 1;
    while (continuations > 0 && end < size && end - i <= continuations) {
      const auto next = static_cast<unsigned char>(text[end]);
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xbf;
      ++end;
    }
    if (continuations > 0 && end - i == continuations + 1) {
      out.append(text, i, end - i);
    } else {
      out += kReplacement;
    }
    i = end;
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
    // Any peer may write this topic: a text that is not UTF-8 would make every later reader
    // of the history fail on it (Python's str) and reach the console raw.
    const std::string text = ReplaceInvalidUtf8(sample_.message());
    const std::string message = text + marker;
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
    // The history keeps the text as received, made valid; the console gets it escaped.
    const std::string printable = EscapeControlCharacters(text) + marker;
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
