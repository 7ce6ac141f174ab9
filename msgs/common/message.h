// Base of every wire message: equality, size functions, encoding and the key stubs,
// all derived from the field list that the message class declares as
//
//   template <class Self>
//   static auto fields(Self& m) { return norvax::msgs::fields_of(m.a_, m.b_, ...); }
//
// (private, with Message<T> as friend), in wire order.
#pragma once

#include <cstddef>
#include <utility>

#include <fastcdr/Cdr.h>

#include "common/cdr_fields.h"

// Accessors of a primitive field `name_`: value setter, value getter, mutable reference.
#define NORVAX_MSGS_VALUE_FIELD(name, ...) \
  void name(__VA_ARGS__ value) {           \
    name##_ = value;                       \
  }                                        \
  __VA_ARGS__ name() const {               \
    return name##_;                        \
  }                                        \
  __VA_ARGS__& name() {                    \
    return name##_;                        \
  }

// Accessors of an array, sequence, string or nested field `name_`.
#define NORVAX_MSGS_OBJECT_FIELD(name, ...) \
  void name(const __VA_ARGS__& value) {     \
    name##_ = value;                        \
  }                                         \
  void name(__VA_ARGS__&& value) {          \
    name##_ = std::move(value);             \
  }                                         \
  const __VA_ARGS__& name() const {         \
    return name##_;                         \
  }                                         \
  __VA_ARGS__& name() {                     \
    return name##_;                         \
  }

namespace norvax::msgs {

template <class T>
class Message {
 public:
  static std::size_t getMaxCdrSerializedSize(std::size_t current_alignment = 0) {
    const T sample{};
    SizeWalk walk(current_alignment, SizeWalk::kMaximum);
    for_each_field(T::fields(sample), walk);
    return walk.added();
  }

  static std::size_t getCdrSerializedSize(const T& data, std::size_t current_alignment = 0) {
    SizeWalk walk(current_alignment, SizeWalk::kActual);
    for_each_field(T::fields(data), walk);
    return walk.added();
  }

  void serialize(eprosima::fastcdr::Cdr& cdr) const {
    FieldWriter writer(cdr);
    for_each_field(T::fields(self()), writer);
  }

  void deserialize(eprosima::fastcdr::Cdr& cdr) {
    FieldReader reader(cdr);
    for_each_field(T::fields(self()), reader);
  }

  // No message type has a key.
  static std::size_t getKeyMaxCdrSerializedSize(std::size_t current_alignment = 0) {
    static_cast<void>(current_alignment);
    return 0;
  }
  static bool isKeyDefined() { return false; }
  void serializeKey(eprosima::fastcdr::Cdr& cdr) const { static_cast<void>(cdr); }

  friend bool operator==(const T& a, const T& b) { return Message::equal(a, b); }
  friend bool operator!=(const T& a, const T& b) { return !Message::equal(a, b); }

 private:
  static bool equal(const T& a, const T& b) { return T::fields(a) == T::fields(b); }
  const T& self() const { return static_cast<const T&>(*this); }
  T& self() { return static_cast<T&>(*this); }
};

}  // namespace norvax::msgs
