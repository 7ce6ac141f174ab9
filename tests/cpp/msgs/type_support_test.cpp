// What Fast DDS learns from each type support, and round trips through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "builtin_interfaces/msg/time.h"
#include "msgs/wire_bytes.h"
#include "norvax_wyt_msgs/msg/float_data.h"
#include "norvax_wyt_msgs/msg/mu_log.h"
#include "norvax_wyt_msgs/msg/string_data_reply.h"
#include "norvax_wyt_msgs/msg/string_data_request.h"
#include "qmo_msgs/msg/gripper_commands.h"
#include "qmo_msgs/msg/motion_commands.h"
#include "qmo_msgs/msg/rpc_reply.h"
#include "qmo_msgs/msg/rpc_request.h"
#include "qmo_msgs/msg/server_states.h"
#include "qmo_msgs/msg/tool_params.h"
#include "std_msgs/msg/bool.h"

namespace {

using namespace norvax::msgs::testing;

// One row of expectations per type support. make and max_size are closures created by facts, so a
// single non-template test can check every type. sample_size is sizeof the generated message class
// and is compared only for plain types.
struct TypeFacts {
  const char* registered_name;
  std::function<std::unique_ptr<eprosima::fastdds::dds::TopicDataType>()> make;
  // Takes the starting position, so leading alignment padding is counted, as MaxSizeFromPosition
  // checks.
  std::function<std::size_t(std::size_t)> max_size;
  std::size_t expected_max_size;
  std::uint32_t type_size;
  bool bounded;
  bool plain;
  std::size_t sample_size;
};

template <class PubSubType>
TypeFacts facts(const char* name, std::size_t max_size, std::uint32_t type_size, bool bounded,
                bool plain) {
  // The lambdas capture nothing; the type is fixed inside their bodies by the template argument.
  return {name,
          [] { return std::make_unique<PubSubType>(); },
          [](std::size_t at) { return PubSubType::type::getMaxCdrSerializedSize(at); },
          max_size,
          type_size,
          bounded,
          plain,
          sizeof(typename PubSubType::type)};
}

// Short test listings: the case name says it all.
void PrintTo(const TypeFacts& c, std::ostream* os) {
  *os << c.registered_name;
}

class TypeSupportFacts : public ::testing::TestWithParam<TypeFacts> {};

TEST_P(TypeSupportFacts, MatchTheRegisteredContract) {
  const TypeFacts& expected = GetParam();
  auto type_support = expected.make();
  EXPECT_STREQ(type_support->getName(), expected.registered_name);
  EXPECT_EQ(expected.max_size(0), expected.expected_max_size);
  // In every row of the table, type_size is the maximum size plus 4, rounded up to a multiple of
  // 4. Bool gives 1 + 4 = 5, so 8; MuLog gives 1037 + 4 = 1041, so 1044; MotionCommands gives 296
  // + 4 = 300 exactly. The 4 matches the header that RoundTrip finds in front of each body.
  EXPECT_EQ(type_support->m_typeSize, expected.type_size);
  // None of these types has a key, so getKey must fail further down.
  EXPECT_FALSE(type_support->m_isGetKeyDefined);
  EXPECT_EQ(type_support->is_bounded(), expected.bounded);
  EXPECT_EQ(type_support->is_plain(), expected.plain);

  // Fast DDS gives construct_sample m_typeSize bytes.
  if (expected.plain) {
    // For example, the Bool class must fit in its 8 bytes.
    EXPECT_LE(expected.sample_size, expected.type_size);
  }
  // 512 bytes exceed the largest plain type_size in the table, 300 for MotionCommands, and the
  // 0xAB fill makes any write visible.
  alignas(std::max_align_t) unsigned char memory[512] = {};
  std::fill(std::begin(memory), std::end(memory), 0xAB);
  // construct_sample must return true exactly for plain types; for the others, only the first byte
  // is checked to show the memory was left alone.
  EXPECT_EQ(type_support->construct_sample(memory), expected.plain);
  if (!expected.plain) {
    EXPECT_EQ(memory[0], 0xAB) << "construct_sample must not touch memory";
  }

  // createData and deleteData are used as a pair, and deleteData must also accept a null pointer.
  void* sample = type_support->createData();
  ASSERT_NE(sample, nullptr);
  eprosima::fastrtps::rtps::InstanceHandle_t handle;
  // The handle is checked too, so a failing getKey must not leave it marked as defined.
  EXPECT_FALSE(type_support->getKey(sample, &handle));
  EXPECT_FALSE(handle.isDefined());
  type_support->deleteData(sample);
  type_support->deleteData(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, TypeSupportFacts,
    ::testing::Values(
        facts<std_msgs::msg::BoolPubSubType>("std_msgs::msg::dds_::Bool_", 1, 8, true, true),
        facts<qmo_msgs::msg::SystemStatusPubSubType>("qmo_msgs::msg::dds_::SystemStatus_", 6, 12,
                                                     true, true),
        facts<qmo_msgs::msg::GripperStatesPubSubType>("qmo_msgs::msg::dds_::GripperStates_", 13, 20,
                                                      true, true),
        facts<qmo_msgs::msg::ServerStatesPubSubType>("qmo_msgs::msg::dds_::ServerStates_", 21, 28,
                                                     true, true),
        facts<qmo_msgs::msg::JointCommandsPubSubType>("qmo_msgs::msg::dds_::JointCommands_", 170,
                                                      176, true, true),
        facts<qmo_msgs::msg::CartesianCommandsPubSubType>("qmo_msgs::msg::dds_::CartesianCommands_",
                                                          116, 120, true, true),
        facts<qmo_msgs::msg::MotionCommandsPubSubType>("qmo_msgs::msg::dds_::MotionCommands_", 296,
                                                       300, true, true),
        facts<qmo_msgs::msg::GripperCommandsPubSubType>("qmo_msgs::msg::dds_::GripperCommands_", 14,
                                                        20, true, true),
        facts<qmo_msgs::msg::RPCRequestPubSubType>("qmo_msgs::msg::dds_::RPCRequest_", 37392, 37396,
                                                   false, false),
        facts<qmo_msgs::msg::RPCReplyPubSubType>("qmo_msgs::msg::dds_::RPCReply_", 27148, 27152,
                                                 false, false),
        facts<norvax_wyt_msgs::msg::FloatDataPubSubType>("norvax_wyt_msgs::msg::dds_::FloatData_",
                                                         1816, 1820, false, false),
        // Its bound does not hold on the wire: not bounded, so a longer line is received.
        facts<norvax_wyt_msgs::msg::MuLogPubSubType>("norvax_wyt_msgs::msg::dds_::MuLog_", 1037,
                                                     1044, false, false),
        facts<norvax_wyt_msgs::msg::StringDataRequestPubSubType>(
            "norvax_wyt_msgs::msg::dds_::StringDataRequest_", 2, 8, true, true),
        facts<norvax_wyt_msgs::msg::StringDataReplyPubSubType>(
            "norvax_wyt_msgs::msg::dds_::StringDataReply_", 26008, 26012, false, false)),
    [](const auto& info) {
      // Builds names such as "Bool_0": from "std_msgs::msg::dds_::Bool_" it keeps what follows the
      // last ':', drops the trailing '_', then appends "_" and the row index, which keeps the
      // names unique.
      std::string name = info.param.registered_name;
      name = name.substr(name.rfind(':') + 1);
      return name.substr(0, name.size() - 1) + "_" + std::to_string(info.index);
    });

// Nested messages have no type support; only their maximum sizes matter to their parents.
TEST(NestedMaxSizes, FromAnAlignedStart) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {norvax_wyt_msgs::msg::SystemStatus::getMaxCdrSerializedSize(), 22},
      {norvax_wyt_msgs::msg::JointStates::getMaxCdrSerializedSize(), 196},
      {norvax_wyt_msgs::msg::CartesianStates::getMaxCdrSerializedSize(), 152},
      {norvax_wyt_msgs::msg::JointCommands::getMaxCdrSerializedSize(), 84},
      {norvax_wyt_msgs::msg::CartesianCommands::getMaxCdrSerializedSize(), 76},
      {norvax_wyt_msgs::msg::ExternalAxisStates::getMaxCdrSerializedSize(), 1212},
      {norvax_wyt_msgs::msg::Manipulability::getMaxCdrSerializedSize(), 64},
      {builtin_interfaces::msg::Time::getMaxCdrSerializedSize(), 8},
      {qmo_msgs::msg::ToolParams::getMaxCdrSerializedSize(), 328},
  };
  // The index identifies the failing row, since the pairs carry no names.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
  }
}

