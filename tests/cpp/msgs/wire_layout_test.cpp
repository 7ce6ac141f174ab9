// Exact bytes of the wire layouts, as the robot controller expects them.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>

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
#include "std_msgs/msg/bool.h"

namespace {

using namespace norvax::msgs::testing;

// Little-endian plain CDR header: representation identifier 0x0001 in two bytes, then two zero
// option bytes.
const Bytes kLittleEndianHeader{0x00, 0x01, 0x00, 0x00};

// An out-of-range request yields an empty vector rather than reading past the end, so a payload
// that is too short fails the comparison.
Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t size) {
  if (offset + size > bytes.size()) return {};
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + size);
}

// A bool is one byte with no padding after it, 0x00 by default and 0x01 once set.
TEST(BoolLayout, IsHeaderAndOneByte) {
  std_msgs::msg::Bool heartbeat;
  EXPECT_EQ(encode<std_msgs::msg::BoolPubSubType>(heartbeat),
            (Bytes{0x00, 0x01, 0x00, 0x00, 0x00}));
  heartbeat.data(true);
  EXPECT_EQ(encode<std_msgs::msg::BoolPubSubType>(heartbeat),
            (Bytes{0x00, 0x01, 0x00, 0x00, 0x01}));
}

// 21 bytes are the 6-byte system status, 2 padding bytes that align the first float to offset 8,
// three 4-byte gripper floats, and the is_moving byte.
TEST(ServerStatesLayout, DefaultIs21ZeroBytes) {
  const Bytes payload = encode<qmo_msgs::msg::ServerStatesPubSubType>({});
  EXPECT_EQ(payload, concat({kLittleEndianHeader, zeros(21)}));
}

// safety_state -1 encodes as FF FF and ctrl_mode 11 as 0B 00, which shows both are two-byte
// fields. The two zero bytes after them are padding before width at offset 8.
TEST(ServerStatesLayout, FieldsSitAtTheirOffsets) {
  qmo_msgs::msg::ServerStates states;
  states.system_status().program_running(true);
  states.system_status().timeliness_failed(true);
  states.system_status().safety_state(-1);
  states.system_status().ctrl_mode(11);
  states.gripper_states().width(0.05f);
  states.gripper_states().force(2.5f);
  states.gripper_states().max_width(0.1f);
  states.gripper_states().is_moving(true);
  const Bytes expected = concat({{0x01, 0x01, 0xFF, 0xFF, 0x0B, 0x00, 0x00, 0x00},
                                 float_le(0.05f),
                                 float_le(2.5f),
                                 float_le(0.1f),
                                 {0x01}});
  EXPECT_EQ(body(encode<qmo_msgs::msg::ServerStatesPubSubType>(states)), expected);
}

