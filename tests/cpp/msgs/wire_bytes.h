// Encoding and decoding through a type-support class, as Fast DDS does it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastdds/rtps/common/SerializedPayload.h>

namespace norvax::msgs::testing {

using Bytes = std::vector<std::uint8_t>;

// The whole payload, encapsulation header included.
template <class PubSubType>
Bytes encode(const typename PubSubType::type& message) {
  // The type support needs non-const pointers, so the message is const_cast only to be read. The
  // payload is reserved at the size the size provider reports, and the result is the whole
  // payload, 4-byte encapsulation header included.
  PubSubType type_support;
  eprosima::fastrtps::rtps::SerializedPayload_t payload(
      type_support.getSerializedSizeProvider(const_cast<typename PubSubType::type*>(&message))());
  // A failed serialize returns an empty vector. Any test that compares it against expected bytes
  // then fails instead of reading a partial payload.
  if (!type_support.serialize(const_cast<typename PubSubType::type*>(&message), &payload)) {
    return {};
  }
  // Only the length bytes actually written are copied, not the whole reserved capacity.
  return Bytes(payload.data, payload.data + payload.length);
}

// The same message written by a big-endian peer.
template <class Message>
Bytes encode_big_endian(const Message& message) {
  // The 4 extra bytes hold the encapsulation header that serialize_encapsulation writes before the
  // body. getCdrSerializedSize only sizes the buffer, and the trim after serializing sets the real
  // length.
  Bytes buffer(4 + Message::getCdrSerializedSize(message));
  eprosima::fastcdr::FastBuffer fast_buffer(reinterpret_cast<char*>(buffer.data()), buffer.size());
  eprosima::fastcdr::Cdr cdr(fast_buffer, eprosima::fastcdr::Cdr::BIG_ENDIANNESS,
                             eprosima::fastcdr::Cdr::DDS_CDR);
  // The header must be written before the body, so the receiver can learn the big-endian byte
  // order from it.
  cdr.serialize_encapsulation();
  message.serialize(cdr);
  // getSerializedDataLength counts from the buffer start, so the header stays in the result and
  // any unused reserve is dropped.
  buffer.resize(cdr.getSerializedDataLength());
  return buffer;
}

template <class PubSubType>
bool decode(const Bytes& bytes, typename PubSubType::type& message) {
  PubSubType type_support;
  // bytes must carry the 4-byte encapsulation header, as encode and encode_big_endian produce it.
  // The payload is reserved at exactly that size.
  eprosima::fastrtps::rtps::SerializedPayload_t payload(static_cast<std::uint32_t>(bytes.size()));
  // The copy is skipped for empty input, where the payload may have no buffer to copy into.
  if (!bytes.empty()) std::memcpy(payload.data, bytes.data(), bytes.size());
  // Construction only reserves capacity, and deserialize reads length bytes, so the length must be
  // set by hand.
  payload.length = static_cast<std::uint32_t>(bytes.size());
  return type_support.deserialize(&payload, &message);
}

// Drops the 4 encapsulation header bytes so that expected bodies can use offsets that start at 0.
// Input shorter than a header gives an empty vector.
inline Bytes body(const Bytes& payload) {
  return payload.size() < 4 ? Bytes{} : Bytes(payload.begin() + 4, payload.end());
}

// Least significant byte first, e.g. 1205 = 0x04B5 gives B5 04 00 00.
inline Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The float's IEEE bit pattern is copied out, not converted, e.g. 1.0f has bits 0x3F800000 and
// gives 00 00 80 3F.
inline Bytes float_le(float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return le32(bits);
}

// The parts are appended in list order, so expected payloads can be written field by field.
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes zeros(std::size_t n) {
  return Bytes(n, 0);
}

}  // namespace norvax::msgs::testing
