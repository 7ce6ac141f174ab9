#pragma once

// Conversions between the records' doubles and the wire's single-precision floats.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace norvax::qmo_client {

/// Joint arrays on the wire hold 7 values, so a robot has at most 7 joints.
inline constexpr std::size_t kMaxDoF = 7;

template <std::size_t N>
void Narrow(const std::array<double, N>& src, std::array<float, N>& dst) {
  for (std::size_t i = 0; i < N; ++i) {
    dst[i] = static_cast<float>(src[i]);
  }
}

template <std::size_t N>
std::array<float, N> Narrowed(const std::array<double, N>& src) {
  std::array<float, N> dst{};
  Narrow(src, dst);
  return dst;
}

template <std::size_t N>
void Widen(const std::array<float, N>& src, std::array<double, N>& dst) {
  for (std::size_t i = 0; i < N; ++i) {
    dst[i] = static_cast<double>(src[i]);
  }
}

inline std::vector<float> Narrow(const std::vector<double>& src) {
  return std::vector<float>(src.begin(), src.end());
}

/// dst takes the size and the values of src.
inline void Widen(const std::vector<float>& src, std::vector<double>& dst) {
  dst.assign(src.begin(), src.end());
}

/// Fills dst, keeping its size, from the first dst.size() floats of src.
template <std::size_t N>
void _StdArr2Vec(const std::array<float, N>& src, std::vector<double>& dst) {
  if (dst.size() > N) {
    throw std::invalid_argument("[_StdArr2Vec] dst size cannot exceed src size");
  }
  for (std::size_t i = 0; i < dst.size(); ++i) {
    dst[i] = static_cast<double>(src[i]);
  }
}

/// Copies a joint vector into a fixed command field; entries past the vector stay 0.
template <std::size_t N>
void SetVecCmd(const std::vector<double>& src, std::array<float, N>& dst) {
  dst.fill(0.0f);
  if (src.size() > N) {
    throw std::invalid_argument("[SetVecCmd] src size cannot exceed dst size");
  }
  for (std::size_t i = 0; i < src.size(); ++i) {
    dst[i] = static_cast<float>(src[i]);
  }
}

}  // namespace norvax::qmo_client
