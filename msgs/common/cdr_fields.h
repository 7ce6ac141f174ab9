// Field-by-field CDR encoding, decoding and size walks shared by every wire message.
//
// A message lists its fields once, in wire order, as a tuple of references (see message.h);
// the visitors below turn that list into the encoding, the decoding and the two size walks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fastcdr/Cdr.h>

namespace norvax::msgs {

template <class T>
class Message;

// Every message class derives from Message<itself>.
template <class T>
inline constexpr bool kIsMessage =
    std::is_base_of_v<Message<std::remove_const_t<T>>, std::remove_const_t<T>>;

// A string field whose bound enters only the maximum-size walk.
template <class S, std::size_t Bound>
struct BoundedString {
  S& value;
  friend bool operator==(const BoundedString& a, const BoundedString& b) {
    return a.value == b.value;
  }
};

template <std::size_t Bound, class S>
BoundedString<S, Bound> bounded(S& value) {
  return {value};
}

// A bounded string field of which decoding keeps at most Limit characters and counts the
// characters it left out in `cut`; encoding writes the value as it stands.
template <class S, class N, std::size_t Bound, std::size_t Limit>
struct CutString {
  S& value;
  N& cut;
  friend bool operator==(const CutString& a, const CutString& b) {
    return a.value == b.value && a.cut == b.cut;
  }
};

template <std::size_t Bound, std::size_t Limit, class S, class N>
CutString<S, N, Bound, Limit> cut_to(S& value, N& cut) {
  return {value, cut};
}

// Keeps references for member fields and values for wrappers such as bounded().
template <class... F>
std::tuple<F...> fields_of(F&&... fields) {
  return std::tuple<F...>(std::forward<F>(fields)...);
}

template <class Tuple, class Visitor>
void for_each_field(Tuple&& fields, Visitor& visit) {
  std::apply([&visit](auto&&... field) { (visit(field), ...); }, std::forward<Tuple>(fields));
}

// Rule for unbounded containers in the maximum-size walk.
constexpr std::size_t kMaxSequenceLength = 100;
constexpr std::size_t kMaxStringLength = 255;

constexpr std::size_t align_to(std::size_t position, std::size_t size) {
  return position + ((size - position % size) & (size - 1));
}

// Fast CDR steps over the alignment gap before a value without writing it, so the gap would
// keep whatever the buffer held before (an earlier sample's bytes in a reused payload). Every
// write goes through here: `write` stores `size` bytes, and the gap it stepped over is zeroed.
template <class Write>
void write_zero_padded(eprosima::fastcdr::Cdr& cdr, std::size_t size, Write&& write) {
  char* const start = cdr.getCurrentPosition();
  std::forward<Write>(write)();
  const auto written = static_cast<std::size_t>(cdr.getCurrentPosition() - start);
  if (written > size) std::memset(start, 0, written - size);
}

// Low-level helpers that need care on hostile input; defined in cdr_fields.cpp.
void write_count(eprosima::fastcdr::Cdr& cdr, std::size_t count);
void write_string(eprosima::fastcdr::Cdr& cdr, const std::string& value);
bool read_bool(eprosima::fastcdr::Cdr& cdr);
// Reads a sequence count and makes sure the buffer still holds min_bytes_each per element,
// so a forged count cannot make us allocate more than the payload could carry.
std::uint32_t read_count(eprosima::fastcdr::Cdr& cdr, std::size_t min_bytes_each);
void read_string(eprosima::fastcdr::Cdr& cdr, std::string& value);
// Keeps at most `limit` characters of the string, ending on a whole UTF-8 character, and
// steps over the rest without storing it; returns how many characters were left out.
std::uint64_t read_string_cut(eprosima::fastcdr::Cdr& cdr, std::string& value, std::size_t limit);

class FieldWriter {
 public:
  explicit FieldWriter(eprosima::fastcdr::Cdr& cdr) : cdr_(cdr) {}

  template <class P>
  std::enable_if_t<std::is_arithmetic_v<P>> operator()(const P& value) {
    write_zero_padded(cdr_, sizeof(P), [&] { cdr_ << value; });
  }
  template <class P, std::size_t N>
  void operator()(const std::array<P, N>& values) {
    write_zero_padded(cdr_, sizeof(P) * N, [&] { cdr_.serializeArray(values.data(), N); });
  }
  template <class P>
  std::enable_if_t<std::is_arithmetic_v<P>> operator()(const std::vector<P>& values) {
    write_count(cdr_, values.size());
    if (!values.empty()) {
      write_zero_padded(cdr_, sizeof(P) * values.size(),
                        [&] { cdr_.serializeArray(values.data(), values.size()); });
    }
  }
  void operator()(const std::string& value) { write_string(cdr_, value); }
  void operator()(const std::vector<std::string>& values) {
    write_count(cdr_, values.size());
    for (const auto& value : values) write_string(cdr_, value);
  }
  template <class S, std::size_t B>
  void operator()(const BoundedString<S, B>& field) {
    write_string(cdr_, field.value);
  }
  template <class S, class N, std::size_t B, std::size_t L>
  void operator()(const CutString<S, N, B, L>& field) {
    write_string(cdr_, field.value);
  }
  template <class M>
  std::enable_if_t<kIsMessage<M>> operator()(const M& message) {
    message.serialize(cdr_);
  }

