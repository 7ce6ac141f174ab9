/*
 * Turns variable values into the space-separated text sent to the robot and turns the robot's text
 * back into values. ValueToString and AssignmentText build text. The RequireAssignmentReadsBack
 * and RequireCommandReadsBack checks re-split that text with SplitEntries, ReadsBackAs and
 * SplitCommand, and fail on the first map entry whose name or value would not come back whole.
 * StringToVariant sorts whitespace tokens into integer, double and name maps keyed by token
 * position, and ValuesToCoord regroups mixed tokens into Coords at fixed offsets. Other checks
 * refuse non-finite numbers and texts longer than kMaxLongStringBytes.
 */
#include "value_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "client_tables.h"
#include "operation.h"
#include "qmo_constants.h"

namespace norvax::qmo_client {

namespace {

using qmo::Coord;
using qmo::JPos;
using qmo::VariableMap;
using qmo::VariableValue;

std::string Format(int value) {
  return std::to_string(value);
}

// Default stream formatting: six significant digits, as printf's %g. The classic locale keeps
// the decimal point whatever locale the program set.
std::string Format(double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

std::string Format(const std::string& value) {
  return value;
}

// The JPos and Coord overloads let Join and the variant visitor format vectors of these types
// through the one name Format.
std::string Format(const JPos& value) {
  return ValueToString(value);
}

std::string Format(const Coord& value) {
  return ValueToString(value);
}

// The separator goes only between elements, so {1, 2, 3} with " " gives "1 2 3" and an empty
// vector gives empty text.
template <class T>
std::string Join(const std::vector<T>& values, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      text += separator;
    }
    text += Format(values[i]);
  }
  return text;
}

// Lets the ValueToString visitor send every vector alternative to Join and every scalar to Format.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Each number after a single space, but the first of the text.
template <class Array>
void AppendNumbers(std::string& text, const Array& values) {
  // Each element is read as a double, so every array type goes through Format(double). Appending
  // {3.5} to "1 2" gives "1 2 3.5", and appending to empty text adds no leading space.
  for (double value : values) {
    if (!text.empty()) {
      text += ' ';
    }
    text += Format(value);
  }
}

template <class Array>
bool AllZero(const Array& values) {
  // -0.0 counts as zero, a NaN does not.
  return std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

// Tokens come from operator>>, which never yields an empty one, so token[0] exists. Only an
// optional leading minus followed by digits passes: "+5" and "1.0" go on to IsDoubleToken. A digit
// run beyond int's range makes std::stoi throw std::out_of_range.
bool IsIntegerToken(const std::string& token) {
  const std::size_t first = token[0] == '-' ? 1 : 0;
  return std::all_of(token.begin() + first, token.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The whole token must be consumed: "1.5" passes, while "1.5x" fails because peek then sees 'x'
// rather than end of file.
bool IsDoubleToken(const std::string& token) {
  std::istringstream stream(token);
  stream.imbue(std::locale::classic());
  double value = 0.0;
  if (!(stream >> value)) {
    return false;
  }
  return stream.peek() == std::char_traits<char>::eof();
}

// Fails with std::out_of_range when the position holds a name or no token at all.
double NumberAt(const std::map<std::size_t, double>& numbers, std::size_t position) {
  const auto it = numbers.find(position);
  if (it == numbers.end()) {
    Operation("Robot::ValuesToCoord")
        .Fail<std::out_of_range>("Element at position [" + std::to_string(position) +
                                 "] is not a number");
  }
  return it->second;
}

const std::string& TextAt(const std::map<std::size_t, std::string>& texts, std::size_t position) {
  const auto it = texts.find(position);
  if (it == texts.end()) {
    Operation("Robot::ValuesToCoord")
        .Fail<std::out_of_range>("Element at position [" + std::to_string(position) +
                                 "] is not a name");
  }
  return it->second;
}

// An array of n elements reads positions from through from + n - 1. For example, from 3 with three
// elements reads 3, 4 and 5.
template <class Array>
void FillNumbers(const std::map<std::size_t, double>& numbers, std::size_t from, Array& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = NumberAt(numbers, from + i);
  }
}

// The map is ordered by token position, so the vector keeps the order of the text. Ints at 0 and 2
// merged with a double at 1 come out in the order 0, 1, 2.
template <class T>
std::vector<T> InTokenOrder(const std::map<std::size_t, T>& values) {
  std::vector<T> ordered;
  ordered.reserve(values.size());
  for (const auto& entry : values) {
    ordered.push_back(entry.second);
  }
  return ordered;
}

// The pieces of an assignment text between its ", " separators; none for an empty text.
std::vector<std::string> SplitEntries(const std::string& text) {
  std::vector<std::string> pieces;
  if (text.empty()) {
    return pieces;
  }
  std::size_t from = 0;
  // "a = 1, b = 2" splits into "a = 1" and "b = 2". A trailing ", " leaves a final empty piece.
  for (std::size_t at = text.find(", "); at != std::string::npos; at = text.find(", ", from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

// One piece read back: the name up to the first " = ", the value after it, which holds no
// other " = ".
bool ReadsBackAs(const std::string& piece, const std::string& name, const std::string& value) {
  // With piece "x = 1 2", name "x" and value "1 2", equals is 1, which is the name's size, and the
  // remainder matches. A name holding " = " fails because equals then lands inside the name. A
  // value holding " = " matches the compare but is refused by the last test.
  const std::size_t equals = piece.find(" = ");
  return equals != std::string::npos && piece.compare(0, equals, name) == 0 &&
         equals == name.size() && piece.compare(equals + 3, std::string::npos, value) == 0 &&
         value.find(" = ") == std::string::npos;
}

// The name of the first entry that does not read back from the list `text`; none when every
// entry does and no piece is left over.
const std::string* FirstEntryNotReadBack(const std::string& text, const VariableMap& values) {
  // Entries are paired with pieces in map order. For {a: "x, y"} the text "a = x, y" splits into
  // "a = x" and "y". The piece for a reads back as "x", so a is named. An empty map returns none
  // whatever the text holds.
  const std::vector<std::string> pieces = SplitEntries(text);
  std::size_t i = 0;
  for (const auto& [name, value] : values) {
    // Only the last entry checks the piece count, so a piece left over after every entry has read
    // back is laid to that entry.
    const bool last = i + 1 == values.size();
    if (i >= pieces.size() || !ReadsBackAs(pieces[i], name, ValueToString(value)) ||
        (last && pieces.size() != values.size())) {
      return &name;
    }
    ++i;
  }
  return nullptr;
}

bool Holds(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The name of the first entry whose name or value text holds `part`.
const std::string* FirstEntryHolding(const VariableMap& values, const char* part) {
  // Serves only to pick an entry to blame once the whole command text would not split.
  for (const auto& [name, value] : values) {
    if (Holds(name, part) || Holds(ValueToString(value), part)) {
      return &name;
    }
  }
  return nullptr;
}

// A primitive command text read back the way it is built, "name(parameters)[properties]":
// the name up to the first "(", the parameter list up to ")[", the property list up to the
// closing "]". Several ")[" would leave readers free to end the parameters at any of them, so
// the text must hold exactly one.
struct CommandParts {
  std::string name;
  std::string parameters;
  std::string properties;
};

// For "move(a = 1)[speed = 2]", open is 4 and middle is 10, giving name "move", parameters "a = 1"
// and properties "speed = 2". The npos tests come first, so text.back() is never reached for an
// empty text.
bool SplitCommand(const std::string& text, CommandParts& parts) {
  const std::size_t open = text.find('(');
  const std::size_t middle = text.find(")[");
  if (open == std::string::npos || middle == std::string::npos || middle < open ||
      middle != text.rfind(")[") || text.back() != ']') {
    return false;
  }
  parts.name = text.substr(0, open);
  parts.parameters = text.substr(open + 1, middle - open - 1);
  parts.properties = text.substr(middle + 2, text.size() - middle - 3);
  return true;
}

template <class Array>
bool AllFinite(const Array& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

bool AllFinite(double value) {
  return std::isfinite(value);
}

bool AllFinite(const JPos& value) {
  return AllFinite(value.q) && AllFinite(value.q_e);
}

bool AllFinite(const Coord& value) {
  return AllFinite(value.position) && AllFinite(value.orientation) && AllFinite(value.ref_q) &&
         AllFinite(value.ref_q_e);
}

bool AllFinite(const std::vector<JPos>& values) {
  return std::all_of(values.begin(), values.end(), [](const JPos& v) { return AllFinite(v); });
}

bool AllFinite(const std::vector<Coord>& values) {
  return std::all_of(values.begin(), values.end(), [](const Coord& v) { return AllFinite(v); });
}

// Int and string kinds have nothing to check. Every other alternative goes to the overload or the
// array template above.
bool AllFinite(const VariableValue& value) {
  return std::visit(
      [](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::string> ||
                      std::is_same_v<T, std::vector<int>> ||
                      std::is_same_v<T, std::vector<std::string>>) {
          return true;
        } else {
          return AllFinite(held);
        }
      },
      value);
}

}  // namespace

// The text is re-split and compared entry by entry, and the first entry that does not come back is
// named in the failure.
void RequireAssignmentReadsBack(const Operation& op, const std::string& map_name,
                                const std::string& text, const VariableMap& values) {
  if (const std::string* name = FirstEntryNotReadBack(text, values)) {
    op.Fail<std::invalid_argument>("Input map [" + map_name + "] entry [" + *name +
                                   "] holds \", \" or \" = \", which the robot reads as "
                                   "separators");
  }
}

void RequireCommandReadsBack(const Operation& op, const std::string& command,
                             const std::string& primitive_name, const VariableMap& input_params,
                             const VariableMap& properties) {
  // One message serves both maps because any of the three separators can break an entry.
  const auto fail_entry = [&op](const char* map_name, const std::string& name) {
    op.Fail<std::invalid_argument>(std::string("Input map [") + map_name + "] entry [" + name +
                                   "] holds \", \", \" = \" or \")[\", which the robot reads "
                                   "as separators");
  };
  CommandParts parts;
  // A split failure or a different name is blamed on an input_params entry holding ")[", then on a
  // properties entry holding ")[", and otherwise on the primitive name.
  if (!SplitCommand(command, parts) || parts.name != primitive_name) {
    // When the primitive name itself holds "(" or ")[", it is blamed at once. For example, "a(b"
    // splits with the name "a".
    if (!Holds(primitive_name, "(") && !Holds(primitive_name, ")[")) {
      if (const std::string* name = FirstEntryHolding(input_params, ")[")) {
        fail_entry("input_params", *name);
      }
      if (const std::string* name = FirstEntryHolding(properties, ")[")) {
        fail_entry("properties", *name);
      }
    }
    op.Fail<std::invalid_argument>(
        "Input parameter [primitive_name] holds \"(\" or \")[\", which the robot reads as "
        "separators");
  }
  // Only after the outer shape reads back are the lists compared, so a ", " or " = " inside an
  // entry is found here.
  if (const std::string* name = FirstEntryNotReadBack(parts.parameters, input_params)) {
    fail_entry("input_params", *name);
  }
  if (const std::string* name = FirstEntryNotReadBack(parts.properties, properties)) {
    fail_entry("properties", *name);
  }
}

// Stops at the first non-finite entry in map order. The message names the map but not the entry.
void RequireFiniteValues(const Operation& op, const std::string& map_name,
                         const VariableMap& values) {
  for (const auto& entry : values) {
    if (!AllFinite(entry.second)) {
      op.FailNotFinite(map_name.c_str());
    }
  }
}

void RequireBuiltTextFits(const Operation& op, const std::string& subject, std::size_t size) {
  // A size equal to the limit is allowed; only larger texts fail.
  if (size > kMaxLongStringBytes) {
    op.Fail<std::length_error>(subject + " too long to transmit (requires " + std::to_string(size) +
                               "/" + std::to_string(kMaxLongStringBytes) + " bytes of bandwidth)");
  }
}

void RequireInputTextFits(const Operation& op, const std::string& name, std::size_t size) {
  if (size > kMaxLongStringBytes) {
    op.Fail<std::length_error>("Size of input string [" + name + "] exceeded limit (" +
                               std::to_string(size) + "/" + std::to_string(kMaxLongStringBytes) +
                               " bytes)");
  }
}

// q and then q_e run on as one space-separated list, with no marker between them.
std::string ValueToString(const JPos& jpos) {
  std::string text;
  AppendNumbers(text, jpos.q);
  AppendNumbers(text, jpos.q_e);
  return text;
}

// Each JPos is already space-separated, so joining with " " makes the whole vector one flat number
// list.
std::string ValueToString(const std::vector<JPos>& jposes) {
  return Join(jposes, " ");
}

// An all-zero ref_q or ref_q_e, -0.0 included, is left out of the text. ValuesToCoord reads the
// numbers right after the two frame names as ref_q, so ref_q_e without ref_q is refused.
std::string ValueToString(const Coord& coord) {
  const bool has_ref_q = !AllZero(coord.ref_q);
  const bool has_ref_q_e = !AllZero(coord.ref_q_e);
  if (has_ref_q_e && !has_ref_q) {
    Operation("Coord").Fail<std::invalid_argument>(
        "Struct member [ref_q] cannot be empty if [ref_q_e] has values");
  }
  std::string text;
  AppendNumbers(text, coord.position);
  AppendNumbers(text, coord.orientation);
  // The two frame names follow the numbers, each after a single space.
  text += ' ' + coord.ref_frame[0] + ' ' + coord.ref_frame[1];
  if (has_ref_q) {
    AppendNumbers(text, coord.ref_q);
  }
  if (has_ref_q_e) {
    AppendNumbers(text, coord.ref_q_e);
  }
  return text;
}

std::string ValueToString(const std::vector<Coord>& coords) {
  return Join(coords, " : ");
}

// A vector of Coords is joined with " : ". Every other vector, JPos vectors included, is joined
// with single spaces, and scalars go through Format.
std::string ValueToString(const VariableValue& value) {
  return std::visit(
      [](const auto& held) -> std::string {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::vector<Coord>>) {
          return ValueToString(held);
        } else if constexpr (IsVector<T>::value) {
          return Join(held, " ");
        } else {
          return Format(held);
        }
      },
      value);
}

// Entries follow map order. For example, {a: 1, b: "x"} gives "a = 1, b = x", and an empty map
// gives empty text.
std::string AssignmentText(const VariableMap& values) {
  std::string text;
  for (const auto& [name, value] : values) {
    if (!text.empty()) {
      text += ", ";
    }
    text += name + " = " + ValueToString(value);
  }
  return text;
}

// Numbers mixed with names become Coords, and a single Coord is returned bare. Ints mixed with
// doubles become one double vector. Otherwise a lone int, double or name is returned as a scalar
// and several as a vector. For example, "7" gives int 7, "1.0" gives double 1.0 and "1 2.5" gives
// {1.0, 2.5}. An empty text gives an empty string vector.
VariableValue StringToVariant(const std::string& text) {
  std::map<std::size_t, int> ints;
  std::map<std::size_t, double> doubles;
  std::map<std::size_t, std::string> texts;
  std::istringstream stream(text);
  std::string token;
  for (std::size_t position = 0; stream >> token; ++position) {
    if (IsIntegerToken(token)) {
      ints.emplace(position, std::stoi(token, nullptr, 10));
    } else if (IsDoubleToken(token)) {
      doubles.emplace(position, std::stod(token));
    } else {
      texts.emplace(position, token);
    }
  }

  const bool has_numbers = !ints.empty() || !doubles.empty();
  if (has_numbers && !texts.empty()) {
    std::vector<Coord> coords = ValuesToCoord(ints, doubles, texts);
    if (coords.size() == 1) {
      return coords.front();
    }
    return coords;
  }
  if (!ints.empty() && !doubles.empty()) {
    std::map<std::size_t, double> numbers = doubles;
    // Each token goes into exactly one map, so positions never collide here, and insert converts
    // the ints to double.
    numbers.insert(ints.begin(), ints.end());
    return InTokenOrder(numbers);
  }
  if (!ints.empty()) {
    if (ints.size() == 1) {
      return ints.begin()->second;
    }
    return InTokenOrder(ints);
  }
  if (!doubles.empty()) {
    if (doubles.size() == 1) {
      return doubles.begin()->second;
    }
    return InTokenOrder(doubles);
  }
  if (texts.size() == 1) {
    return texts.begin()->second;
  }
  return InTokenOrder(texts);
}

// The token at an offset in each group of kElementsPerCoord fills one field: position from 0,
// orientation from 3, frame names at 6 and 7, ref_q from 8 and ref_q_e from 15. Group b starts at
// b times kElementsPerCoord.
std::vector<Coord> ValuesToCoord(const std::map<std::size_t, int>& ints,
                                 const std::map<std::size_t, double>& doubles,
                                 const std::map<std::size_t, std::string>& texts) {
  std::map<std::size_t, double> numbers = doubles;
  numbers.insert(ints.begin(), ints.end());
  const std::size_t count = ints.size() + doubles.size() + texts.size();
  const Operation op("Robot::ValuesToCoord");
  // numbers.size() drops a position found in both ints and doubles, which makes the count differ.
  if (count != numbers.size() + texts.size()) {
    op.Fail<std::logic_error>("Duplicate index keys exist");
  }
  const auto per_coord = static_cast<std::size_t>(kElementsPerCoord);
  if (count % per_coord != 0) {
    op.Fail<std::logic_error>("Number of elements is not a mutiple of kElementsPerCoord");
  }
  std::vector<Coord> coords;
  for (std::size_t b = 0; b < count; b += per_coord) {
    Coord coord;
    FillNumbers(numbers, b, coord.position);
    FillNumbers(numbers, b + 3, coord.orientation);
    coord.ref_frame[0] = TextAt(texts, b + 6);
    coord.ref_frame[1] = TextAt(texts, b + 7);
    FillNumbers(numbers, b + 8, coord.ref_q);
    FillNumbers(numbers, b + 15, coord.ref_q_e);
    coords.push_back(coord);
  }
  return coords;
}

// For "speed = 2", equals is 6, giving name "speed" and value " 2", and the stream skips the space
// to give int 2. A line without '=' is used whole as both the name and the value.
void ReadAssignmentLines(const std::vector<std::string>& lines, VariableMap& values) {
  // Lines are parsed into a separate map first, so a throw on any line, such as std::stoi on an
  // out-of-range number, leaves values untouched.
  VariableMap read;
  for (const std::string& line : lines) {
    // The robot writes "name = value": the character before "=" is the space.
    const std::size_t equals = line.find('=');
    std::string name;
    std::string value_text;
    if (equals == std::string::npos) {
      name = value_text = line;
    } else {
      name = line.substr(0, equals == 0 ? 0 : equals - 1);
      value_text = line.substr(equals + 1);
    }
    read.emplace(name, StringToVariant(value_text));
  }
  for (auto& entry : read) {
    values.insert(std::move(entry));
  }
}

}  // namespace norvax::qmo_client
