#pragma once

// The plain text in which the robot exchanges global variables, primitive parameters and
// primitive states. Pure functions: they touch no client state and may run on any thread.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <norvax/qmo/data.h>

namespace norvax::qmo_client {

class Operation;

/// std::length_error "<subject> too long to transmit (requires <size>/10240 bytes of
/// bandwidth)" for a text built by the client that does not fit; the subject ends in its verb.
void RequireBuiltTextFits(const Operation& op, const std::string& subject, std::size_t size);
/// std::length_error "Size of input string [<name>] exceeded limit (<size>/10240 bytes)" for a
/// caller's text that does not fit.
void RequireInputTextFits(const Operation& op, const std::string& name, std::size_t size);

/// std::invalid_argument unless `text`, the assignment text of `values` as it is sent, reads
/// back, split at ", " and then at the first " = ", into exactly these names and value texts:
/// names and texts travel unquoted, so a separator inside one, or formed where they are
/// joined, would make the robot assign something else.
void RequireAssignmentReadsBack(const Operation& op, const std::string& map_name,
                                const std::string& text, const qmo::VariableMap& values);
/// std::invalid_argument unless the primitive command text `command`, as it is sent, reads
/// back the way it is built, "name(parameters)[properties]" with exactly one ")[", into
/// exactly this name and these entries.
void RequireCommandReadsBack(const Operation& op, const std::string& command,
                             const std::string& primitive_name,
                             const qmo::VariableMap& input_params,
                             const qmo::VariableMap& properties);
/// std::invalid_argument "... Input parameter [<map_name>] holds a value that is not finite"
/// when a number of `values` is NaN or infinite.
void RequireFiniteValues(const Operation& op, const std::string& map_name,
                         const qmo::VariableMap& values);

/// 13 numbers: q, then q_e.
std::string ValueToString(const qmo::JPos& jpos);
/// The value texts of the elements separated by single spaces.
std::string ValueToString(const std::vector<qmo::JPos>& jposes);
/// 8, 15 or 21 elements: ref_q and ref_q_e only when they hold values. Throws
/// std::invalid_argument for a ref_q_e with values and an all-zero ref_q.
std::string ValueToString(const qmo::Coord& coord);
/// The value texts of the elements separated by " : ".
std::string ValueToString(const std::vector<qmo::Coord>& coords);
/// The value text of whichever alternative the value holds.
std::string ValueToString(const qmo::VariableValue& value);

/// "name = value, name = value" in map order; empty for an empty map.
std::string AssignmentText(const qmo::VariableMap& values);

/// Reads a value text of the robot. Numbers and texts mixed are coordinates; JPos never comes
/// back (joint positions read as numbers). Throws std::invalid_argument or std::out_of_range
/// for an integer token the integer conversion rejects, and the errors of ValuesToCoord.
qmo::VariableValue StringToVariant(const std::string& text);

/// Coordinates from the tokens of one text, keyed by token position, 21 elements each.
/// Throws std::logic_error for a count that is not a multiple of 21 or a position given twice,
/// std::out_of_range for a number where a name belongs or the reverse.
std::vector<qmo::Coord> ValuesToCoord(const std::map<std::size_t, int>& ints,
                                      const std::map<std::size_t, double>& doubles,
                                      const std::map<std::size_t, std::string>& texts);

/// Adds one entry per line "name = value" to `values`, in line order; a name already present
/// keeps its value. Conversion errors propagate and leave `values` untouched.
void ReadAssignmentLines(const std::vector<std::string>& lines, qmo::VariableMap& values);

}  // namespace norvax::qmo_client