 private:
  eprosima::fastcdr::Cdr& cdr_;
};

class FieldReader {
 public:
  explicit FieldReader(eprosima::fastcdr::Cdr& cdr) : cdr_(cdr) {}

  void operator()(bool& value) { value = read_bool(cdr_); }
  template <class P>
  std::enable_if_t<std::is_arithmetic_v<P> && !std::is_same_v<P, bool>> operator()(P& value) {
    cdr_ >> value;
  }
  template <std::size_t N>
  void operator()(std::array<bool, N>& values) {
    for (auto& value : values) value = read_bool(cdr_);
  }
  template <class P, std::size_t N>
  std::enable_if_t<!std::is_same_v<P, bool>> operator()(std::array<P, N>& values) {
    cdr_.deserializeArray(values.data(), N);
  }
  template <class P>
  std::enable_if_t<std::is_arithmetic_v<P> && !std::is_same_v<P, bool>> operator()(
      std::vector<P>& values) {
    const std::uint32_t count = read_count(cdr_, sizeof(P));
    values.resize(count);
    if (count > 0) cdr_.deserializeArray(values.data(), count);
  }
  void operator()(std::string& value) { read_string(cdr_, value); }
  void operator()(std::vector<std::string>& values) {
    // Each string takes at least its 4-byte length.
    values.resize(read_count(cdr_, 4));
    for (auto& value : values) read_string(cdr_, value);
  }
  template <class S, std::size_t B>
  void operator()(BoundedString<S, B>& field) {
    read_string(cdr_, field.value);
  }
  template <class S, class N, std::size_t B, std::size_t L>
  void operator()(CutString<S, N, B, L>& field) {
    field.cut = static_cast<N>(read_string_cut(cdr_, field.value, L));
  }
  template <class M>
  std::enable_if_t<kIsMessage<M>> operator()(M& message) {
    message.deserialize(cdr_);
  }

 private:
  eprosima::fastcdr::Cdr& cdr_;
};

// Walks the encoding without writing it: either the actual size of a value or, with
// kMaximum, the largest encoding the type can have.
class SizeWalk {
 public:
  enum Mode { kActual, kMaximum };

  SizeWalk(std::size_t start, Mode mode) : start_(start), position_(start), mode_(mode) {}

  std::size_t added() const { return position_ - start_; }

  template <class P>
  std::enable_if_t<std::is_arithmetic_v<P>> operator()(const P&) {
    add(sizeof(P), 1);
  }
  template <class P, std::size_t N>
  void operator()(const std::array<P, N>&) {
    add(sizeof(P), N);
  }
  template <class P>
  std::enable_if_t<std::is_arithmetic_v<P>> operator()(const std::vector<P>& values) {
    add(4, 1);
    add(sizeof(P), mode_ == kMaximum ? kMaxSequenceLength : values.size());
  }
  void operator()(const std::string& value) { add_string(value.size(), kMaxStringLength); }
  void operator()(const std::vector<std::string>& values) {
    add(4, 1);
    if (mode_ == kMaximum) {
      for (std::size_t i = 0; i < kMaxSequenceLength; ++i) add_string(0, kMaxStringLength);
    } else {
      for (const auto& value : values) add_string(value.size(), kMaxStringLength);
    }
  }
  template <class S, std::size_t B>
  void operator()(const BoundedString<S, B>& field) {
    add_string(field.value.size(), B);
  }
  template <class S, class N, std::size_t B, std::size_t L>
  void operator()(const CutString<S, N, B, L>& field) {
    add_string(field.value.size(), B);
  }
  template <class M>
  std::enable_if_t<kIsMessage<M>> operator()(const M& message) {
    position_ += mode_ == kMaximum ? M::getMaxCdrSerializedSize(position_)
                                   : M::getCdrSerializedSize(message, position_);
  }

 private:
  void add(std::size_t size, std::size_t count) {
    if (count > 0) position_ = align_to(position_, size) + size * count;
  }
  void add_string(std::size_t length, std::size_t max_length) {
    add(4, 1);
    position_ += (mode_ == kMaximum ? max_length : length) + 1;
  }

  std::size_t start_;
  std::size_t position_;
  Mode mode_;
};

}  // namespace norvax::msgs
