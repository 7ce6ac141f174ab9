// Global variables, read back as "name = value" lines in the client's value-text form and
// written whole or not at all; the variables a test defines.
#include <cstdlib>
#include <sstream>

#include "procedures.h"
#include "sim_robot.h"

namespace norvax::sim {
namespace {

// The whole token must parse with strtod: "1.5" passes, while "1.5x" and "WORLD" do not.
bool IsNumber(const std::string& token) {
  if (token.empty()) return false;
  char* end = nullptr;
  std::strtod(token.c_str(), &end);
  return end != nullptr && *end == '\0';
}

// Splits on whitespace; runs of spaces collapse, and blank text gives no tokens.
std::vector<std::string> SplitTokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

// Empty text gives one empty piece, and a trailing separator gives an empty last piece; "a, b"
// split on ", " gives {"a", "b"}.
std::vector<std::string> SplitOn(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = text.find(sep, start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
}

void ReadGlobals(Controller& r, const RpcCall&, RpcAnswer& a) {
  for (const auto& [name, value] : r.state.global_vars) a.strings.push_back(name + " = " + value);
  a.success = true;
}

// "name = value, name = value": one unknown name or malformed value changes nothing.
void WriteGlobals(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  // An empty argument leaves success false.
  if (c.long_arg.empty()) return;
  std::vector<std::pair<std::string, std::string>> updates;
  for (const std::string& assignment : SplitOn(c.long_arg, ", ")) {
    const std::size_t eq = assignment.find(" = ");
    if (eq == std::string::npos) return;
    const std::string name = assignment.substr(0, eq);
    std::string value;
    if (!NormaliseValueText(assignment.substr(eq + 3), value)) return;
    // Updates are gathered first, so any bad assignment returns before a single variable changes.
    // If a name repeats, its last value is the one kept.
    if (FindNamed(s.global_vars, name) == s.global_vars.end()) return;
    updates.emplace_back(name, value);
  }
  for (auto& [name, value] : updates) FindNamed(s.global_vars, name)->second = value;
  a.success = true;
}

}  // namespace

void AddGlobalVariables(ProcTable& table) {
  table.Add(Proc::kReadGlobals, ReadGlobals);
  table.Add(Proc::kWriteGlobals, WriteGlobals);
}

bool NormaliseValueText(const std::string& text, std::string& out) {
  const std::vector<std::string> tokens = SplitTokens(text);
  bool numbers = false, names = false;
  // Empty text, or text made only of numbers or only of names, is stored verbatim.
  for (const auto& t : tokens) (IsNumber(t) ? numbers : names) = true;
  if (!(numbers && names)) {
    out = text;
    return true;
  }
  // Coordinates: 8, 15 or 21 elements each, several joined by " : ".
  std::string result;
  for (const std::string& group : SplitOn(text, " : ")) {
    std::vector<std::string> t = SplitTokens(group);
    // For example, "0.5 0 0.3 180 0 180 WORLD WORLD_ORIGIN" has 8 tokens with names at positions 6
    // and 7, so it passes and is padded with 13 zeros to 21. A group of plain numbers inside mixed
    // text fails this check.
    if (t.size() != 8 && t.size() != 15 && t.size() != 21) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const bool is_name = (i == 6 || i == 7);
      if (IsNumber(t[i]) == is_name) return false;
    }
    while (t.size() < 21) t.push_back("0");
    for (const auto& e : t) result += (result.empty() ? "" : " ") + e;
  }
  out = result;
  return true;
}

void SimRobot::SetGlobalVariable(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  auto it = FindNamed(s.global_vars, name);
  if (it == s.global_vars.end()) {
    // Unlike WriteGlobals, this setter adds an unknown name at the end of the list.
    s.global_vars.emplace_back(name, value);
  } else {
    it->second = value;
  }
}

}  // namespace norvax::sim
