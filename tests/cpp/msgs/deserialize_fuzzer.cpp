// libFuzzer harness over every topic type's decoder. The first input byte picks the type, the
// rest is the payload. Whatever decodes must re-encode to a payload that decodes and re-encodes
// to the same bytes, with the size provider agreeing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

using eprosima::fastrtps::rtps::SerializedPayload_t;

// Aborts, which libFuzzer records as a crash, when serialising fails or when the written length
// differs from what the size provider reports for the same sample. The buffer is sized by that
// provider, so the two must agree exactly.
std::vector<std::uint8_t> encode(eprosima::fastdds::dds::TopicDataType& type, void* sample) {
  SerializedPayload_t payload(type.getSerializedSizeProvider(sample)());
  if (!type.serialize(sample, &payload)) std::abort();
  if (payload.length != type.getSerializedSizeProvider(sample)()) std::abort();
  return std::vector<std::uint8_t>(payload.data, payload.data + payload.length);
}

template <class PubSubType>
void check(const std::uint8_t* data, std::size_t size) {
  PubSubType type;
  // The payload holds exactly the fuzz bytes with its length set to them; memcpy is skipped when
  // nothing follows the selector.
  SerializedPayload_t payload(static_cast<std::uint32_t>(size));
  if (size > 0) std::memcpy(payload.data, data, size);
  payload.length = static_cast<std::uint32_t>(size);
  typename PubSubType::type first;
  // Rejected input is fine; only input the decoder accepts must survive the round trip.
  if (!type.deserialize(&payload, &first)) return;

  const auto bytes = encode(type, &first);
  SerializedPayload_t again(static_cast<std::uint32_t>(bytes.size()));
  std::memcpy(again.data, bytes.data(), bytes.size());
  again.length = static_cast<std::uint32_t>(bytes.size());
  typename PubSubType::type second;
  // The re-encoded bytes must decode again and re-encode to the very same bytes, so a value that
  // encodes differently the second time counts as a failure.
  if (!type.deserialize(&again, &second)) std::abort();
  if (encode(type, &second) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte.
  if (size == 0) return 0;
  // The first byte picks one of ten types by its remainder modulo 10: 0x0B gives 1 (ServerStates)
  // and 255 gives 5 (RPCReply). The remaining bytes are the payload.
  const std::uint8_t selector = data[0] % 10;
  ++data;
  --size;
  switch (selector) {
    case 0:
      check<std_msgs::msg::BoolPubSubType>(data, size);
      break;
    case 1:
      check<qmo_msgs::msg::ServerStatesPubSubType>(data, size);
      break;
    case 2:
      check<qmo_msgs::msg::MotionCommandsPubSubType>(data, size);
      break;
    case 3:
      check<qmo_msgs::msg::GripperCommandsPubSubType>(data, size);
      break;
    case 4:
      check<qmo_msgs::msg::RPCRequestPubSubType>(data, size);
      break;
    case 5:
      check<qmo_msgs::msg::RPCReplyPubSubType>(data, size);
      break;
    case 6:
      check<norvax_wyt_msgs::msg::FloatDataPubSubType>(data, size);
      break;
    case 7:
      check<norvax_wyt_msgs::msg::MuLogPubSubType>(data, size);
      break;
    case 8:
      check<norvax_wyt_msgs::msg::StringDataRequestPubSubType>(data, size);
      break;
    // Only selector 9 reaches here.
    default:
      check<norvax_wyt_msgs::msg::StringDataReplyPubSubType>(data, size);
      break;
  }
  return 0;
}