TEST(MaxSizeFromPosition, CountsLeadingPadding) {
  using qmo_msgs::msg::GripperCommands;
  using qmo_msgs::msg::RPCReply;
  // The size from position `at` includes the padding needed to align the first field but not `at`
  // itself. From 1, three bytes reach the next multiple of 4, so GripperCommands grows from 14 to
  // 17 and RPCReply by the same 3. From 4, four bytes reach 8, so 296 becomes 300.
  EXPECT_EQ(GripperCommands::getMaxCdrSerializedSize(0), 14u);
  EXPECT_EQ(GripperCommands::getMaxCdrSerializedSize(1), 3u + 14u);
  EXPECT_EQ(RPCReply::getMaxCdrSerializedSize(1), 3u + 27148u);
  // A message that starts with a 64-bit field aligns to 8.
  EXPECT_EQ(qmo_msgs::msg::MotionCommands::getMaxCdrSerializedSize(4), 4u + 296u);
}

// A filled sample per topic type: every field off its default, containers non-empty.
qmo_msgs::msg::ToolParams filled_tool() {
  // The tool name holds a non-ASCII character, so it is longer in bytes than in characters, and
  // every array field is set.
  qmo_msgs::msg::ToolParams tool;
  tool.name("gripper-α");
  tool.mass(1.25f);
  tool.CoM({0.1f, -0.2f, 0.3f});
  tool.inertia({1, 2, 3, 4, 5, 6});
  tool.tcp_location({0, 0, 0.2f, 1, 0, 0, 0});
  return tool;
}

