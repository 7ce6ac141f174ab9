// Tools and work coordinates: lists, queries and the changes, which need IDLE; "Flange" is
// always there and cannot be updated or removed. A test may put a tool in place directly.
#include "procedures.h"
#include "sim_robot.h"

namespace norvax::sim {
namespace {

// Linear search by exact name; returns the first match, or end() when no tool has that name.
auto FindTool(std::vector<ToolRecord>& tools, const std::string& name) {
  return std::find_if(tools.begin(), tools.end(),
                      [&](const ToolRecord& t) { return t.name == name; });
}

// A change of tools names one and needs IDLE.
bool MayChangeTool(const Controller& r, const RpcCall& c) {
  // An empty tool name is refused in any mode; the mode check is the IDLE requirement, shared by
  // add, update, remove and switch.
  return !c.tool.name.empty() && r.state.ctrl_mode == 1;
}

void AddTool(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  // A name already listed is refused; on any refusal a.success is left as it came in.
  if (!MayChangeTool(r, c) || FindTool(s.tools, c.tool.name) != s.tools.end()) return;
  s.tools.push_back(c.tool);
  a.success = true;
}

void UpdateTool(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  // Flange is refused before the lookup, so it is never overwritten here even in IDLE; otherwise
  // the whole record is replaced by the call's one.
  if (!MayChangeTool(r, c) || c.tool.name == "Flange") return;
  const auto it = FindTool(s.tools, c.tool.name);
  if (it == s.tools.end()) return;
  *it = c.tool;
  a.success = true;
}

void RemoveTool(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  if (!MayChangeTool(r, c) || c.tool.name == "Flange") return;
  const auto it = FindTool(s.tools, c.tool.name);
  if (it == s.tools.end()) return;
  s.tools.erase(it);
  // Removing the current tool falls back to Flange, which this file never lets a call remove.
  if (s.current_tool == c.tool.name) s.current_tool = "Flange";
  a.success = true;
}

void SwitchTool(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  // Switching also needs IDLE and a listed name; Flange may be switched to like any other tool.
  if (!MayChangeTool(r, c) || FindTool(s.tools, c.tool.name) == s.tools.end()) return;
  s.current_tool = c.tool.name;
  a.success = true;
}

// No mode check: queries answer in any mode, for the current tool or a named one.
void ToolParams(Controller& r, const std::string& name, RpcAnswer& a) {
  const auto it = FindTool(r.state.tools, name);
  if (it == r.state.tools.end()) return;
  a.tool = *it;
  a.success = true;
}

void ToolList(Controller& r, const RpcCall&, RpcAnswer& a) {
  // Names come out in list order: additions are appended and erase keeps the rest in order.
  for (const auto& t : r.state.tools) a.strings.push_back(t.name);
  a.success = true;
}

// The work coordinate a call names; null when it names none or an unknown one.
std::pair<std::string, std::array<float, 7>>* NamedWorkCoord(Controller& r, const RpcCall& c) {
  // Exactly one non-empty string is required; the returned pointer points into the vector and is
  // invalid after any later add or remove.
  if (c.strings.size() != 1 || c.strings[0].empty()) return nullptr;
  const auto it = FindNamed(r.state.work_coords, c.strings[0]);
  return it == r.state.work_coords.end() ? nullptr : &*it;
}

// A new or changed work coordinate: a name, a pose of 7 values, and IDLE.
bool WorkCoordArgs(const Controller& r, const RpcCall& c, std::array<float, 7>& pose) {
  if (c.strings.size() != 1 || c.strings[0].empty()) return false;
  // The pose must have exactly 7 floats, so a call with 6 is refused, and the mode must be IDLE.
  if (c.floats.size() != 7 || r.state.ctrl_mode != 1) return false;
  std::copy(c.floats.begin(), c.floats.end(), pose.begin());
  return true;
}

void AddWorkCoord(Controller& r, const RpcCall& c, RpcAnswer& a) {
  std::array<float, 7> pose{};
  // Arguments are checked before the duplicate lookup; a name already present is refused.
  if (!WorkCoordArgs(r, c, pose) || NamedWorkCoord(r, c) != nullptr) return;
  r.state.work_coords.emplace_back(c.strings[0], pose);
  a.success = true;
}

void UpdateWorkCoord(Controller& r, const RpcCall& c, RpcAnswer& a) {
  std::array<float, 7> pose{};
  auto* wc = NamedWorkCoord(r, c);
  if (!WorkCoordArgs(r, c, pose) || wc == nullptr) return;
  wc->second = pose;
  a.success = true;
}

void RemoveWorkCoord(Controller& r, const RpcCall& c, RpcAnswer& a) {
  // Removal needs only the name and IDLE, no pose; the second lookup cannot miss because
  // NamedWorkCoord just found it.
  if (NamedWorkCoord(r, c) == nullptr || r.state.ctrl_mode != 1) return;
  r.state.work_coords.erase(FindNamed(r.state.work_coords, c.strings[0]));
  a.success = true;
}

void WorkCoordPose(Controller& r, const RpcCall& c, RpcAnswer& a) {
  const auto* wc = NamedWorkCoord(r, c);
  if (wc == nullptr) return;
  a.floats.assign(wc->second.begin(), wc->second.end());
  a.success = true;
}

void WorkCoordList(Controller& r, const RpcCall&, RpcAnswer& a) {
  for (const auto& wc : r.state.work_coords) a.strings.push_back(wc.first);
  a.success = true;
}

}  // namespace

void AddToolsWorkCoords(ProcTable& table) {
  table.Add(Proc::kAddTool, AddTool);
  table.Add(Proc::kUpdateTool, UpdateTool);
  table.Add(Proc::kRemoveTool, RemoveTool);
  table.Add(Proc::kSwitchTool, SwitchTool);
  // Answers with the record of current_tool; if that name is not in the list, the answer stays
  // unsuccessful.
  table.Add(Proc::kCurrentTool, [](Controller& r, const RpcCall&, RpcAnswer& a) {
    ToolParams(r, r.state.current_tool, a);
  });
  table.Add(Proc::kNamedTool,
            [](Controller& r, const RpcCall& c, RpcAnswer& a) { ToolParams(r, c.tool.name, a); });
  table.Add(Proc::kToolList, ToolList);
  table.Add(Proc::kAddWorkCoord, AddWorkCoord);
  table.Add(Proc::kUpdateWorkCoord, UpdateWorkCoord);
  table.Add(Proc::kRemoveWorkCoord, RemoveWorkCoord);
  table.Add(Proc::kWorkCoordPose, WorkCoordPose);
  table.Add(Proc::kWorkCoordList, WorkCoordList);
}

// Test path: takes the robot mutex and skips the IDLE and Flange rules. It inserts or replaces the
// tool by name and makes it current, so Flange itself can be replaced here.
void SimRobot::PutTool(const ToolRecord& tool) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  const auto it = FindTool(s.tools, tool.name);
  if (it == s.tools.end()) {
    s.tools.push_back(tool);
  } else {
    *it = tool;
  }
  s.current_tool = tool.name;
}

}  // namespace norvax::sim
