#pragma once

#include <cstdint>
#include <string>

#include "common/message.h"
#include "common/pub_sub_type_base.h"

namespace norvax_wyt_msgs::msg {

class MuLog : public norvax::msgs::Message<MuLog> {
 public:
  // Bound of message, for the maximum size only: encoding and decoding take longer texts
  // whole, so the type support reports itself unbounded (below).
  static constexpr std::size_t kMessageBound = 1024;

  NORVAX_MSGS_VALUE_FIELD(level, uint16_t)
  NORVAX_MSGS_VALUE_FIELD(error_code, uint32_t)
  NORVAX_MSGS_OBJECT_FIELD(message, std::string)

 private:
  friend class norvax::msgs::Message<MuLog>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.level_, m.error_code_,
                                   norvax::msgs::bounded<kMessageBound>(m.message_));
  }

  uint16_t level_{0};
  uint32_t error_code_{0};
  std::string message_;
};

// Not bounded: Fast DDS would size every payload of a bounded type to the type size and
// drop a longer log line at the reader, and refuse it at the writer.
class MuLogPubSubType
    : public norvax::msgs::PubSubTypeBase<MuLog, norvax::msgs::SampleKind::kUnbounded> {
 public:
  MuLogPubSubType();
  ~MuLogPubSubType() override;
};

// The same event as a reader keeps it: the text is cut while decoding to at most
// kKeptCharacters characters (a UTF-8 character, or an ill-formed piece of one, that the cut
// splits goes as a whole), and the characters left out are skipped unread and counted in
// cut_characters. So one sample costs the reader at
// most that much, whatever a writer sends. The wire layout is MuLog's.
class MuLogExcerpt : public norvax::msgs::Message<MuLogExcerpt> {
 public:
  static constexpr std::size_t kKeptCharacters = 65536;

  NORVAX_MSGS_VALUE_FIELD(level, uint16_t)
  NORVAX_MSGS_VALUE_FIELD(error_code, uint32_t)
  NORVAX_MSGS_OBJECT_FIELD(message, std::string)
  // Not on the wire: what decoding left out of message.
  NORVAX_MSGS_VALUE_FIELD(cut_characters, uint64_t)

 private:
  friend class norvax::msgs::Message<MuLogExcerpt>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(
        m.level_, m.error_code_,
        norvax::msgs::cut_to<MuLog::kMessageBound, kKeptCharacters>(m.message_, m.cut_characters_));
  }

  uint16_t level_{0};
  uint32_t error_code_{0};
  std::string message_;
  uint64_t cut_characters_{0};
};

// Registered under MuLog's name: a reader of the robot log with it takes the writers' MuLog.
class MuLogExcerptPubSubType
    : public norvax::msgs::PubSubTypeBase<MuLogExcerpt, norvax::msgs::SampleKind::kUnbounded> {
 public:
  MuLogExcerptPubSubType();
  ~MuLogExcerptPubSubType() override;
};

}  // namespace norvax_wyt_msgs::msg
