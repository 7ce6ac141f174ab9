// Type support shared by every topic type: Fast DDS sees one TopicDataType per message,
// all of them this template with the registered name and the sample kind filled in.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <utility>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/NotEnoughMemoryException.h>
#include <fastdds/rtps/common/InstanceHandle.h>
#include <fastdds/rtps/common/SerializedPayload.h>
#include <fastdds/dds/topic/TopicDataType.hpp>

namespace norvax::msgs {

// What Fast DDS may assume about a sample's memory.
enum class SampleKind {
  kPlain,      // fixed size, no heap: bounded, plain, constructed in place
  kBounded,    // bounded size but owns heap memory
  kUnbounded,  // sequences or unbounded strings
};

// Payload size for a maximum encoding: rounded up to 4, plus the encapsulation header.
constexpr std::uint32_t type_size_for(std::size_t max_serialized_size) {
  return static_cast<std::uint32_t>((max_serialized_size + 3) / 4 * 4 + 4);
}

template <class T, SampleKind Kind>
class PubSubTypeBase : public eprosima::fastdds::dds::TopicDataType {
 public:
  typedef T type;

  explicit PubSubTypeBase(const char* registered_name) {
    setName(registered_name);
    m_typeSize = type_size_for(T::getMaxCdrSerializedSize());
    m_isGetKeyDefined = T::isKeyDefined();
  }

  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override {
    using eprosima::fastcdr::Cdr;
    // May run on a Fast DDS thread (asynchronous writers): nothing escapes.
    try {
      eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char*>(payload->data),
                                           payload->max_size);
      Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
      payload->encapsulation = cdr.endianness() == Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
      cdr.serialize_encapsulation();
      static_cast<const T*>(data)->serialize(cdr);
      payload->length = static_cast<std::uint32_t>(cdr.getSerializedDataLength());
      return true;
    } catch (...) {
      return false;
    }
  }

  // Decodes into a scratch value first, so a malformed payload leaves `data` untouched.
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override {
    using eprosima::fastcdr::Cdr;
    try {
      // Only plain CDR is spoken: identifier 0x0000 (big-endian) or 0x0001 (little-endian).
      if (payload->data == nullptr || payload->length < 4 || payload->data[0] != 0 ||
          payload->data[1] > 1) {
        return false;
      }
      eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char*>(payload->data), payload->length);
      Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
      cdr.read_encapsulation();
      payload->encapsulation = cdr.endianness() == Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
      T decoded;
      decoded.deserialize(cdr);
      *static_cast<T*>(data) = std::move(decoded);
      return true;
    } catch (...) {
      return false;
    }
  }

  std::function<std::uint32_t()> getSerializedSizeProvider(void* data) override {
    return [data]() -> std::uint32_t {
      return static_cast<std::uint32_t>(T::getCdrSerializedSize(*static_cast<const T*>(data))) + 4u;
    };
  }

  void* createData() override { return new T(); }

  void deleteData(void* data) override { delete static_cast<T*>(data); }

  bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle,
              bool force_md5 = false) override {
    static_cast<void>(data);
    static_cast<void>(handle);
    static_cast<void>(force_md5);
    return false;
  }

  bool is_bounded() const override { return Kind != SampleKind::kUnbounded; }

  bool is_plain() const override { return Kind == SampleKind::kPlain; }

  bool construct_sample(void* memory) const override {
    if (Kind != SampleKind::kPlain) return false;
    new (memory) T();
    return true;
  }
};

}  // namespace norvax::msgs
