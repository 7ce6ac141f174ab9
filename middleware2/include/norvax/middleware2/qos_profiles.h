#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fastdds/dds/core/policy/QosPolicies.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

namespace norvax::middleware2::detail {

// The two endpoint profiles shared by writers and readers; QosT is DataWriterQos or
// DataReaderQos, which name these members alike.
template <typename QosT>
void ApplyReliableProfile(QosT& qos, int depth) {
  using namespace eprosima::fastdds::dds;
  const int32_t d = depth < 1 ? 1 : depth;
  // 10 x depth must not overflow for absurd depths; saturate instead.
  const int64_t max_samples =
      std::min<int64_t>(int64_t{10} * d, std::numeric_limits<int32_t>::max());
  qos.reliability().kind = RELIABLE_RELIABILITY_QOS;
  qos.durability().kind = VOLATILE_DURABILITY_QOS;
  qos.history().kind = KEEP_LAST_HISTORY_QOS;
  qos.history().depth = d;
  qos.resource_limits().max_samples = static_cast<int32_t>(max_samples);
  qos.resource_limits().max_samples_per_instance = d;
  qos.resource_limits().allocated_samples = d;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

// The reliable profile with each sample's payload allocated for it and freed once the sample
// is taken: the pool of the reliable profile grows to the largest sample ever received and
// keeps it, which a type whose samples may be of any size cannot afford.
template <typename QosT>
void ApplyReliableUnpooledProfile(QosT& qos, int depth) {
  ApplyReliableProfile(qos, depth);
  qos.endpoint().history_memory_policy = eprosima::fastrtps::rtps::DYNAMIC_RESERVE_MEMORY_MODE;
}

template <typename QosT>
void ApplyRealtimeProfile(QosT& qos) {
  using namespace eprosima::fastdds::dds;
  qos.reliability().kind = BEST_EFFORT_RELIABILITY_QOS;
  qos.reliability().max_blocking_time = eprosima::fastrtps::Duration_t(0, 50000);
  qos.durability().kind = VOLATILE_DURABILITY_QOS;
  qos.history().kind = KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  qos.resource_limits().max_samples = 10;
  qos.resource_limits().max_samples_per_instance = 1;
  qos.resource_limits().allocated_samples = 1;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().automatic();
  qos.data_sharing().off();
}

}  // namespace norvax::middleware2::detail