// Declared only; each topic type below has its own specialisation, and using it for a type without
// one fails at link time.
template <class T>
T filled();

template <>
std_msgs::msg::Bool filled() {
  std_msgs::msg::Bool m;
  m.data(true);
  return m;
}
template <>
qmo_msgs::msg::ServerStates filled() {
  qmo_msgs::msg::ServerStates m;
  m.system_status().program_running(true);
  m.system_status().safety_state(-1);
  m.system_status().ctrl_mode(65535);
  m.gripper_states().width(0.05f);
  m.gripper_states().is_moving(true);
  return m;
}
template <>
qmo_msgs::msg::MotionCommands filled() {
  qmo_msgs::msg::MotionCommands m;
  // The largest 64-bit value sets every byte, so any byte that is lost or swapped changes the
  // decoded number.
  m.sequence_num(std::numeric_limits<uint64_t>::max());
  m.joint_commands().position({1, 2, 3, 4, 5, 6, 7});
  m.joint_commands().disable_soft_limit(true);
  m.cartesian_commands().pose({0.5f, 0, 0.3f, 0, 1, 0, 0});
  m.cartesian_commands().max_angular_acc(-3.5f);
  return m;
}
template <>
qmo_msgs::msg::GripperCommands filled() {
  qmo_msgs::msg::GripperCommands m;
  m.width(0.04f);
  m.force(-1.0f);
  m.velocity(0.2f);
  m.control_mode(-1);
  return m;
}
template <>
qmo_msgs::msg::RPCRequest filled() {
  qmo_msgs::msg::RPCRequest m;
  m.procedure_id(65535);
  // -1 and the smallest int32 exercise the sign bit; the latter has only the top bit set.
  m.int_args({1, -1, std::numeric_limits<int32_t>::min()});
  m.float_args({0.5f, -2.0f});
  // Lengths 0, 1 and 4, plus a string with an embedded zero byte, built with an explicit length of
  // 9 so the zero does not end it.
  m.string_args({"", "a", "abcd", std::string("with\0zero", 9)});
  // A 12000-byte string makes this payload far larger than any bounded type's.
  m.long_string_arg(std::string(12000, 'q'));
  m.tool_params(filled_tool());
  return m;
}
template <>
qmo_msgs::msg::RPCReply filled() {
  qmo_msgs::msg::RPCReply m;
  // 70000 does not fit in 16 bits, the same edge that ReplyIdentifierAbove16BitsSurvives checks
  // directly.
  m.procedure_id(70000);
  m.success(true);
  m.int_container({42});
  m.float_container({1.0f, 2.0f, 3.0f});
  m.string_container({"x", "", "yz"});
  m.tool_params(filled_tool());
  return m;
}
template <>
norvax_wyt_msgs::msg::FloatData filled() {
  norvax_wyt_msgs::msg::FloatData m;
  m.system_status().system_state(3);
  m.system_status().estop_released(true);
  // Single elements are set at chosen indices, so each array's position and length on the wire
  // matter.
  m.system_status().digital_inputs()[5] = true;
  m.joint_states().torque_ext({1, 2, 3, 4, 5, 6, 7});
  m.cartesian_states().tcp_pose({0.1f, 0.2f, 0.3f, 1, 0, 0, 0});
  m.joint_commands().torque_des()[6] = 9.0f;
  m.cartesian_commands().wrench_des_in_ctrl_frame()[5] = -1.0f;
  m.external_axis_states().position({1.0f});
  m.external_axis_states().torque({2.0f, 3.0f});
  // A negative seconds value and the largest nanosecond count below one second.
  m.server_time().sec(-5);
  m.server_time().nanosec(999999999);
  m.manipulability().orientation_gradient()[0] = 0.25f;
  return m;
}
template <>
norvax_wyt_msgs::msg::MuLog filled() {
  norvax_wyt_msgs::msg::MuLog m;
  m.level(50);
  m.error_code(0xDEADBEEF);
  m.message(std::string(1500, 'm'));  // longer than the bound: passes whole
  return m;
}
template <>
norvax_wyt_msgs::msg::StringDataRequest filled() {
  norvax_wyt_msgs::msg::StringDataRequest m;
  m.request_id(65535);
  return m;
}
template <>
norvax_wyt_msgs::msg::StringDataReply filled() {
  norvax_wyt_msgs::msg::StringDataReply m;
  m.request_id(12);
  m.success(true);
  m.string_container({"line one", "", "ü"});
  return m;
}

