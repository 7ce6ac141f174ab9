#pragma once

#include <cstdint>

/// General state codes; they grow with severity in steps of 100000.
enum TczGeneralState : std::int32_t {
  OK = 100000,
  WARNING = 200000,
  FAULT = 300000,
  CRITICAL_FAULT = 400000,
};

/// Names a family of state codes, like std::error_category for error codes.
class TczStateCategory {
 public:
  virtual ~TczStateCategory() = default;
  /// Static text naming the category.
  virtual const char* name() const = 0;
  /// Static text naming the code.
  virtual const char* message(int code) const = 0;

 protected:
  constexpr TczStateCategory() = default;
  TczStateCategory(const TczStateCategory&) = default;
  TczStateCategory& operator=(const TczStateCategory&) = default;
};

/// Outcome of an internal operation: a code and the category that names it.
struct TczState {
  std::int32_t code;
  const TczStateCategory* category;
};

/// The one category of the general codes, named "General".
const TczStateCategory& TczGeneralStateCategory();

/// Makes a state value of the general category.
TczState _MakeTczState(TczGeneralState code);
