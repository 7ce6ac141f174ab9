/*
 * Checks the general state category and _MakeTczState. The category names each severity code
 * exactly and is one shared object even when first reached from several threads. States built from
 * a code carry that code and a pointer to the category. Codes rise with severity, so 299999 splits
 * warnings from faults.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "norvax/base/state.h"

namespace {

// Pins the enum's storage to 32-bit signed, the type TczState::code is compared against.
static_assert(std::is_same_v<std::underlying_type_t<TczGeneralState>, std::int32_t>);

struct MessageCase {
  int code;
  const char* text;
};

TEST(TczGeneralStateCategory, NamesEveryCode) {
  // Only the four exact codes have names. Neighbours such as 100001, the gap 250000, zero,
  // negatives and the int extremes all read "(unrecognized)".
  const MessageCase cases[] = {
      {100000, "OK"},
      {200000, "Warning"},
      {300000, "Fault"},
      {400000, "Critical fault"},
      {0, "(unrecognized)"},
      {250000, "(unrecognized)"},
      {-100000, "(unrecognized)"},
      {100001, "(unrecognized)"},
      {500000, "(unrecognized)"},
      {INT_MAX, "(unrecognized)"},
      {INT_MIN, "(unrecognized)"},
  };
  const TczStateCategory& category = TczGeneralStateCategory();
  EXPECT_EQ(std::string(category.name()), "General");
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(category.message(c.code)), c.text) << c.code;
  }
}

TEST(TczGeneralStateCategory, OneInstanceAcrossThreads) {
  const TczStateCategory* first = &TczGeneralStateCategory();
  std::vector<const TczStateCategory*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot, and all threads are joined before the pointers are
    // read, so the vector needs no lock.
    threads.emplace_back([&seen, i] { seen[i] = &TczGeneralStateCategory(); });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (const auto* p : seen) {
    EXPECT_EQ(p, first);
  }
}

TEST(MakeTczState, CarriesCodeAndGeneralCategory) {
  const TczGeneralState codes[] = {OK, WARNING, FAULT, CRITICAL_FAULT};
  for (const auto code : codes) {
    const TczState a = _MakeTczState(code);
    const TczState b = _MakeTczState(code);
    EXPECT_EQ(a.code, static_cast<std::int32_t>(code));
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.category, &TczGeneralStateCategory());
    EXPECT_EQ(a.category, b.category);
  }
}

TEST(MakeTczState, SuccessAndSeverityTests) {
  const TczState ok = _MakeTczState(OK);
  const TczState warning = _MakeTczState(WARNING);
  const TczState fault = _MakeTczState(FAULT);
  EXPECT_EQ(fault.code, 300000);
  EXPECT_EQ(ok.code, OK);
  EXPECT_NE(fault.code, OK);
  EXPECT_GT(fault.code, 299999);
  EXPECT_GT(_MakeTczState(CRITICAL_FAULT).code, 299999);
  EXPECT_LE(warning.code, 299999);
  EXPECT_EQ(std::string(fault.category->message(fault.code)), "Fault");
}

}  // namespace