// Message is the generated class behind each type support; every TYPED_TEST below runs once for
// each type in TopicTypes.
template <class PubSubType>
class RoundTrip : public ::testing::Test {
 protected:
  using Message = typename PubSubType::type;
};

using TopicTypes =
    ::testing::Types<std_msgs::msg::BoolPubSubType, qmo_msgs::msg::ServerStatesPubSubType,
                     qmo_msgs::msg::MotionCommandsPubSubType,
                     qmo_msgs::msg::GripperCommandsPubSubType, qmo_msgs::msg::RPCRequestPubSubType,
                     qmo_msgs::msg::RPCReplyPubSubType, norvax_wyt_msgs::msg::FloatDataPubSubType,
                     norvax_wyt_msgs::msg::MuLogPubSubType,
                     norvax_wyt_msgs::msg::StringDataRequestPubSubType,
                     norvax_wyt_msgs::msg::StringDataReplyPubSubType>;
TYPED_TEST_SUITE(RoundTrip, TopicTypes);

TYPED_TEST(RoundTrip, LittleEndianDecodesEqualAndSizesAgree) {
  using Message = typename TestFixture::Message;
  const Message sent = filled<Message>();
  const Bytes payload = encode<TypeParam>(sent);
  ASSERT_FALSE(payload.empty());
  // The payload is the 4-byte header plus the body, so a 1-byte Bool body gives 5 bytes.
  EXPECT_EQ(payload.size(), 4 + Message::getCdrSerializedSize(sent));
  TypeParam type_support;
  // The size provider takes a non-const pointer, hence the const_cast, and must count header and
  // body together.
  EXPECT_EQ(type_support.getSerializedSizeProvider(const_cast<Message*>(&sent))(), payload.size());
  // The log message's bound is not enforced, so only plain types are capped by the type size.
  if (type_support.is_plain()) {
    EXPECT_LE(payload.size(), type_support.m_typeSize);
  }

  Message received;
  ASSERT_TRUE(decode<TypeParam>(payload, received));
  EXPECT_EQ(received, sent);
  // Both == and != are exercised, each on the same pair.
  EXPECT_FALSE(received != sent);
}

