#include "log_event_sub.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "client_tables.h"
#include "common/utf8.h"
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

constexpr char kHex[] = "0123456789abcdef";

// The escape of an ASCII control character or a backslash.
void AppendEscape(unsigned char c, std::string& out) {
  switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      break;
  }
}

bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == 0x7f || c == '\\';
}

bool IsPrintableAscii(unsigned char c) {
  return c < 0x80 && !NeedsEscape(c);
}

// C1 controls (U+0080 to U+009F) in UTF-8; U+009B starts a terminal sequence too.
bool IsC1Control(unsigned char lead, unsigned char next) {
  return lead == 0xc2 && next >= 0x80 && next <= 0x9f;
}

void AppendC1Escape(unsigned char next, std::string& out) {
  out += "\\u00";
  out += kHex[next >> 4];
  out += kHex[next & 0xf];
}

}  // namespace

std::string EscapeControlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (NeedsEscape(c)) {
      AppendEscape(c, out);
    } else if (IsC1Control(c, next)) {
      AppendC1Escape(next, out);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::size_t AppendValidUtf8(const std::string& text, bool escape, std::size_t max_bytes,
                            std::string& out) {
  static const char kReplacement[] = "\xef\xbf\xbd";
  const std::size_t limit = out.size() + std::min(max_bytes, out.max_size() - out.size());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Runs of bytes kept as they are go in at once: a line may be 64 KiB long, and this runs
    // on the thread that also drains the socket.
    std::size_t run = i;
    if (escape) {
      while (run < size && IsPrintableAscii(static_cast<unsigned char>(text[run]))) ++run;
    } else {
      while (run < size && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    }
    if (run > i) {
      const std::size_t taken = std::min(run - i, limit - out.size());
      out.append(text, i, taken);
      i += taken;
      if (i < run) return i;
      continue;
    }
    const std::size_t before = out.size();
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t end = i + 1;
    if (c < 0x80) {
      AppendEscape(c, out);
    } else {
      bool valid = false;
      end = msgs::Utf8PieceEnd(text, i, valid);
      if (!valid) {
        out += kReplacement;
      } else if (escape && IsC1Control(c, static_cast<unsigned char>(text[i + 1]))) {
        AppendC1Escape(static_cast<unsigned char>(text[i + 1]), out);
      } else {
        out.append(text, i, end - i);
      }
    }
    // A character that does not fit whole ends the text before it.
    if (out.size() > limit) {
      out.resize(before);
      return i;
    }
    i = end;
  }
  return i;
}

std::string ReplaceInvalidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendValidUtf8(text, false, std::string::npos, out);
  return out;
}

std::string CutMarker(std::uint64_t cut_characters) {
  return fmt::format("... [{} characters cut]", cut_characters);
}

namespace {

// The received text within the bound, then the marker of what was left out: the decode's cut
// and the received bytes that did not fit.
void AppendBoundedText(const std::string& received, std::uint64_t decode_cut, bool escape,
                       std::string& out) {
  const std::size_t taken = AppendValidUtf8(received, escape, LogEventSub::kTextBytes, out);
  const std::uint64_t cut = decode_cut + (received.size() - taken);
  if (cut > 0) out += CutMarker(cut);
}

}  // namespace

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
    const char* name = nullptr;
    switch (level) {
      case 20:
        name = "[info] ";
        break;
      case 30:
        name = "[warning] ";
        break;
      case 40:
        name = "[error] ";
        break;
      case 50:
        name = "[critical] ";
        break;
      default:
        return;
    }
    const auto code = sample_.error_code();
    const std::string& received = sample_.message();
    const std::uint64_t decode_cut = sample_.cut_characters();
    // Each line is built once, in place: this runs on the thread that also drains the socket,
    // and a burst of long lines overflows it while the thread is busy.
    std::string entry = LocalTimeStamp();
    entry += name;
    if (level != 20) entry += fmt::format("[{}] ", code);
    entry.reserve(entry.size() + std::min<std::size_t>(received.size(), kTextBytes) + 64);
    // Any peer may write this topic: a text that is not UTF-8 would make every later reader
    // of the history fail on it (Python's str) and reach the console raw. Its repair may take
    // three bytes for one received, so the bound holds after it.
    AppendBoundedText(received, decode_cut, false, entry);
    {
      std::lock_guard<std::mutex> lock(history_mutex_);
      history_.push_back(std::move(entry));
    }
    // The console gets the text escaped, within the same bound: escapes take room, so it may
    // be cut sooner than the history.
    console_.clear();
    AppendBoundedText(received, decode_cut, true, console_);
    switch (level) {
      case 20:
        spdlog::info("[Robot Log] {}", console_);
        break;
      case 30:
        spdlog::warn("[Robot Log] [{}] {}", code, console_);
        break;
      case 40:
        spdlog::error("[Robot Log] [{}] {}", code, console_);
        break;
      default:
        spdlog::critical("[Robot Log] [{}] {}", code, console_);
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
