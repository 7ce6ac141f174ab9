/*
 * Runs the peer program twice as separate processes, one reading and one writing a Bool on the
 * same topic, and passes when both exit with code 0. The suite repeats this for the values "true"
 * and "false", whose text also names each test.
 */
#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "middleware2/test_support.h"

namespace norvax::middleware2 {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

struct ExchangeCase {
  const char* value;
  friend std::ostream& operator<<(std::ostream& out, const ExchangeCase& c) {
    return out << c.value;
  }
};

class TwoProcessTest : public ::testing::TestWithParam<ExchangeCase> {};

// A writer process and a reader process exchange one Bool on domain 10.
TEST_P(TwoProcessTest, ReaderProcessReceivesTheWrittenSample) {
  const std::string value = GetParam().value;
  // The reader starts first, and its 20000 ms timeout argument is below the 30 seconds that each
  // Wait below allows.
  ChildProcess reader({NORVAX_DDS_PEER, "read", "--topic", "norvax_test/bool", "--expect", value,
                       "--timeout-ms", "20000"});
  ChildProcess writer({NORVAX_DDS_PEER, "write", "--topic", "norvax_test/bool", "--value", value});
  // Wait gives -1 for a process still running; the ChildProcess destructors then terminate
  // whichever is left.
  EXPECT_EQ(writer.Wait(30s), 0) << "the writer saw no reader or no acknowledgement";
  EXPECT_EQ(reader.Wait(30s), 0) << "the reader got no sample or the wrong value";
}

INSTANTIATE_TEST_SUITE_P(Values, TwoProcessTest,
                         ::testing::Values(ExchangeCase{"true"}, ExchangeCase{"false"}),
                         [](const auto& info) { return std::string(info.param.value); });

}  // namespace
}  // namespace norvax::middleware2