// Every field is zero, false or empty after default construction.
TEST(DefaultLayout, EveryFieldStartsZero) {
  // Each pair is a whole payload and its expected body. For example, MuLog is two 4-byte zeros,
  // then string length 1 (just the terminator) and that terminator. StringDataRequest is a 2-byte
  // id. StringDataReply is a 2-byte id, success, one padding byte and an empty-sequence count.
  const std::pair<Bytes, Bytes> cases[] = {
      {encode<std_msgs::msg::BoolPubSubType>({}), zeros(1)},
      {encode<qmo_msgs::msg::MotionCommandsPubSubType>({}), zeros(296)},
      {encode<qmo_msgs::msg::GripperCommandsPubSubType>({}), zeros(14)},
      {encode<norvax_wyt_msgs::msg::FloatDataPubSubType>({}), zeros(616)},
      {encode<norvax_wyt_msgs::msg::MuLogPubSubType>({}), concat({zeros(8), le32(1), {0x00}})},
      {encode<norvax_wyt_msgs::msg::StringDataRequestPubSubType>({}), zeros(2)},
      {encode<norvax_wyt_msgs::msg::StringDataReplyPubSubType>({}), zeros(8)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The header is checked apart from the body, and the case index tags the failure so a broken
    // entry is easy to find.
    EXPECT_EQ(slice(cases[i].first, 0, 4), kLittleEndianHeader) << "case " << i;
    EXPECT_EQ(body(cases[i].first), cases[i].second) << "case " << i;
  }
}

// Byte 0 holds 0x01 and bytes 1 to 7 are zero, so the joint part starts at offset 8. The remaining
// 288 bytes stay zero.
TEST(MotionCommandsLayout, SequenceNumberComesFirstWithoutPadding) {
  qmo_msgs::msg::MotionCommands command;
  command.sequence_num(1);
  const Bytes payload = encode<qmo_msgs::msg::MotionCommandsPubSubType>(command);
  EXPECT_EQ(payload, concat({kLittleEndianHeader, {0x01}, zeros(7), zeros(288)}));
}

// Offsets traced: torque[0] at 8; max_acceleration[6] at 148 + 6 * 4 = 172; the two flag bytes at
// 176 and 177, with 177 false here; two padding bytes; then pose[0] at 180; wrench[0] at 180 + 7 *
// 4 = 208; and max_angular_acc as the last float at 292.
TEST(MotionCommandsLayout, FlagsThenPaddingThenCartesianPart) {
  qmo_msgs::msg::MotionCommands command;
  command.joint_commands().torque()[0] = 1.0f;
  command.joint_commands().max_acceleration()[6] = 2.0f;
  command.joint_commands().disable_gravity_comp(true);
  command.joint_commands().disable_soft_limit(false);
  command.cartesian_commands().pose()[0] = 3.0f;
  command.cartesian_commands().wrench()[0] = 4.0f;
  command.cartesian_commands().max_angular_acc(5.0f);
  const Bytes bytes = body(encode<qmo_msgs::msg::MotionCommandsPubSubType>(command));
  ASSERT_EQ(bytes.size(), 296u);
  EXPECT_EQ(slice(bytes, 8, 4), float_le(1.0f));
  EXPECT_EQ(slice(bytes, 172, 4), float_le(2.0f));
  EXPECT_EQ(slice(bytes, 176, 4), (Bytes{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(slice(bytes, 180, 4), float_le(3.0f));
  EXPECT_EQ(slice(bytes, 208, 4), float_le(4.0f));
  EXPECT_EQ(slice(bytes, 292, 4), float_le(5.0f));
}

// Three floats take offsets 0 to 11 and control_mode -1 encodes as FF FF at 12. The body ends at
// 14 with no trailing padding.
TEST(GripperCommandsLayout, ControlModeIsSigned16BitsAtTwelve) {
  qmo_msgs::msg::GripperCommands command;
  command.width(0.02f);
  command.force(10.0f);
  command.velocity(0.1f);
  command.control_mode(-1);
  const Bytes payload = encode<qmo_msgs::msg::GripperCommandsPubSubType>(command);
  EXPECT_EQ(
      payload,
      concat(
          {kLittleEndianHeader, float_le(0.02f), float_le(10.0f), float_le(0.1f), {0xFF, 0xFF}}));
}

// Each empty string is encoded as length 1, its zero terminator, and 3 padding bytes so the next
// 4-byte field stays aligned. The last 68 bytes are 17 zero floats: mass, 3 CoM, 6 inertia, 7
// tcp_location.
TEST(RpcLayout, DefaultRequestIs100Bytes) {
  qmo_msgs::msg::RPCRequest request;
  request.procedure_id(3);
  const Bytes expected = concat({{0x03, 0x00, 0x00, 0x00},  // identifier, padding
                                 zeros(12),                 // three empty sequences
                                 le32(1),
                                 {0x00},
                                 zeros(3),  // empty long string
                                 le32(1),
                                 {0x00},
                                 zeros(3),  // empty tool name
                                 zeros(68)});
  // Checks the hand-built layout itself, so a miscounted expectation fails here and not as a
  // confusing byte mismatch.
  ASSERT_EQ(expected.size(), 100u);
  const Bytes payload = encode<qmo_msgs::msg::RPCRequestPubSubType>(request);
  EXPECT_EQ(slice(payload, 0, 4), kLittleEndianHeader);
  EXPECT_EQ(body(payload), expected);
}

// The reply has no long string, so its body is 4 shorter than the request's: a 4-byte id, success
// plus 3 padding bytes, three counts, the empty tool name, and the 68 tool-parameter bytes.
TEST(RpcLayout, DefaultReplyIs96Bytes) {
  const Bytes expected =
      concat({zeros(4), {0x00}, zeros(3), zeros(12), le32(1), {0x00}, zeros(3), zeros(68)});
  ASSERT_EQ(expected.size(), 96u);
  EXPECT_EQ(body(encode<qmo_msgs::msg::RPCReplyPubSubType>({})), expected);
}

// Each field gets a distinct value so that any reordering shows up. 0x01020304 is written 04 03 02
// 01 and -2 as FE FF FF FF. String lengths count the terminator, so "ab" has length 3 padded to 4
// bytes, and "tool" has length 5 padded to 8.
TEST(RpcLayout, ReplyFieldsInWireOrder) {
  qmo_msgs::msg::RPCReply reply;
  reply.procedure_id(0x01020304);
  reply.success(true);
  reply.int_container({-2});
  reply.float_container({1.5f});
  reply.string_container({"ab"});
  reply.tool_params().name("tool");
  reply.tool_params().mass(2.0f);
  reply.tool_params().CoM()[0] = 3.0f;
  reply.tool_params().inertia()[0] = 4.0f;
  reply.tool_params().tcp_location()[0] = 5.0f;
  const Bytes expected = concat({{0x04, 0x03, 0x02, 0x01},
                                 {0x01, 0x00, 0x00, 0x00},  // success, padding
                                 le32(1),
                                 {0xFE, 0xFF, 0xFF, 0xFF},
                                 le32(1),
                                 float_le(1.5f),
                                 le32(1),
                                 le32(3),
                                 {'a', 'b', 0x00, 0x00},  // "ab", zero, padding
                                 le32(5),
                                 {'t', 'o', 'o', 'l', 0x00, 0x00, 0x00, 0x00},
                                 float_le(2.0f),
                                 float_le(3.0f),
                                 zeros(8),
                                 float_le(4.0f),
                                 zeros(20),
                                 float_le(5.0f),
                                 zeros(24)});
  EXPECT_EQ(body(encode<qmo_msgs::msg::RPCReplyPubSubType>(reply)), expected);
}

// A request with a gap after each of its strings, and its exact bytes.
qmo_msgs::msg::RPCRequest padded_request() {
  qmo_msgs::msg::RPCRequest request;
  request.procedure_id(0x1234);
  request.int_args({1, -1});
  request.float_args({1.5f});
  // The empty string still takes length 1, a zero byte and 3 padding bytes.
  request.string_args({"ab", ""});
  request.long_string_arg("xyz");
  request.tool_params().name("t");
  request.tool_params().mass(2.0f);
  request.tool_params().tcp_location()[6] = 1.0f;
  return request;
}

// "xyz" with its terminator fills 4 bytes exactly and needs no padding, while "t" needs two
// padding bytes before mass. The 60 zero bytes cover CoM, inertia and tcp_location[0..5], and the
// last float is tcp_location[6].
Bytes padded_request_bytes() {
  return concat({{0x34, 0x12, 0x00, 0x00},
                 le32(2),
                 {0x01, 0x00, 0x00, 0x00},
                 {0xFF, 0xFF, 0xFF, 0xFF},
                 le32(1),
                 float_le(1.5f),
                 le32(2),
                 le32(3),
                 {'a', 'b', 0x00, 0x00},  // "ab", zero, padding
                 le32(1),
                 {0x00, 0x00, 0x00, 0x00},  // "", padding
                 le32(4),
                 {'x', 'y', 'z', 0x00},
                 le32(2),
                 {'t', 0x00, 0x00, 0x00},
                 float_le(2.0f),
                 zeros(12 + 24 + 24),
                 float_le(1.0f)});
}

TEST(RpcLayout, ContainersAndToolParamsInWireOrder) {
  EXPECT_EQ(body(encode<qmo_msgs::msg::RPCRequestPubSubType>(padded_request())),
            padded_request_bytes());
}

// Fast DDS reuses payload buffers: a short request written where a long one was must carry
// zero padding, not the long request's characters.
TEST(RpcLayout, PaddingIsZeroInAReusedBuffer) {
  // These long strings fill the buffer with nonzero characters at the offsets where the short
  // request will later put its padding.
  qmo_msgs::msg::RPCRequest long_request;
  long_request.procedure_id(0xFFFF);
  long_request.string_args({std::string(40, 'S'), std::string(40, 'S')});
  long_request.long_string_arg(std::string(300, 'L'));
  long_request.tool_params().name(std::string(40, 'N'));
  qmo_msgs::msg::RPCRequestPubSubType type_support;
  // One payload, sized for the long request, is serialized into twice, as a reused Fast DDS buffer
  // would be.
  eprosima::fastrtps::rtps::SerializedPayload_t payload(
      type_support.getSerializedSizeProvider(&long_request)());
  ASSERT_TRUE(type_support.serialize(&long_request, &payload));

  qmo_msgs::msg::RPCRequest short_request = padded_request();
  // Padding bytes that were skipped rather than written would still hold 'S', 'L' or 'N' from the
  // first message. Comparing the whole body catches that.
  ASSERT_TRUE(type_support.serialize(&short_request, &payload));
  const Bytes written(payload.data, payload.data + payload.length);
  EXPECT_EQ(slice(written, 0, 4), kLittleEndianHeader);
  EXPECT_EQ(body(written), padded_request_bytes());
}

TEST(RpcLayout, LongStringOfTheBoundIsWrittenWhole) {
  qmo_msgs::msg::RPCRequest request;
  request.long_string_arg(std::string(10240, 'x'));
  // The length field sits after the 4 identifier bytes and three 4-byte counts, and counts the
  // terminator: 10240 + 1 = 10241.
  const Bytes bytes = body(encode<qmo_msgs::msg::RPCRequestPubSubType>(request));
  // identifier, padding and three counts come first
  EXPECT_EQ(slice(bytes, 16, 4), le32(10241));
  // Every character must be present, not cut short, and the terminator must follow at 20 + 10240.
  EXPECT_EQ(slice(bytes, 20, 10240), Bytes(10240, 'x'));
  EXPECT_EQ(slice(bytes, 20 + 10240, 1), Bytes{0x00});
}

// level 30 is 0x1E and error_code 1205 is B5 04, each in 4 bytes. "abc" has length 4 with its
// terminator.
TEST(MuLogLayout, LevelCodeAndMessage) {
  norvax_wyt_msgs::msg::MuLog log;
  log.level(30);
  log.error_code(1205);
  log.message("abc");
  EXPECT_EQ(
      body(encode<norvax_wyt_msgs::msg::MuLogPubSubType>(log)),
      concat({{0x1E, 0x00, 0x00, 0x00}, {0xB5, 0x04, 0x00, 0x00}, le32(4), {'a', 'b', 'c', 0}}));
}

// request_id 0x0102 gives the two bytes 02 01, so the request body is just the 16-bit id.
TEST(StringDataLayout, RequestAndReply) {
  norvax_wyt_msgs::msg::StringDataRequest request;
  request.request_id(0x0102);
  EXPECT_EQ(body(encode<norvax_wyt_msgs::msg::StringDataRequestPubSubType>(request)),
            (Bytes{0x02, 0x01}));

  norvax_wyt_msgs::msg::StringDataReply reply;
  reply.request_id(7);
  reply.success(true);
  // Reply body: id 07 00, success 01, one padding byte so the sequence count sits at offset 4,
  // then count 0.
  EXPECT_EQ(body(encode<norvax_wyt_msgs::msg::StringDataReplyPubSubType>(reply)),
            concat({{0x07, 0x00, 0x01, 0x00}, le32(0)}));
  reply.string_container({"hi"});
  EXPECT_EQ(body(encode<norvax_wyt_msgs::msg::StringDataReplyPubSubType>(reply)),
            concat({{0x07, 0x00, 0x01, 0x00}, le32(1), le32(3), {'h', 'i', 0x00}}));
}

// One marker per field: the field set to a value whose encoding is a single 0x01 byte (true, 1, or
// the smallest subnormal float), which must land at the field's offset with every other byte
// zero. Covers each row of the fixed layouts, nested types also standing alone.
struct FieldMarker {
  // The test-name suffix, so it must be unique within its suite and use only characters gtest
  // accepts in names.
  std::string name;
  std::size_t offset;
  std::size_t size;  // the whole body
  // Builds a fresh default message, sets the one field, and returns the body without the header.
  // The work runs only when the test runs.
  std::function<Bytes()> encode_marked;
};

// Body sizes of the default messages.
template <class PubSubType>
constexpr std::size_t kBodySize = 0;
// Only the types given a nonzero size here can be used with marker. The static_assert rejects any
// other type at compile time.
template <>
constexpr std::size_t kBodySize<qmo_msgs::msg::MotionCommandsPubSubType> = 296;
template <>
constexpr std::size_t kBodySize<qmo_msgs::msg::JointCommandsPubSubType> = 170;
template <>
constexpr std::size_t kBodySize<qmo_msgs::msg::CartesianCommandsPubSubType> = 116;
template <>
constexpr std::size_t kBodySize<qmo_msgs::msg::SystemStatusPubSubType> = 6;
template <>
constexpr std::size_t kBodySize<qmo_msgs::msg::GripperStatesPubSubType> = 13;
// Valid only while all external-axis sequences are empty, since each element moves the later
// fields.
template <>
constexpr std::size_t kBodySize<norvax_wyt_msgs::msg::FloatDataPubSubType> = 616;

// mark is captured by value so the stored closure stays usable after the parameter list is built.
template <class PubSubType>
FieldMarker marker(const char* name, std::size_t offset,
                   std::function<void(typename PubSubType::type&)> mark) {
  using Message = typename PubSubType::type;
  static_assert(kBodySize<PubSubType> > 0);
  return {name, offset, kBodySize<PubSubType>, [mark] {
            Message message;
            mark(message);
            return body(encode<PubSubType>(message));
          }};
}

// Short test listings: the case name says it all.
void PrintTo(const FieldMarker& c, std::ostream* os) {
  *os << c.name;
}

// One test body checks every FieldMarker given by the instantiations below.
class FieldOffsets : public ::testing::TestWithParam<FieldMarker> {};

TEST_P(FieldOffsets, MarkerLandsAtOffset) {
  const Bytes bytes = GetParam().encode_marked();
  // The size is checked first so that a layout change in any field reports one clear failure, not
  // hundreds of byte mismatches.
  ASSERT_EQ(bytes.size(), GetParam().size);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Requiring zeros everywhere else catches both a field at the wrong offset and nonzero
    // padding.
    EXPECT_EQ(bytes[i], i == GetParam().offset ? 0x01 : 0x00) << "at " << i;
  }
}

// The smallest subnormal float has bit pattern 0x00000001, so in little-endian it is one 0x01 byte
// followed by three zeros, like true or the integer 1.
const float kOne = std::numeric_limits<float>::denorm_min();

// Passed as the name generator so that each generated case is named after its field.
std::string marker_name(const ::testing::TestParamInfo<FieldMarker>& info) {
  return info.param.name;
}

using qmo_msgs::msg::CartesianCommandsPubSubType;
using qmo_msgs::msg::GripperStatesPubSubType;
using qmo_msgs::msg::JointCommandsPubSubType;
using qmo_msgs::msg::MotionCommandsPubSubType;
using qmo_msgs::msg::SystemStatusPubSubType;

// Each joint offset is its standalone offset plus 8 (e.g. position 28 + 8 = 36). Each Cartesian
// offset is its standalone offset plus 180, the 8 + 170 + 2 padding bytes before it (e.g. wrench
// 28 + 180 = 208).
INSTANTIATE_TEST_SUITE_P(
    MotionCommands, FieldOffsets,
    ::testing::Values(
        marker<MotionCommandsPubSubType>("sequence_num", 0, [](auto& m) { m.sequence_num(1); }),
        marker<MotionCommandsPubSubType>("torque", 8,
                                         [](auto& m) { m.joint_commands().torque()[0] = kOne; }),
        marker<MotionCommandsPubSubType>("position", 36,
                                         [](auto& m) { m.joint_commands().position()[0] = kOne; }),
        marker<MotionCommandsPubSubType>("velocity", 64,
                                         [](auto& m) { m.joint_commands().velocity()[0] = kOne; }),
        marker<MotionCommandsPubSubType>(
            "acceleration", 92, [](auto& m) { m.joint_commands().acceleration()[0] = kOne; }),
        marker<MotionCommandsPubSubType>(
            "max_velocity", 120, [](auto& m) { m.joint_commands().max_velocity()[0] = kOne; }),
        marker<MotionCommandsPubSubType>("max_acceleration", 148,
                                         [](auto& m) {
                                           m.joint_commands().max_acceleration()[0] = kOne;
                                         }),
        marker<MotionCommandsPubSubType>("disable_gravity_comp", 176,
                                         [](auto& m) {
                                           m.joint_commands().disable_gravity_comp(true);
                                         }),
        marker<MotionCommandsPubSubType>("disable_soft_limit", 177,
                                         [](auto& m) {
                                           // Bools need no alignment, so this flag follows the
                                           // previous one directly at 177.
                                           m.joint_commands().disable_soft_limit(true);
                                         }),
        marker<MotionCommandsPubSubType>("pose", 180,
                                         [](auto& m) { m.cartesian_commands().pose()[0] = kOne; }),
        marker<MotionCommandsPubSubType>(
            "wrench", 208, [](auto& m) { m.cartesian_commands().wrench()[0] = kOne; }),
        marker<MotionCommandsPubSubType>("cartesian_velocity", 232,
                                         [](auto& m) {
                                           m.cartesian_commands().velocity()[0] = kOne;
                                         }),
        marker<MotionCommandsPubSubType>("cartesian_acceleration", 256,
                                         [](auto& m) {
                                           m.cartesian_commands().acceleration()[0] = kOne;
                                         }),
        marker<MotionCommandsPubSubType>(
            "max_linear_vel", 280, [](auto& m) { m.cartesian_commands().max_linear_vel(kOne); }),
        marker<MotionCommandsPubSubType>(
            "max_angular_vel", 284, [](auto& m) { m.cartesian_commands().max_angular_vel(kOne); }),
        marker<MotionCommandsPubSubType>(
            "max_linear_acc", 288, [](auto& m) { m.cartesian_commands().max_linear_acc(kOne); }),
        marker<MotionCommandsPubSubType>(
            "max_angular_acc", 292, [](auto& m) { m.cartesian_commands().max_angular_acc(kOne); })),
    marker_name);

// Six arrays of 7 floats, 28 bytes each, end at 168. The two flags follow at 168 and 169, and the
// 170-byte body has no trailing padding.
INSTANTIATE_TEST_SUITE_P(
    JointCommandsAlone, FieldOffsets,
    ::testing::Values(
        marker<JointCommandsPubSubType>("torque", 0, [](auto& m) { m.torque()[0] = kOne; }),
        marker<JointCommandsPubSubType>("position", 28, [](auto& m) { m.position()[0] = kOne; }),
        marker<JointCommandsPubSubType>("velocity", 56, [](auto& m) { m.velocity()[0] = kOne; }),
        marker<JointCommandsPubSubType>("acceleration", 84,
                                        [](auto& m) { m.acceleration()[0] = kOne; }),
        marker<JointCommandsPubSubType>("max_velocity", 112,
                                        [](auto& m) { m.max_velocity()[0] = kOne; }),
        marker<JointCommandsPubSubType>("max_acceleration", 140,
                                        [](auto& m) { m.max_acceleration()[0] = kOne; }),
        marker<JointCommandsPubSubType>("disable_gravity_comp", 168,
                                        [](auto& m) { m.disable_gravity_comp(true); }),
        marker<JointCommandsPubSubType>("disable_soft_limit", 169,
                                        [](auto& m) { m.disable_soft_limit(true); })),
    marker_name);

// pose is 7 floats (28 bytes). The next three arrays are 6 floats, 24 bytes each, which puts the
// four scalar floats at 100 to 115.
INSTANTIATE_TEST_SUITE_P(
    CartesianCommandsAlone, FieldOffsets,
    ::testing::Values(
        marker<CartesianCommandsPubSubType>("pose", 0, [](auto& m) { m.pose()[0] = kOne; }),
        marker<CartesianCommandsPubSubType>("wrench", 28, [](auto& m) { m.wrench()[0] = kOne; }),
        marker<CartesianCommandsPubSubType>("velocity", 52,
                                            [](auto& m) { m.velocity()[0] = kOne; }),
        marker<CartesianCommandsPubSubType>("acceleration", 76,
                                            [](auto& m) { m.acceleration()[0] = kOne; }),
        marker<CartesianCommandsPubSubType>("max_linear_vel", 100,
                                            [](auto& m) { m.max_linear_vel(kOne); }),
        marker<CartesianCommandsPubSubType>("max_angular_vel", 104,
                                            [](auto& m) { m.max_angular_vel(kOne); }),
        marker<CartesianCommandsPubSubType>("max_linear_acc", 108,
                                            [](auto& m) { m.max_linear_acc(kOne); }),
        marker<CartesianCommandsPubSubType>("max_angular_acc", 112,
                                            [](auto& m) { m.max_angular_acc(kOne); })),
    marker_name);

// SystemStatus is two bools and two 2-byte integers, 6 bytes. GripperStates is three floats and a
// bool, 13 bytes. Value 1 puts 0x01 at each field's lowest address.
INSTANTIATE_TEST_SUITE_P(
    ServerStatesParts, FieldOffsets,
    ::testing::Values(
        marker<SystemStatusPubSubType>("program_running", 0,
                                       [](auto& m) { m.program_running(true); }),
        marker<SystemStatusPubSubType>("timeliness_failed", 1,
                                       [](auto& m) { m.timeliness_failed(true); }),
        marker<SystemStatusPubSubType>("safety_state", 2, [](auto& m) { m.safety_state(1); }),
        marker<SystemStatusPubSubType>("ctrl_mode", 4, [](auto& m) { m.ctrl_mode(1); }),
        marker<GripperStatesPubSubType>("width", 0, [](auto& m) { m.width(kOne); }),
        marker<GripperStatesPubSubType>("force", 4, [](auto& m) { m.force(kOne); }),
        marker<GripperStatesPubSubType>("max_width", 8, [](auto& m) { m.max_width(kOne); }),
        marker<GripperStatesPubSubType>("is_moving", 12, [](auto& m) { m.is_moving(true); })),
    marker_name);

using norvax_wyt_msgs::msg::FloatDataPubSubType;

// With empty external-axis sequences.
INSTANTIATE_TEST_SUITE_P(
    FloatData, FieldOffsets,
    ::testing::Values(
        marker<FloatDataPubSubType>("system_state", 0,
                                    [](auto& d) { d.system_status().system_state(1); }),
        marker<FloatDataPubSubType>("estop_released", 2,
                                    [](auto& d) { d.system_status().estop_released(true); }),
        marker<FloatDataPubSubType>("enabling_button_pressed", 3,
                                    [](auto& d) {
                                      // The 18 digital-input bools follow at 4 to 21. Two padding
                                      // bytes then put the first joint-state float at 24.
                                      d.system_status().enabling_button_pressed(true);
                                    }),
        marker<FloatDataPubSubType>("digital_inputs_first", 4,
                                    [](auto& d) { d.system_status().digital_inputs()[0] = true; }),
        marker<FloatDataPubSubType>("digital_inputs_last", 21,
                                    [](auto& d) { d.system_status().digital_inputs()[17] = true; }),
        marker<FloatDataPubSubType>("link_position", 24,
                                    [](auto& d) { d.joint_states().link_position()[0] = kOne; }),
        marker<FloatDataPubSubType>("motor_position", 52,
                                    [](auto& d) { d.joint_states().motor_position()[0] = kOne; }),
        marker<FloatDataPubSubType>("link_velocity", 80,
                                    [](auto& d) { d.joint_states().link_velocity()[0] = kOne; }),
        marker<FloatDataPubSubType>("motor_velocity", 108,
                                    [](auto& d) { d.joint_states().motor_velocity()[0] = kOne; }),
        marker<FloatDataPubSubType>("torque", 136,
                                    [](auto& d) { d.joint_states().torque()[0] = kOne; }),
        marker<FloatDataPubSubType>("torque_dot", 164,
                                    [](auto& d) { d.joint_states().torque_dot()[0] = kOne; }),
        marker<FloatDataPubSubType>("torque_ext", 192,
                                    [](auto& d) { d.joint_states().torque_ext()[0] = kOne; }),
        marker<FloatDataPubSubType>("tcp_pose", 220,
                                    [](auto& d) { d.cartesian_states().tcp_pose()[0] = kOne; }),
        marker<FloatDataPubSubType>("tcp_velocity", 248,
                                    [](auto& d) { d.cartesian_states().tcp_velocity()[0] = kOne; }),
        marker<FloatDataPubSubType>("flange_pose", 272,
                                    [](auto& d) { d.cartesian_states().flange_pose()[0] = kOne; }),
        marker<FloatDataPubSubType>(
            "ft_sensor_raw", 300, [](auto& d) { d.cartesian_states().ft_sensor_raw()[0] = kOne; }),
        marker<FloatDataPubSubType>("ext_wrench_in_tcp", 324,
                                    [](auto& d) {
                                      // Starts 24 bytes after ft_sensor_raw, so that array and
                                      // this one hold 6 floats. The 7-float arrays advance by 28.
                                      d.cartesian_states().ext_wrench_in_tcp()[0] = kOne;
                                    }),
        marker<FloatDataPubSubType>("ext_wrench_in_tcp_raw", 348,
                                    [](auto& d) {
                                      d.cartesian_states().ext_wrench_in_tcp_raw()[0] = kOne;
                                    }),
        marker<FloatDataPubSubType>("position_des", 372,
                                    [](auto& d) { d.joint_commands().position_des()[0] = kOne; }),
        marker<FloatDataPubSubType>("velocity_des", 400,
                                    [](auto& d) { d.joint_commands().velocity_des()[0] = kOne; }),
        marker<FloatDataPubSubType>("torque_des", 428,
                                    [](auto& d) { d.joint_commands().torque_des()[0] = kOne; }),
        marker<FloatDataPubSubType>(
            "tcp_pose_des", 456, [](auto& d) { d.cartesian_commands().tcp_pose_des()[0] = kOne; }),
        marker<FloatDataPubSubType>("tcp_velocity_des", 484,
                                    [](auto& d) {
                                      d.cartesian_commands().tcp_velocity_des()[0] = kOne;
                                    }),
        marker<FloatDataPubSubType>("wrench_des_in_ctrl_frame", 508,
                                    [](auto& d) {
                                      // This 6-float array ends at 532. The three empty
                                      // external-axis sequences then add only their 4-byte counts,
                                      // 12 bytes, which puts sec at 544.
                                      d.cartesian_commands().wrench_des_in_ctrl_frame()[0] = kOne;
                                    }),
        marker<FloatDataPubSubType>("sec", 544, [](auto& d) { d.server_time().sec(1); }),
        marker<FloatDataPubSubType>("nanosec", 548, [](auto& d) { d.server_time().nanosec(1); }),
        marker<FloatDataPubSubType>("translation", 552,
                                    [](auto& d) { d.manipulability().translation(kOne); }),
        marker<FloatDataPubSubType>("orientation", 556,
                                    [](auto& d) { d.manipulability().orientation(kOne); }),
        marker<FloatDataPubSubType>("translation_gradient", 560,
                                    [](auto& d) {
                                      // The translation gradient runs 7 floats from 560 to 588,
                                      // where the orientation gradient begins.
                                      d.manipulability().translation_gradient()[0] = kOne;
                                    }),
        marker<FloatDataPubSubType>("orientation_gradient", 588,
                                    [](auto& d) {
                                      d.manipulability().orientation_gradient()[0] = kOne;
                                    }),
        marker<FloatDataPubSubType>("orientation_gradient_last", 612,
                                    [](auto& d) {
                                      // Index 6 at 588 + 6 * 4 = 612 is the last 4 bytes of the
                                      // 616-byte body.
                                      d.manipulability().orientation_gradient()[6] = kOne;
                                    })),
    marker_name);

// One, two and three elements add 6 floats, 24 bytes, on top of the 12 count bytes. The counts and
// elements take 532 to 567, so sec moves from 544 to 568, translation from 552 to 576, and the
// body grows from 616 to 640.
TEST(FloatDataLayout, ExternalAxesShiftTimeAndManipulability) {
  norvax_wyt_msgs::msg::FloatData data;
  data.external_axis_states().position({1.0f});
  data.external_axis_states().velocity({2.0f, 3.0f});
  data.external_axis_states().torque({4.0f, 5.0f, 6.0f});
  data.server_time().sec(-2);
  data.server_time().nanosec(7);
  data.manipulability().translation(8.0f);
  const Bytes bytes = body(encode<norvax_wyt_msgs::msg::FloatDataPubSubType>(data));
  ASSERT_EQ(bytes.size(), 640u);
  EXPECT_EQ(slice(bytes, 532, 36),
            concat({le32(1), float_le(1.0f), le32(2), float_le(2.0f), float_le(3.0f), le32(3),
                    float_le(4.0f), float_le(5.0f), float_le(6.0f)}));
  // sec -2 appears as FE FF FF FF, so it is a signed 32-bit value, and nanosec follows it
  // directly.
  EXPECT_EQ(slice(bytes, 568, 8), concat({{0xFE, 0xFF, 0xFF, 0xFF}, le32(7)}));
  EXPECT_EQ(slice(bytes, 576, 4), float_le(8.0f));
}

}  // namespace
