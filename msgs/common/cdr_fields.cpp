#include "common/cdr_fields.h"
#include "common/utf8.h"

#include <limits>

#include <fastcdr/exceptions/BadParamException.h>
#include <fastcdr/exceptions/NotEnoughMemoryException.h>

namespace norvax::msgs {

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::exception::BadParamException;
using eprosima::fastcdr::exception::NotEnoughMemoryException;

namespace {

// Throws unless the buffer holds at least `bytes` more bytes; leaves the position unchanged.
void require_remaining(Cdr& cdr, std::size_t bytes) {
  Cdr::state before = cdr.getState();
  if (!cdr.jump(bytes)) {
    throw NotEnoughMemoryException(NotEnoughMemoryException::NOT_ENOUGH_MEMORY_MESSAGE_DEFAULT);
  }
  cdr.setState(before);
}

// The characters of a string whose length has been read.
void read_string_of_length(Cdr& cdr, std::uint32_t length, std::string& value) {
  if (length == 0) {
    value.clear();
    return;
  }
  require_remaining(cdr, length);
  // Read through Fast CDR rather than skipped over, so that it knows the next field needs
  // realigning.
  value.resize(length);
  cdr.deserializeArray(&value[0], length);
  // The length counts the terminating zero; a sender that left it out keeps all its bytes.
  if (value.back() == '\0') value.pop_back();
}

}  // namespace

void write_count(Cdr& cdr, std::size_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    throw BadParamException("sequence too long for a 32-bit count");
  }
  write_zero_padded(cdr, 4, [&] { cdr << static_cast<std::uint32_t>(count); });
}

// Written by hand rather than through the C string, so that embedded zero bytes survive.
void write_string(Cdr& cdr, const std::string& value) {
  if (value.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw BadParamException("string too long for a 32-bit length");
  }
  write_zero_padded(cdr, 4, [&] { cdr << static_cast<std::uint32_t>(value.size() + 1); });
  // Characters and the zero byte are single bytes: no gap before them.
  if (!value.empty()) cdr.serializeArray(value.data(), value.size());
  cdr << '\0';
}

bool read_bool(Cdr& cdr) {
  std::uint8_t byte = 0;
  cdr >> byte;
  if (byte > 1) throw BadParamException("boolean byte other than 0 or 1");
  return byte == 1;
}

std::uint32_t read_count(Cdr& cdr, std::size_t min_bytes_each) {
  std::uint32_t count = 0;
  cdr >> count;
  require_remaining(cdr, static_cast<std::size_t>(count) * min_bytes_each);
  return count;
}

void read_string(Cdr& cdr, std::string& value) {
  std::uint32_t length = 0;
  cdr >> length;
  read_string_of_length(cdr, length, value);
}

std::uint64_t read_string_cut(Cdr& cdr, std::string& value, std::size_t limit) {
  std::uint32_t length = 0;
  cdr >> length;
  if (length <= limit) {
    read_string_of_length(cdr, length, value);
    return 0;
  }
  require_remaining(cdr, length);
  value.resize(limit);
  if (limit > 0) cdr.deserializeArray(&value[0], limit);
  // The first byte left out, then the last byte: a zero there is the terminator, no text.
  char next = 0;
  cdr >> next;
  char last = next;
  const std::size_t rest = length - limit - 1;
  if (rest > 0) {
    if (rest > 1 && !cdr.jump(rest - 1)) {
      throw NotEnoughMemoryException(NotEnoughMemoryException::NOT_ENOUGH_MEMORY_MESSAGE_DEFAULT);
    }
    cdr >> last;
  }
  const std::uint64_t characters = length - (last == '\0' ? 1u : 0u);
  if (characters <= limit) return 0;
  // A piece of UTF-8 that the limit splits goes as a whole: a character, or an ill-formed
  // part that a reader takes for one U+FFFD. Either would take more than the limit then. A
  // piece that ends at the limit stays, also an ill-formed one: the reader's U+FFFD for it may
  // still fit. Pieces are at most 4 bytes long, and only a byte from 0xc0 up starts one that
  // may run on.
  const std::size_t size = value.size();
  for (std::size_t start = size; start > 0 && size - start < 3;) {
    --start;
    if ((static_cast<unsigned char>(value[start]) & 0xc0) != 0xc0) continue;
    const std::string piece = value.substr(start) + next;
    bool valid = false;
    if (Utf8PieceEnd(piece, 0, valid) == piece.size()) value.resize(start);
    break;
  }
  return characters - value.size();
}

}  // namespace norvax::msgs
