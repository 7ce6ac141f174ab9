// Encoding and decoding cost of the messages that travel at the controller's rate.
#include <benchmark/benchmark.h>

#include <fastdds/rtps/common/SerializedPayload.h>

#include <norvax_wyt_msgs/msg/float_data.h>
#include <qmo_msgs/msg/motion_commands.h>
#include <qmo_msgs/msg/rpc_request.h>
#include <qmo_msgs/msg/server_states.h>

namespace {

using eprosima::fastrtps::rtps::SerializedPayload_t;

// Times serialize on a default-constructed message of each type. The payload is sized once from
// the type's size provider, outside the timed loop.
template <class PubSubType>
void BM_Serialize(benchmark::State& state) {
  PubSubType type_support;
  typename PubSubType::type message;
  SerializedPayload_t payload(type_support.getSerializedSizeProvider(&message)());
  for (auto _ : state) {
    // Clears the length so each timed pass starts from an empty payload, and the length left after
    // the loop is that of one message.
    payload.length = 0;
    benchmark::DoNotOptimize(type_support.serialize(&message, &payload));
  }
  // The bytes per iteration are the length left by the last serialize, so the reported throughput
  // counts one encoded message per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * payload.length);
}

template <class PubSubType>
void BM_Deserialize(benchmark::State& state) {
  PubSubType type_support;
  typename PubSubType::type message;
  SerializedPayload_t payload(type_support.getSerializedSizeProvider(&message)());
  // The message is encoded once before timing, so the loop measures decoding alone.
  type_support.serialize(&message, &payload);
  for (auto _ : state) {
    // Rewinds the read position so every pass decodes from the start of the same encoded bytes.
    payload.pos = 0;
    benchmark::DoNotOptimize(type_support.deserialize(&payload, &message));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * payload.length);
}

// Both templates measure the same four message types, so encoding and decoding of each can be
// compared.
BENCHMARK_TEMPLATE(BM_Serialize, qmo_msgs::msg::MotionCommandsPubSubType);
BENCHMARK_TEMPLATE(BM_Serialize, qmo_msgs::msg::ServerStatesPubSubType);
BENCHMARK_TEMPLATE(BM_Serialize, norvax_wyt_msgs::msg::FloatDataPubSubType);
BENCHMARK_TEMPLATE(BM_Serialize, qmo_msgs::msg::RPCRequestPubSubType);
BENCHMARK_TEMPLATE(BM_Deserialize, qmo_msgs::msg::MotionCommandsPubSubType);
BENCHMARK_TEMPLATE(BM_Deserialize, qmo_msgs::msg::ServerStatesPubSubType);
BENCHMARK_TEMPLATE(BM_Deserialize, norvax_wyt_msgs::msg::FloatDataPubSubType);
BENCHMARK_TEMPLATE(BM_Deserialize, qmo_msgs::msg::RPCRequestPubSubType);

}  // namespace
