// Hostile or broken payloads: decoding reports false, throws nothing and keeps the target intact.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "msgs/wire_bytes.h"
#include "norvax_wyt_msgs/msg/float_data.h"
#include "norvax_wyt_msgs/msg/mu_log.h"
#include "norvax_wyt_msgs/msg/string_data_reply.h"
#include "qmo_msgs/msg/motion_commands.h"
#include "qmo_msgs/msg/rpc_reply.h"
#include "qmo_msgs/msg/rpc_request.h"
#include "qmo_msgs/msg/server_states.h"
#include "std_msgs/msg/bool.h"

namespace {

using namespace norvax::msgs::testing;

// The four-byte encapsulation header put in front of most payloads. In the CDR encapsulation
// scheme, a second byte of 0x01 selects little-endian CDR, and the two option bytes are zero.
const Bytes kLe{0x00, 0x01, 0x00, 0x00};
const Bytes kBe{0x00, 0x00, 0x00, 0x00};

// Decodes into a target holding a sentinel; true when decoding failed and the target is unchanged.
template <class PubSubType>
std::function<::testing::AssertionResult(const Bytes&)> rejects(
    std::function<void(typename PubSubType::type&)> set_sentinel) {
  // The sentinel setter is captured by value, so the returned checker can live in a global and be
  // called from any test.
  return [set_sentinel](const Bytes& bytes) -> ::testing::AssertionResult {
    typename PubSubType::type target;
    set_sentinel(target);
    // A copy taken before decoding lets the check see partial writes, such as fields filled in
    // before the decoder found the payload bad.
    const auto before = target;
    bool decoded = true;
    try {
      decoded = decode<PubSubType>(bytes, target);
    } catch (...) {
      return ::testing::AssertionFailure() << "exception escaped deserialize";
    }
    // Acceptance is reported first; the target is compared only when decoding returned false.
    if (decoded) return ::testing::AssertionFailure() << "accepted";
    if (target != before) return ::testing::AssertionFailure() << "target modified";
    return ::testing::AssertionSuccess();
  };
}

// Each sentinel moves a field off its default, so a decoder that resets or partly fills the target
// on failure shows up as a modification.
const auto kBoolRejects = rejects<std_msgs::msg::BoolPubSubType>([](auto& m) { m.data(true); });
const auto kMotionRejects =
    rejects<qmo_msgs::msg::MotionCommandsPubSubType>([](auto& m) { m.sequence_num(99); });
const auto kRequestRejects =
    rejects<qmo_msgs::msg::RPCRequestPubSubType>([](auto& m) { m.int_args({7}); });
const auto kReplyRejects =
    rejects<qmo_msgs::msg::RPCReplyPubSubType>([](auto& m) { m.string_container({"keep"}); });
const auto kFloatDataRejects = rejects<norvax_wyt_msgs::msg::FloatDataPubSubType>(
    [](auto& m) { m.external_axis_states().position({1.0f}); });
const auto kLogRejects =
    rejects<norvax_wyt_msgs::msg::MuLogPubSubType>([](auto& m) { m.message("keep"); });
const auto kLogExcerptRejects =
    rejects<norvax_wyt_msgs::msg::MuLogExcerptPubSubType>([](auto& m) { m.message("keep"); });
const auto kStringReplyRejects = rejects<norvax_wyt_msgs::msg::StringDataReplyPubSubType>(
    [](auto& m) { m.string_container({"keep"}); });

// Builds the header, then 532 zero bytes, then the given count as le32. With 0x3FFFFFFF, the count
// promises elements where no bytes follow, so the decoder has to reject it.
Bytes valid_float_data_with_counts(std::uint32_t first_count) {
  return concat({kLe, zeros(532), le32(first_count)});
}

// One table row. The name becomes the test name through the name generator and PrintTo, and check
// is the type-specific checker applied to payload.
struct MalformedCase {
  const char* name;
  Bytes payload;
  std::function<::testing::AssertionResult(const Bytes&)> check;
};

// Short test listings: the case name says it all.
void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class MalformedPayload : public ::testing::TestWithParam<MalformedCase> {};

// Each row brings its own checker, so this one test body covers every message type in the table.
TEST_P(MalformedPayload, IsRejected) {
  EXPECT_TRUE(GetParam().check(GetParam().payload));
}

// Worked example, RequestCountPastEnd: after the header and four zero bytes, le32(3) announces
// three integers, but only two four-byte values follow, so a decoder that trusted the count would
// read past the end. MotionOneByteShort gives 295 zero bytes, one fewer than the 296-byte maximum
// that MotionCommands has in the type support tests.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedPayload,
    ::testing::Values(
        MalformedCase{"Empty", {}, kBoolRejects},
        MalformedCase{"ShorterThanHeader", {0x00, 0x01, 0x00}, kBoolRejects},
        MalformedCase{"HeaderOnly", kLe, kBoolRejects},
        MalformedCase{"ParameterListEncapsulation", {0x00, 0x03, 0x00, 0x00, 0x01}, kBoolRejects},
        MalformedCase{"Xcdr2Encapsulation", {0x00, 0x07, 0x00, 0x00, 0x01}, kBoolRejects},
        MalformedCase{"NonZeroFirstIdentifierByte", {0x01, 0x01, 0x00, 0x00, 0x01}, kBoolRejects},
        MalformedCase{"BooleanByteTwo", {0x00, 0x01, 0x00, 0x00, 0x02}, kBoolRejects},
        MalformedCase{"BooleanByteFFBigEndian", {0x00, 0x00, 0x00, 0x00, 0xFF}, kBoolRejects},
        MalformedCase{"MotionOneByteShort", concat({kLe, zeros(295)}), kMotionRejects},
        MalformedCase{"MotionFlagByteThree", concat({kLe, zeros(176), {0x03}, zeros(119)}),
                      kMotionRejects},
        MalformedCase{"RequestHugeIntCount", concat({kLe, zeros(4), le32(0xFFFFFFFF)}),
                      kRequestRejects},
        MalformedCase{"RequestCountPastEnd", concat({kLe, zeros(4), le32(3), le32(1), le32(2)}),
                      kRequestRejects},
        MalformedCase{"RequestHugeStringCount",
                      concat({kLe, zeros(4), le32(0), le32(0), le32(0x40000000)}), kRequestRejects},
        MalformedCase{"RequestStringLengthPastEnd",
                      concat({kLe, zeros(4), le32(0), le32(0), le32(0), le32(100), {'a', 'b'}}),
                      kRequestRejects},
        MalformedCase{"RequestStringLengthMax",
                      concat({kLe, zeros(4), le32(0), le32(0), le32(0), le32(0xFFFFFFFF)}),
                      kRequestRejects},
        MalformedCase{"RequestMissingToolParams",
                      concat({kLe, zeros(4), zeros(12), le32(1), {0x00}}), kRequestRejects},
        MalformedCase{
            "ReplySuccessByteTwo",
            concat({kLe, zeros(4), {0x02}, zeros(3), zeros(12), le32(1), zeros(4), zeros(68)}),
            kReplyRejects},
        MalformedCase{"ReplyTruncatedFloat",
                      concat({kLe, zeros(8), le32(0), le32(1), {0x00, 0x00}}), kReplyRejects},
        MalformedCase{"FloatDataDigitalInputByteTwo", concat({kLe, zeros(10), {0x02}, zeros(700)}),
                      kFloatDataRejects},
        MalformedCase{"FloatDataHugeAxisCount", valid_float_data_with_counts(0x3FFFFFFF),
                      kFloatDataRejects},
        MalformedCase{"FloatDataMissingTail", concat({kLe, zeros(532 + 12 + 8)}),
                      kFloatDataRejects},
        MalformedCase{"LogMessageLengthPastEnd",
                      concat({kLe, {0x1E, 0x00, 0x00, 0x00}, le32(1), le32(2000), Bytes(10, 'x')}),
                      kLogRejects},
        // Longer than the part a reader keeps, and ending before its length does.
        MalformedCase{
            "LogExcerptLengthPastEnd",
            concat({kLe, {0x1E, 0x00, 0x00, 0x00}, le32(1), le32(70000), Bytes(66000, 'x')}),
            kLogExcerptRejects},
        MalformedCase{"StringReplyHugeCount",
                      concat({kLe, {0x01, 0x00, 0x01, 0x00}, le32(0x7FFFFFFF)}),
                      kStringReplyRejects},
        MalformedCase{"StringReplySecondStringMissing",
                      concat({kLe, {0x01, 0x00, 0x01, 0x00}, le32(2), le32(2), {'a', 0x00}}),
                      kStringReplyRejects}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