TYPED_TEST(RoundTrip, BigEndianTwinDecodesToTheSameValues) {
  using Message = typename TestFixture::Message;
  const Message sent = filled<Message>();
  const Bytes twin = encode_big_endian(sent);
  ASSERT_EQ(twin[1], 0x00) << "CDR_BE identifier";
  if (sizeof(Message) > 1) {
    EXPECT_NE(twin, encode<TypeParam>(sent));
  }
  Message received;
  // The decoder must follow the byte order named in the header, not the host's.
  ASSERT_TRUE(decode<TypeParam>(twin, received));
  EXPECT_EQ(received, sent);
}

TYPED_TEST(RoundTrip, BufferTooSmallIsReportedNotThrown) {
  using Message = typename TestFixture::Message;
  Message sent = filled<Message>();
  TypeParam type_support;
  const std::uint32_t needed = type_support.getSerializedSizeProvider(&sent)();
  // One byte short of what the provider says is needed: serialize must return false, and a thrown
  // exception would end the test as an error.
  eprosima::fastrtps::rtps::SerializedPayload_t payload(needed - 1);
  EXPECT_FALSE(type_support.serialize(&sent, &payload));
}

// Buffers are reused, by Fast DDS for payloads and by anyone who serialises twice: bytes left
// from before must not show through the padding. Written over a dirty buffer, each message must
// come out exactly as it does over a clean one, in either byte order.
TYPED_TEST(RoundTrip, PaddingIsZeroOverADirtyBuffer) {
  using Message = typename TestFixture::Message;
  Message sent = filled<Message>();
  const Bytes clean = encode<TypeParam>(sent);
  ASSERT_FALSE(clean.empty());

  TypeParam type_support;
  eprosima::fastrtps::rtps::SerializedPayload_t payload(static_cast<std::uint32_t>(clean.size()));
  // The whole buffer, including bytes beyond the length that will be written, is set to 0xA5, so
  // unwritten padding would show in the comparison.
  std::memset(payload.data, 0xA5, payload.max_size);
  ASSERT_TRUE(type_support.serialize(&sent, &payload));
  EXPECT_EQ(Bytes(payload.data, payload.data + payload.length), clean);

  // The same check in big-endian: Fast CDR writes directly into a buffer of the clean size
  // prefilled with 0xA5, and the result is trimmed to the bytes the Cdr wrote before comparing
  // with the big-endian reference.
  Bytes big(clean.size(), 0xA5);
  eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char*>(big.data()), big.size());
  eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::BIG_ENDIANNESS,
                             eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  sent.serialize(cdr);
  big.resize(cdr.getSerializedDataLength());
  EXPECT_EQ(big, encode_big_endian(sent));
}

TEST(Equality, OneFloatElementMakesADifference) {
  const auto original = filled<norvax_wyt_msgs::msg::FloatData>();
  // Equality is exact: a change of 1e-7 in one float of a nested array must make the messages
  // differ.
  auto copy = original;
  EXPECT_EQ(copy, original);
  copy.manipulability().translation_gradient()[3] = 1e-7f;
  EXPECT_NE(copy, original);

  auto request = filled<qmo_msgs::msg::RPCRequest>();
  auto other = request;
  // A change in the nested tool parameters counts too, and after move-assignment `other` equals a
  // freshly filled request again.
  other.tool_params().inertia()[5] += 1.0f;
  EXPECT_NE(other, request);
  other = std::move(request);
  EXPECT_EQ(other, filled<qmo_msgs::msg::RPCRequest>());
}

