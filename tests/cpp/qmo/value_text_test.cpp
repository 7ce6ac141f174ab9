/*
 * Tests the text form of VariableValue used with the robot. ValueToString writes values,
 * StringToVariant reads them with type inference, and ValuesToCoord turns numbers and names into
 * coordinates. AssignmentText and ReadAssignmentLines handle name/value maps, and the Require…
 * checks refuse texts that would not read back. Each parameterized suite pairs a case struct with
 * an operator<< so gtest prints and names cases by their name field. A small local parser re-reads
 * built command texts. With it, a table and 40000 random cases confirm that everything
 * RequireCommandReadsBack lets through splits back into the same entries.
 */
#include <cmath>
#include <limits>
#include <locale>
#include <map>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client_support.h"
#include "operation.h"
#include "record_equality.h"
#include "value_text.h"

namespace norvax::qmo_client {
namespace {

using qmo::Coord;
using qmo::JPos;
using qmo::VariableMap;
using qmo::VariableValue;
using testing::ThrownText;
using testing::ThrownTextOf;

// Nonzero references, so each element is visible in the written text.
const std::array<double, 7> kRefQ = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
const std::array<double, 6> kRefQE = {1, 2, 3, 4, 5, 6};

// The defaults value-initialize the arrays to all zeros. An all-zero reference is omitted when
// written, as CoordWithoutReferences shows.
Coord MakeCoord(const std::array<double, 7>& ref_q = {},
                const std::array<double, 6>& ref_q_e = {}) {
  return Coord({0.5, 0, 0.3}, {180, 0, 180}, {"WORLD", "WORLD_ORIGIN"}, ref_q, ref_q_e);
}

// Three position and three orientation numbers plus two frame names make 8 elements. ref_q adds 7
// (15) and ref_q_e adds 6 more (21).
const std::string kCoord8 = "0.5 0 0.3 180 0 180 WORLD WORLD_ORIGIN";
const std::string kCoord15 = kCoord8 + " 0.1 0.2 0.3 0.4 0.5 0.6 0.7";
const std::string kCoord21 = kCoord15 + " 1 2 3 4 5 6";

struct WriteCase {
  std::string name;
  VariableValue value;
  std::string text;
};

// Lets gtest print a failing case by its name instead of its bytes.
std::ostream& operator<<(std::ostream& os, const WriteCase& c) {
  return os << c.name;
}

class ValueTextWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ValueTextWriteTest, WritesTheValueText) {
  EXPECT_EQ(ValueToString(GetParam().value), GetParam().text);
}

// Numbers print with six significant digits as in %g: 0.1234567 gives "0.123457", 1234567 gives
// "1.23457e+06" and 0.00001 gives "1e-05". A JPos always writes 13 numbers, padding the second
// array with zeros. JPos lists join with a space and Coord lists with " : ". -0.0 counts as zero
// but NaN counts as a value, so it forces the 15-element form.
INSTANTIATE_TEST_SUITE_P(
    Alternatives, ValueTextWriteTest,
    ::testing::Values(
        WriteCase{"NegativeInt", -3, "-3"}, WriteCase{"WholeDouble", 1.0, "1"},
        WriteCase{"HalfDouble", 0.5, "0.5"},
        WriteCase{"SixSignificantDigits", 0.1234567, "0.123457"},
        WriteCase{"SmallDouble", 0.00001, "1e-05"},
        WriteCase{"LargeDouble", 1234567.0, "1.23457e+06"},
        WriteCase{"TextUnchanged", std::string("a b, c = d"), "a b, c = d"},
        WriteCase{"JPosThirteenNumbers", JPos({0.1234567, 1, 2, 3, 4, 5, 6}, {0.5}),
                  "0.123457 1 2 3 4 5 6 0.5 0 0 0 0 0"},
        WriteCase{"CoordWithoutReferences", MakeCoord(), kCoord8},
        WriteCase{"CoordWithRefQ", MakeCoord(kRefQ), kCoord15},
        WriteCase{"CoordWithRefQAndRefQE", MakeCoord(kRefQ, kRefQE), kCoord21},
        WriteCase{"CoordNegativeZeroIsZero", MakeCoord({-0.0}, {-0.0}), kCoord8},
        WriteCase{"CoordNaNIsAValue", MakeCoord({std::nan("")}), kCoord8 + " nan 0 0 0 0 0 0"},
        WriteCase{"EmptyIntVector", std::vector<int>{}, ""},
        WriteCase{"IntVector", std::vector<int>{1, -2, 3}, "1 -2 3"},
        WriteCase{"EmptyDoubleVector", std::vector<double>{}, ""},
        WriteCase{"DoubleVector", std::vector<double>{1.0, 0.1234567}, "1 0.123457"},
        WriteCase{"TextVector", std::vector<std::string>{"a", "b"}, "a b"},
        WriteCase{"JPosVectorJoinedBySpace", std::vector<JPos>{JPos({1}), JPos({2})},
                  "1 0 0 0 0 0 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0 0 0 0 0 0"},
        WriteCase{"CoordVectorJoinedByColon", std::vector<Coord>{MakeCoord(), MakeCoord(kRefQ)},
                  kCoord8 + " : " + kCoord15},
        WriteCase{"EmptyCoordVector", std::vector<Coord>{}, ""}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// A zero ref_q with a nonzero ref_q_e is refused, whether alone or inside a Coord list.
TEST(ValueTextWrite, CoordWithRefQEButNoRefQIsRefused) {
  for (const VariableValue& value :
       {VariableValue(MakeCoord({}, kRefQE)),
        VariableValue(std::vector<Coord>{MakeCoord(), MakeCoord({}, kRefQE)})}) {
    EXPECT_EQ(ThrownText<std::invalid_argument>([&] { ValueToString(value); }),
              "[norvax::qmo::Coord] Struct member [ref_q] cannot be empty if [ref_q_e] has "
              "values");
  }
}

// Entries are written "name = value" and joined by ", ".
TEST(ValueTextWrite, AssignmentTextIsInByteOrderOfTheNames) {
  // Upper case sorts before lower case.
  const VariableMap values = {{"b", 2.5}, {"a", 1}, {"B", std::string("x")}};
  // "B" (0x42) sorts before "a" (0x61).
  EXPECT_EQ(AssignmentText(values), "B = x, a = 1, b = 2.5");
  EXPECT_EQ(AssignmentText({}), "");
}

struct ReadCase {
  std::string name;
  std::string text;
  VariableValue value;
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
  return os << c.name;
}

class ValueTextReadTest : public ::testing::TestWithParam<ReadCase> {};

// Comparing index() first makes sure the inferred alternative matches, not just a value that would
// compare equal across types.
TEST_P(ValueTextReadTest, ReadsTheAlternative) {
  const VariableValue value = StringToVariant(GetParam().text);
  EXPECT_EQ(value.index(), GetParam().value.index());
  EXPECT_TRUE(value == GetParam().value);
}

// Tokens split on any whitespace. All-integer tokens give int, and any fraction, exponent or plus
// sign gives double, so "+4" reads as 4.0. A token that is not wholly numeric makes text: "1.5x"
// and "+" alone stay strings. An empty or blank text gives an empty text vector. A multiple of 21
// elements gives Coords, one for 21 and a vector for 42. A single token gives a scalar.
INSTANTIATE_TEST_SUITE_P(
    Alternatives, ValueTextReadTest,
    ::testing::Values(ReadCase{"Int", "5", 5}, ReadCase{"LeadingSpace", " 5", 5},
                      ReadCase{"LeadingZeros", "007", 7}, ReadCase{"NegativeInt", "-12", -12},
                      ReadCase{"Double", "5.0", 5.0}, ReadCase{"Exponent", "3e2", 300.0},
                      ReadCase{"PlusSign", "+4", 4.0},
                      ReadCase{"IntVector", "1 2 3", std::vector<int>{1, 2, 3}},
                      ReadCase{"AnyWhitespace", "\t1\n 2  ", std::vector<int>{1, 2}},
                      ReadCase{"MixedNumbers", "1 2.5", std::vector<double>{1.0, 2.5}},
                      ReadCase{"DoubleVector", "0.5 -1.5", std::vector<double>{0.5, -1.5}},
                      ReadCase{"Text", "abc", std::string("abc")},
                      ReadCase{"NumberWithTail", "1.5x", std::string("1.5x")},
                      ReadCase{"SignAlone", "+", std::string("+")},
                      ReadCase{"TextVector", "a b", std::vector<std::string>{"a", "b"}},
                      ReadCase{"Empty", "", std::vector<std::string>{}},
                      ReadCase{"OnlySpaces", "   ", std::vector<std::string>{}},
                      ReadCase{"OneCoord", kCoord21, MakeCoord(kRefQ, kRefQE)},
                      ReadCase{"OneCoordWithIntegers", "1 2 3 4 5 6 A B 0 0 0 0 0 0 0 0 0 0 0 0 0",
                               Coord({1, 2, 3}, {4, 5, 6}, {"A", "B"})},
                      ReadCase{
                          "TwoCoords", kCoord21 + " " + kCoord21,
                          std::vector<Coord>{MakeCoord(kRefQ, kRefQE), MakeCoord(kRefQ, kRefQE)}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// The exception type is kept as a type_index so rows of different exception types fit one table.
struct MalformedCase {
  std::string name;
  std::string text;
  std::type_index type;
  std::string what;
};

std::ostream& operator<<(std::ostream& os, const MalformedCase& c) {
  return os << c.name;
}

class MalformedValueTextTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedValueTextTest, ThrowsTheConversionError) {
  EXPECT_EQ(ThrownTextOf(GetParam().type, [] { StringToVariant(GetParam().text); }),
            GetParam().what);
}

const std::string kNotAMultiple =
    "[norvax::qmo::Robot::ValuesToCoord] Number of elements is not a mutiple of "
    "kElementsPerCoord";
// The integer conversion's own text.
const std::string kStoi = "stoi";

// Builds the ValuesToCoord message for an element of the wrong kind at a zero-based position.
std::string NotA(const std::string& what, int position) {
  return "[norvax::qmo::Robot::ValuesToCoord] Element at position [" + std::to_string(position) +
         "] is not a " + what;
}

// "-" looks like a number but fails std::stoi, and 99999999999 exceeds a 32-bit int. 20, 8 and 15
// elements are not multiples of 21, and neither are the 43 tokens of two Coords joined by " : ".
// In SecondCoordMalformed the second Coord starts at 21 and its names belong at 27 and 28.
// Position 27 holds "7", so 27 is reported rather than the "X" at 41.
INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedValueTextTest,
    ::testing::Values(
        MalformedCase{"MinusAlone", "-", typeid(std::invalid_argument), kStoi},
        MalformedCase{"MinusAloneAmongNumbers", "1 - 2", typeid(std::invalid_argument), kStoi},
        MalformedCase{"IntegerBeyond32Bits", "99999999999", typeid(std::out_of_range), kStoi},
        MalformedCase{"TwentyElements", "1 2 3 4 5 6 A 0 0 0 0 0 0 0 0 0 0 0 0 0",
                      typeid(std::logic_error), kNotAMultiple},
        // The shorter forms the client writes are not read back.
        MalformedCase{"EightElementCoord", kCoord8, typeid(std::logic_error), kNotAMultiple},
        MalformedCase{"FifteenElementCoord", kCoord15, typeid(std::logic_error), kNotAMultiple},
        MalformedCase{"CoordsJoinedByColon", kCoord21 + " : " + kCoord21, typeid(std::logic_error),
                      kNotAMultiple},
        MalformedCase{"NamesInFront", "A B 1 2 3 4 5 6 0 0 0 0 0 0 0 0 0 0 0 0 0",
                      typeid(std::out_of_range), NotA("number", 0)},
        MalformedCase{"NumberWhereANameBelongs", "1 2 3 4 5 6 7 B 0 0 0 0 0 0 0 0 0 0 0 0 0",
                      typeid(std::out_of_range), NotA("name", 6)},
        MalformedCase{"SecondCoordMalformed",
                      kCoord21 + " 1 2 3 4 5 6 7 8 9 0 0 0 0 0 0 0 0 0 0 0 X",
                      typeid(std::out_of_range), NotA("name", 27)}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// Index 0 given once as an integer and once as a double counts as a duplicate. All-empty inputs
// give an empty result.
TEST(ValuesToCoord, PositionGivenTwiceIsRefused) {
  EXPECT_EQ(ThrownText<std::logic_error>([] {
              ValuesToCoord({{0, 1}}, {{0, 1.0}}, {});
            }),
            "[norvax::qmo::Robot::ValuesToCoord] Duplicate index keys exist");
  EXPECT_TRUE(ValuesToCoord({}, {}, {}).empty());
}

struct RoundTripCase {
  std::string name;
  VariableValue written;
  VariableValue read;
};

std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) {
  return os << c.name;
}

class ValueTextRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Writing then reading shows what the text form loses. A whole double becomes int, a one-element
// vector becomes a scalar, numeric text becomes int, a JPos becomes 13 plain numbers and an empty
// int vector becomes an empty text vector. Only a full 21-element Coord survives unchanged.
TEST_P(ValueTextRoundTripTest, ComesBackAsTheTextReads) {
  const VariableValue read = StringToVariant(ValueToString(GetParam().written));
  EXPECT_EQ(read.index(), GetParam().read.index());
  EXPECT_TRUE(read == GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Alternatives, ValueTextRoundTripTest,
    ::testing::Values(RoundTripCase{"IntStaysInt", 42, 42},
                      RoundTripCase{"WholeDoubleBecomesInt", 1.0, 1},
                      RoundTripCase{"DoubleStaysDouble", 2.5, 2.5},
                      RoundTripCase{"RoundedToSixDigits", 0.1234567, 0.123457},
                      RoundTripCase{"OneElementVectorBecomesScalar", std::vector<int>{7}, 7},
                      RoundTripCase{"NumericTextBecomesInt", std::string("12"), 12},
                      RoundTripCase{"TextWithSpaceBecomesVector", std::string("a b"),
                                    std::vector<std::string>{"a", "b"}},
                      RoundTripCase{"JPosBecomesNumbers", JPos({0.5, 1, 2, 3, 4, 5, 6}),
                                    std::vector<double>{0.5, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}},
                      RoundTripCase{"WholeJPosBecomesInts", JPos({1, 2, 3, 4, 5, 6, 7}),
                                    std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0}},
                      RoundTripCase{"FullCoordStaysCoord", MakeCoord(kRefQ, kRefQE),
                                    MakeCoord(kRefQ, kRefQE)},
                      RoundTripCase{"EmptyIntVectorBecomesTextVector", std::vector<int>{},
                                    std::vector<std::string>{}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

struct LinesCase {
  std::string name;
  std::vector<std::string> lines;
  VariableMap values;
};

std::ostream& operator<<(std::ostream& os, const LinesCase& c) {
  return os << c.name;
}

class AssignmentLinesTest : public ::testing::TestWithParam<LinesCase> {};

// Starts from an empty map, so the result holds only what the lines give.
TEST_P(AssignmentLinesTest, GiveOneEntryPerName) {
  VariableMap values;
  ReadAssignmentLines(GetParam().lines, values);
  EXPECT_TRUE(values == GetParam().values);
}

// A line without "=" uses the whole line as both name and value. "= 4" gives the empty name. When
// a name repeats, the first value stays. The split is at the first "=", so "b=c" survives as a
// value.
INSTANTIATE_TEST_SUITE_P(
    Lines, AssignmentLinesTest,
    ::testing::Values(LinesCase{"AsTheRobotWritesThem",
                                {"counter = 3", "speed = 0.5", "label = station_a",
                                 "flags = 1 0 1"},
                                {{"counter", 3},
                                 {"speed", 0.5},
                                 {"label", std::string("station_a")},
                                 {"flags", std::vector<int>{1, 0, 1}}}},
                      // The one character before "=" is dropped, whatever it is.
                      LinesCase{"NoSpaces", {"a=1"}, {{"", 1}}},
                      LinesCase{"NoEqualsSign", {"garbage"}, {{"garbage", std::string("garbage")}}},
                      LinesCase{"EqualsSignFirst", {"= 4"}, {{"", 4}}},
                      LinesCase{"FirstOfTwoNamesStays", {"a = 1", "a = 2"}, {{"a", 1}}},
                      LinesCase{"ValueHoldingEquals", {"a = b=c"}, {{"a", std::string("b=c")}}},
                      LinesCase{"NoLines", {}, {}}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return info.param.name; });

// "- 1" fails std::stoi on the lone "-" after "a = 1" has already been read. The map is unchanged
// afterwards, so lines are applied all or none.
TEST(AssignmentLines, MalformedLineLeavesTheMapAsItWas) {
  VariableMap values = {{"kept", 1}};
  EXPECT_THROW(ReadAssignmentLines({"a = 1", "b = - 1", "c = 2"}, values), std::invalid_argument);
  EXPECT_TRUE(values == (VariableMap{{"kept", 1}}));
}

struct SeparatorCase {
  std::string name;
  VariableMap values;
  bool refused;
};

std::ostream& operator<<(std::ostream& os, const SeparatorCase& c) {
  return os << c.name;
}

class SeparatorTest : public ::testing::TestWithParam<SeparatorCase> {};

// Names and texts travel unquoted: one holding a separator would assign something else.
TEST_P(SeparatorTest, NamesAndTextsMustNotHoldSeparators) {
  // In each refused row the offending entry sorts last, so rbegin() names it.
  const Operation op("Robot::SetGlobalVariables");
  const VariableMap& values = GetParam().values;
  const auto check = [&] {
    RequireAssignmentReadsBack(op, "global_vars", AssignmentText(values), values);
  };
  if (GetParam().refused) {
    EXPECT_EQ(ThrownText<std::invalid_argument>(check),
              "[norvax::qmo::Robot::SetGlobalVariables] Input map [global_vars] entry [" +
                  GetParam().values.rbegin()->first +
                  "] holds \", \" or \" = \", which the robot reads as separators");
  } else {
    EXPECT_NO_THROW(check());
  }
}

// "a,b=c d" passes because it holds neither ", " nor " = ". Some separators appear only after
// joining: "x," then "y" joins to "x, y", and a name "a," becomes "a, = 1". A leading "= " in a
// text is allowed because reading splits at the first " = " and keeps "= y" as the value. A
// trailing "," on the last text has nothing after it to form ", ".
INSTANTIATE_TEST_SUITE_P(
    Values, SeparatorTest,
    ::testing::Values(
        SeparatorCase{
            "PlainValues", {{"a", 1}, {"b", std::string("a,b=c d")}, {"c", MakeCoord()}}, false},
        SeparatorCase{"CommaSpaceInText", {{"a", 1}, {"b", std::string("x, counter = 9")}}, true},
        SeparatorCase{"EqualsInText", {{"b", std::string("x = 1")}}, true},
        SeparatorCase{"InTextList", {{"b", std::vector<std::string>{"x", "y, z"}}}, true},
        SeparatorCase{
            "InFrameName", {{"b", Coord({0, 0, 0}, {0, 0, 0}, {"WORLD", "A = B"})}}, true},
        SeparatorCase{"InCoordList",
                      {{"b", std::vector<Coord>{MakeCoord(), Coord({}, {}, {"A, B", "C"})}}},
                      true},
        SeparatorCase{"InName", {{"a = b", 1}}, true},
        // Separators formed only where the texts are joined.
        SeparatorCase{"CommaEndingAListText", {{"b", std::vector<std::string>{"x,", "y"}}}, true},
        SeparatorCase{
            "EqualsStartingAListText", {{"b", std::vector<std::string>{"x", "= y"}}}, true},
        SeparatorCase{"CommaEndingAName", {{"a,", 1}}, true},
        SeparatorCase{
            "CommaEndingAFrameName", {{"b", Coord({0, 0, 0}, {0, 0, 0}, {"WORLD,", "W"})}}, true},
        SeparatorCase{"EqualsStartingAText", {{"b", std::string("= y")}}, false},
        SeparatorCase{"CommaEndingTheLastText", {{"a", 1}, {"b", std::string("x,")}}, false},
        // ",," then ", ": the first ", " is where the entries meet, as it should be.
        SeparatorCase{"CommaEndingAnEarlierText", {{"a", std::string("x,")}, {"b", 1}}, false},
        SeparatorCase{"EmptyMap", {}, false}),
    [](const ::testing::TestParamInfo<SeparatorCase>& info) { return info.param.name; });

// A primitive command text read back the way it is built: the name up to the first "(", the
// parameter list up to ")[" and the property list up to the closing "]"; each list split at
// ", " and each piece at its first " = ". `last` takes the last ")[" instead of the first: a
// text the robot is given must read back the same either way.
using Entries = std::vector<std::pair<std::string, std::string>>;

// Splits at each ", " and each piece at its first " = ", so a value may hold further " = ". An
// empty list gives no entries, and any piece without " = " fails. For "a = 1, b = 2" the first ",
// " is at 5, giving "a = 1"; reading resumes at 7 for "b = 2".
bool ReadList(const std::string& list, Entries& entries) {
  entries.clear();
  if (list.empty()) {
    return true;
  }
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = list.find(", ", from);
    // When no ", " remains, the length npos takes the rest of the list.
    const std::string piece = list.substr(from, comma == std::string::npos ? comma : comma - from);
    const std::size_t equals = piece.find(" = ");
    if (equals == std::string::npos) {
      return false;
    }
    entries.emplace_back(piece.substr(0, equals), piece.substr(equals + 3));
    if (comma == std::string::npos) {
      return true;
    }
    from = comma + 2;
  }
}

// The npos checks come before text.back(), so an empty text fails without reading its last
// character. For "P()[]": open is 1 and middle is 2. The parameters are substr(2, 0) and the
// properties substr(4, 5 - 2 - 3), both empty.
bool ReadCommand(const std::string& text, bool last, std::string& name, Entries& params,
                 Entries& props) {
  const std::size_t open = text.find('(');
  const std::size_t middle = last ? text.rfind(")[") : text.find(")[");
  if (open == std::string::npos || middle == std::string::npos || middle < open ||
      text.back() != ']') {
    return false;
  }
  name = text.substr(0, open);
  return ReadList(text.substr(open + 1, middle - open - 1), params) &&
         ReadList(text.substr(middle + 2, text.size() - middle - 3), props);
}

// A VariableMap iterates in name order, the same order AssignmentText writes, so the vectors
// compare entry by entry.
Entries EntriesOf(const VariableMap& values) {
  Entries entries;
  for (const auto& [name, value] : values) {
    entries.emplace_back(name, ValueToString(value));
  }
  return entries;
}

// True when the text reads back, both ways, into exactly these entries.
bool ReadsBackExactly(const std::string& text, const std::string& primitive_name,
                      const VariableMap& input_params, const VariableMap& properties) {
  // A ")[" inside a value makes the first and last ")[" differ, so at least one split gives other
  // entries and the text fails.
  for (const bool last : {false, true}) {
    std::string name;
    Entries params;
    Entries props;
    if (!ReadCommand(text, last, name, params, props) || name != primitive_name ||
        params != EntriesOf(input_params) || props != EntriesOf(properties)) {
      return false;
    }
  }
  return true;
}

// Builds name(params)[props], the form ReadCommand splits.
std::string CommandText(const std::string& primitive_name, const VariableMap& input_params,
                        const VariableMap& properties) {
  return primitive_name + "(" + AssignmentText(input_params) + ")[" + AssignmentText(properties) +
         "]";
}

// Empty when the command is sent; otherwise the text of its refusal after the prefix.
std::string CommandRefusal(const std::string& primitive_name, const VariableMap& input_params,
                           const VariableMap& properties) {
  // Only invalid_argument is caught; any other exception leaves the function and fails the test.
  const Operation op("Robot::ExecutePrimitive");
  try {
    RequireCommandReadsBack(op, CommandText(primitive_name, input_params, properties),
                            primitive_name, input_params, properties);
  } catch (const std::invalid_argument& e) {
    const std::string prefix = "[norvax::qmo::Robot::ExecutePrimitive] ";
    const std::string what = e.what();
    // rfind(prefix, 0) returns 0 only when the message starts with the prefix.
    EXPECT_EQ(what.rfind(prefix, 0), 0u) << what;
    return what.substr(prefix.size());
  }
  return "";
}

struct CommandCase {
  std::string name;
  std::string primitive_name;
  VariableMap input_params;
  VariableMap properties;
  std::string refusal;  // empty: sent
};

std::ostream& operator<<(std::ostream& os, const CommandCase& c) {
  return os << c.name;
}

class CommandReadBackTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandReadBackTest, IsSentOnlyWhenTheWholeTextReadsBack) {
  const CommandCase& c = GetParam();
  // The production check and the local parser must agree: a text is accepted exactly when it reads
  // back into the same entries.
  EXPECT_EQ(CommandRefusal(c.primitive_name, c.input_params, c.properties), c.refusal);
  EXPECT_EQ(ReadsBackExactly(CommandText(c.primitive_name, c.input_params, c.properties),
                             c.primitive_name, c.input_params, c.properties),
            c.refusal.empty());
}

std::string EntryRefusal(const std::string& map_name, const std::string& entry) {
  return "Input map [" + map_name + "] entry [" + entry +
         "] holds \", \", \" = \" or \")[\", which the robot reads as separators";
}

const std::string kNameRefusal =
    "Input parameter [primitive_name] holds \"(\" or \")[\", which the robot reads as separators";

// An empty primitive name passes because the first "(" is then at 0. Brackets pass where they
// cannot end a list. The text list {"x)", "[y"} passes because joining adds a space, giving "x)
// [y", whereas the single text "x)[y" is refused. A primitive name may hold neither "(" nor ")[".
INSTANTIATE_TEST_SUITE_P(
    Texts, CommandReadBackTest,
    ::testing::Values(
        CommandCase{"Plain", "Home", {{"target", std::string("p1")}}, {{"vel", 0.5}}, ""},
        CommandCase{"NothingButTheName", "P", {}, {}, ""},
        CommandCase{"EmptyName", "", {{"a", 1}}, {}, ""},
        // Brackets that cannot end a list where they stand.
        CommandCase{"ParenthesesInAValue", "P", {{"note", std::string("f(x)")}}, {}, ""},
        CommandCase{"CloseParenEndingTheLastParameter", "P", {{"a", std::string("x)")}}, {}, ""},
        CommandCase{"OpenBracketStartingTheFirstProperty", "P", {}, {{"[a", 1}}, ""},
        CommandCase{"CloseBracketEndingTheLastProperty", "P", {}, {{"a", std::string("x]")}}, ""},
        CommandCase{"BracketsInValuesAndNames",
                    "P",
                    {{"(a", std::string("[")}, {"b]", std::string("](")}},
                    {{")", std::string("]")}, {"c", std::string("(")}},
                    ""},
        CommandCase{"ParenInAFrameName",
                    "P",
                    {{"target", Coord({0, 0, 0}, {0, 0, 0}, {"WORLD(1)", "W"})}},
                    {},
                    ""},
        // The text: the properties would begin inside the note.
        CommandCase{"ParameterListEndInAProperty",
                    "Home",
                    {{"target", std::string("p1")}},
                    {{"note", std::string("x)[vel")}},
                    EntryRefusal("properties", "note")},
        CommandCase{"ParameterListEndInAParameter",
                    "P",
                    {{"a", std::string("1)[b = 2")}},
                    {},
                    EntryRefusal("input_params", "a")},
        CommandCase{"ParameterListEndInAParameterName",
                    "P",
                    {{"a)[b", 1}},
                    {},
                    EntryRefusal("input_params", "a)[b")},
        CommandCase{"ParameterListEndInATextList",
                    "P",
                    {},
                    {{"s", std::vector<std::string>{"x)", "[y"}}},
                    ""},
        CommandCase{"ParameterListEndInOneListText",
                    "P",
                    {},
                    {{"s", std::vector<std::string>{"x)[y"}}},
                    EntryRefusal("properties", "s")},
        CommandCase{"ParameterListEndInAFrameName",
                    "P",
                    {{"target", Coord({0, 0, 0}, {0, 0, 0}, {"W)[", "W"})}},
                    {},
                    EntryRefusal("input_params", "target")},
        CommandCase{"CommaSpaceInAProperty",
                    "P",
                    {},
                    {{"a", std::string("1, b = 2")}},
                    EntryRefusal("properties", "a")},
        CommandCase{"EqualsInAParameterName",
                    "P",
                    {{"a = b", 1}},
                    {},
                    EntryRefusal("input_params", "a = b")},
        CommandCase{"ParenInThePrimitiveName", "Home(", {}, {}, kNameRefusal},
        CommandCase{"ParameterListEndInThePrimitiveName", "a)[b", {}, {}, kNameRefusal},
        CommandCase{"WholeCommandAsThePrimitiveName", "Home(a = 1)[]", {}, {}, kNameRefusal}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// Random names and values over the characters that structure the text: whatever is sent
// reads back exactly.
TEST(CommandReadBack, RandomEntriesAreRefusedOrReadBackExactly) {
  // Fragments of every separator, so random joins often form ")[", ", " or " = " across piece
  // boundaries.
  const std::vector<std::string> pieces = {"a",  "b",  "x", "1",  "(", ")",   "[", "]",
                                           ")[", "](", ",", ", ", "=", " = ", " ", "=("};
  // A fixed seed makes every run draw the same cases.
  std::mt19937 random(20240611);
  // Uniform over [0, n - 1]; n is always at least 4 here.
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const auto text = [&] {
    std::string t;
    // Zero to three pieces, so names, values and frame names are sometimes empty.
    for (std::size_t n = pick(4); n > 0; --n) {
      t += pieces[pick(pieces.size())];
    }
    return t;
  };
  const auto value = [&]() -> qmo::VariableValue {
    switch (pick(4)) {
      case 0:
        return text();
      case 1:
        return std::vector<std::string>{text(), text()};
      case 2:
        return Coord({0, 0, 0}, {0, 0, 0}, {text(), text()});
      default:
        return static_cast<int>(pick(100));
    }
  };
  // Up to three names; a repeated name overwrites its value, so maps may be smaller.
  const auto entries = [&] {
    VariableMap values;
    for (std::size_t n = pick(4); n > 0; --n) {
      values[text()] = value();
    }
    return values;
  };
  std::size_t sent = 0;
  std::size_t refused = 0;
  for (int i = 0; i < 40000; ++i) {
    // One name in eight is random so primitive-name refusals are exercised too.
    const std::string primitive_name = pick(8) == 0 ? text() : "Home";
    const VariableMap input_params = entries();
    const VariableMap properties = entries();
    const std::string command = CommandText(primitive_name, input_params, properties);
    if (CommandRefusal(primitive_name, input_params, properties).empty()) {
      ++sent;
      // ASSERT stops at the first text that is sent but does not read back, printing it.
      ASSERT_TRUE(ReadsBackExactly(command, primitive_name, input_params, properties))
          << "sent: " << command;
    } else {
      ++refused;
    }
  }
  // Both outcomes are common, so the loop tests both.
  EXPECT_GT(sent, 4000u);
  EXPECT_GT(refused, 4000u);
}

// A program that sets a global locale with a decimal comma still talks to the robot in points.
struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(ValueTextLocale, IgnoresTheGlobalLocale) {
  // The locale takes ownership of the facet. The previous global locale is kept to restore it.
  const std::locale previous = std::locale::global(std::locale(std::locale(), new DecimalComma));
  const std::string written = ValueToString(VariableValue(2.5));
  const VariableValue read = StringToVariant("2.5");
  // Restored right after the two conversions so the comma locale does not reach later code in this
  // process.
  std::locale::global(previous);
  EXPECT_EQ(written, "2.5");
  EXPECT_TRUE(read == VariableValue(2.5));
}

// 10240 bytes is accepted and 10241 refused for both checks. Built maps report "bytes of
// bandwidth"; a single input string reports its name and "exceeded limit".
TEST(TextLimits, TextsOfUpTo10240BytesFit) {
  const Operation op("Robot::ExecutePrimitive");
  EXPECT_NO_THROW(RequireBuiltTextFits(op, "Input maps are", 10240));
  EXPECT_EQ(
      ThrownText<std::length_error>([&] { RequireBuiltTextFits(op, "Input maps are", 10241); }),
      "[norvax::qmo::Robot::ExecutePrimitive] Input maps are too long to transmit "
      "(requires 10241/10240 bytes of bandwidth)");
  EXPECT_NO_THROW(RequireInputTextFits(op, "pt_cmd", 10240));
  EXPECT_EQ(ThrownText<std::length_error>([&] { RequireInputTextFits(op, "pt_cmd", 10241); }),
            "[norvax::qmo::Robot::ExecutePrimitive] Size of input string [pt_cmd] exceeded limit "
            "(10241/10240 bytes)");
}

}  // namespace
}  // namespace norvax::qmo_client
