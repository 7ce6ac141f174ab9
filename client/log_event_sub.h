#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <norvax/base/state.h>
#include <norvax/middleware2/default_node.h>
#include <norvax/middleware2/fastdds_subscriber.h>
#include <norvax_wyt_msgs/msg/mu_log.h>

namespace norvax::qmo_client {

/// The text with control characters written as escapes (\n, \x1b, \u009b) and
/// backslashes doubled: a robot-log text printed this way cannot forge console lines or
/// drive the terminal. Other characters, UTF-8 included, are kept.
std::string EscapeControlCharacters(const std::string& text);

/// The text as valid UTF-8: each maximal subpart of an ill-formed sequence becomes one
/// U+FFFD, as Python's bytes.decode("utf-8", "replace") makes it; valid text is kept whole.
std::string ReplaceInvalidUtf8(const std::string& text);

/// Appends the text made valid UTF-8 as ReplaceInvalidUtf8 makes it, escaped as well when
/// `escape` is set (EscapeControlCharacters), and stops before the first character or escape
/// that would take it past `max_bytes` appended bytes. Returns how many bytes of `text` it
/// took in.
std::size_t AppendValidUtf8(const std::string& text, bool escape, std::size_t max_bytes,
                            std::string& out);

/// What follows a robot-log text that was cut, on the console and in the history alike.
std::string CutMarker(std::uint64_t cut_characters);

/// Prints the robot's own log events on the console and keeps them, time-stamped, as a
/// history, both in valid UTF-8 (ReplaceInvalidUtf8), the console's escaped. Each holds at
/// most kTextBytes bytes of a text after its stamp, level and code; a longer text is cut on
/// a whole character and ends in a marker (CutMarker) of how many bytes received were left
/// out.
class LogEventSub {
 public:
  static constexpr std::size_t kTextBytes = norvax_wyt_msgs::msg::MuLogExcerpt::kKeptCharacters;

  LogEventSub() = default;
  virtual ~LogEventSub();
  LogEventSub(const LogEventSub&) = delete;
  LogEventSub& operator=(const LogEventSub&) = delete;

  TczState Init(const middleware2::DefaultNode& node, const std::string& topic_suffix);

  /// Runs on a Fast DDS listener thread for every sample; never throws.
  void SubCallback();

  /// Copy of the history, oldest line first.
  std::vector<std::string> GetHistory() const;

 private:
  std::shared_ptr<middleware2::FastDDSSubscriber<norvax_wyt_msgs::msg::MuLogExcerptPubSubType>>
      subscriber_;
  norvax_wyt_msgs::msg::MuLogExcerpt sample_;
  // The console line in the making; like sample_, only the listener thread touches it.
  std::string console_;
  std::vector<std::string> history_;
  mutable std::mutex history_mutex_;
};

}  // namespace norvax::qmo_client