TEST(Decoding, ZeroLengthStringGivesEmptyString) {
  // A peer may send length 0 instead of 1 for an empty text.
  const Bytes payload =
      concat({{0x00, 0x01, 0x00, 0x00}, {0x1E, 0x00, 0x00, 0x00}, le32(5), le32(0)});
  // "old" shows the decoder replaces the text rather than keeping it. The body bytes 1E 00 00 00
  // give the level of 30 checked below, le32(5) gives the error code, and le32(0) is the string
  // length.
  norvax_wyt_msgs::msg::MuLog log;
  log.message("old");
  ASSERT_TRUE(decode<norvax_wyt_msgs::msg::MuLogPubSubType>(payload, log));
  EXPECT_EQ(log.level(), 30);
  EXPECT_EQ(log.error_code(), 5u);
  EXPECT_EQ(log.message(), "");
}

// True when each lead byte has the continuation bytes it announces and none stands alone:
// enough for texts of whole characters and pieces of them.
bool WholeCharacters(const std::string& text) {
  // The byte length comes from the lead byte: below 0x80 one, 0xC0 to 0xDF two, 0xE0 to 0xEF
  // three, 0xF0 and up four; 0x80 to 0xBF cannot lead and gives 0. Example: c3 a9 announces two
  // bytes, and a9 & 0xC0 is 0x80, so it passes; c3 alone fails the length check.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xf0 ? 4
                               : lead >= 0xe0 ? 3
                               : lead >= 0xc0 ? 2
                                              : 0;
    // Catches a sequence cut off by the end of the text as well as a stray continuation byte.
    if (length == 0 || text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// A character that the 65536-character limit splits, at any of its bytes, goes as a whole;
// one that ends at the limit stays, also when a stray continuation byte follows it.
TEST(Decoding, LogTextIsCutOnACharacterBoundary) {
  // received_of encodes a MuLog and decodes its bytes as a MuLogExcerpt, which keeps at most kKept
  // bytes of text. cut_characters is checked as the number of bytes removed.
  constexpr std::size_t kKept = norvax_wyt_msgs::msg::MuLogExcerpt::kKeptCharacters;
  const auto received_of = [](const std::string& message) {
    norvax_wyt_msgs::msg::MuLog sent;
    sent.message(message);
    norvax_wyt_msgs::msg::MuLogExcerpt received;
    EXPECT_TRUE(decode<norvax_wyt_msgs::msg::MuLogExcerptPubSubType>(
        encode<norvax_wyt_msgs::msg::MuLogPubSubType>(sent), received));
    return received;
  };
  const std::string after = "yyy";
  for (const std::string character : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
    const std::string whole(kKept - character.size(), 'x');
    // whole plus character ends exactly at kKept, so the character stays, and the stray 0x80 plus
    // "yyy" go: 1 + 3 = 4 bytes cut.
    const auto stray = received_of(whole + character + "\x80" + after);
    EXPECT_EQ(stray.message(), whole + character) << character.size() << " bytes, stray after";
    EXPECT_EQ(stray.cut_characters(), 1 + after.size());
    // within counts the character's bytes inside the limit. For the 3-byte sequence with within 1,
    // only its first byte would fit, so all of it goes and 3 + 3 = 6 bytes are cut. With within 3
    // it fits, and only "yyy", 3 bytes, is cut. With within 0 it lies wholly past the limit.
    for (std::size_t within = 0; within <= character.size(); ++within) {
      const std::string before(kKept - within, 'x');
      const auto received = received_of(before + character + after);
      const bool fits = within == character.size();
      const std::string where =
          std::to_string(character.size()) + " bytes, " + std::to_string(within) + " within";
      EXPECT_EQ(received.message(), fits ? before + character : before) << where;
      EXPECT_EQ(received.cut_characters(), fits ? after.size() : character.size() + after.size())
          << where;
      EXPECT_TRUE(WholeCharacters(received.message())) << where;
    }
  }
}

// The cut splits the text as a reader's UTF-8 repair does, into characters and ill-formed
// pieces that each become one U+FFFD: a piece that runs past the limit goes as a whole, one
// that ends at the limit stays, ill-formed or not, so that the reader may still fit its
// U+FFFD.
TEST(Decoding, LogTextCutKeepsIllFormedPiecesThatEndAtTheLimit) {
  constexpr std::size_t kKept = norvax_wyt_msgs::msg::MuLogExcerpt::kKeptCharacters;
  struct Case {
    std::string within;  // the last bytes before the limit
    std::string beyond;  // the bytes after it
    bool kept;           // whether `within` stays
  };
  const std::vector<Case> cases = {
      {"\xff\x80\x80", "\x80yy", true},   // never in UTF-8, then stray continuations
      {"\xf0\x80\x80", "\x80yy", true},   // f0 takes 90 to bf next: a piece of its own
      {"\xe0\x80", "\x80yy", true},       // overlong
      {"\xed\xa0", "\x80yy", true},       // surrogate
      {"\xf4\x90", "\x80\x80yy", true},   // beyond U+10FFFF
      {"\xc0", "\x80yy", true},           // never a lead
      {"\xf0\x9f\x98", "yy", true},       // cut short before the limit
      {"\xe2\x82", "\xacyy", false},      // a character split
      {"\xf0\x9f", "\x98\x80yy", false},  // a character split
      {"\xf0\x9f\x98", "\x80yy", false},  // a character split at its last byte
      {"\xe2", "\x80yy", false},          // a piece cut short, split by the limit
  };
  for (const Case& c : cases) {
    // before is sized so that `within` ends exactly at the limit.
    const std::string before(kKept - c.within.size(), 'x');
    norvax_wyt_msgs::msg::MuLog sent;
    sent.message(before + c.within + c.beyond);
    norvax_wyt_msgs::msg::MuLogExcerpt received;
    ASSERT_TRUE(decode<norvax_wyt_msgs::msg::MuLogExcerptPubSubType>(
        encode<norvax_wyt_msgs::msg::MuLogPubSubType>(sent), received));
    // The bytes are printed escaped, with '|' marking the limit, for the failure message.
    const std::string shown = ::testing::PrintToString(c.within + "|" + c.beyond);
    EXPECT_EQ(received.message(), c.kept ? before + c.within : before) << shown;
    // In every case the count equals the bytes removed from the end.
    EXPECT_EQ(received.cut_characters(), sent.message().size() - received.message().size())
        << shown;
  }
}

TEST(Decoding, TrailingAlignmentPaddingIsIgnored) {
  // A peer may pad the payload to a multiple of 4 and count the padding in the option bytes.
  std_msgs::msg::Bool heartbeat;
  // The last option byte is 3, and three zero bytes follow the single boolean byte, yet decoding
  // must still succeed.
  ASSERT_TRUE(decode<std_msgs::msg::BoolPubSubType>(
      Bytes{0x00, 0x01, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00}, heartbeat));
  EXPECT_TRUE(heartbeat.data());
}

TEST(Decoding, ReplyIdentifierAbove16BitsSurvives) {
  // 65536 is the smallest value that needs 17 bits; cut to 16 bits it would become 0, which the
  // last check rules out.
  qmo_msgs::msg::RPCReply reply;
  reply.procedure_id(65536);
  qmo_msgs::msg::RPCReply received;
  ASSERT_TRUE(decode<qmo_msgs::msg::RPCReplyPubSubType>(
      encode<qmo_msgs::msg::RPCReplyPubSubType>(reply), received));
  EXPECT_EQ(received.procedure_id(), 65536u);
  EXPECT_NE(received.procedure_id(), static_cast<uint32_t>(static_cast<uint16_t>(65536)));
}

}  // namespace
