// Plans and primitives: starting them, plans pausing and stepping through breakpoints,
// their progress in each time step, the primitive states and plan information of the
// string-data service; the plans, timings and scripted texts a test sets.
#include <cctype>

#include "procedures.h"
#include "sim_robot.h"

namespace norvax::sim {
namespace {

// Every plan has this many nodes, whatever its name: StepPrograms ends a plan once the node index
// reaches it, and PlanInfo reports node1 to node3.
constexpr int kPlanNodes = 3;

// Accepts letters, digits, '_' and '-'; an empty name is rejected.
bool IsIdentifier(const std::string& s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// "Name(params)[props]".
bool StartPrimitive(Controller& r, const std::string& text) {
  RobotState& s = r.state;
  // rfind takes the last ")[", so a ")[" inside the parameters stays in them. Example: "P(a)[b]"
  // gives open 1 and mid 3; the parameters are "a" (length 3-1-1) and the properties are "b"
  // (length 7-3-3).
  const std::size_t open = text.find('(');
  const std::size_t mid = text.rfind(")[");
  if (open == std::string::npos || mid == std::string::npos || mid < open || text.back() != ']') {
    return false;
  }
  const std::string name = text.substr(0, open);
  if (!IsIdentifier(name)) return false;
  // State changes only after every check has passed, so rejected text leaves the previous
  // primitive's state untouched.
  s.pt_name = name;
  s.pt_params = text.substr(open + 1, mid - open - 1);
  s.pt_props = text.substr(mid + 2, text.size() - mid - 3);
  s.pt_running = true;
  s.pt_started = true;
  s.pt_time = 0.0;
  s.system_state = 5;
  r.Log(20, 0, "Primitive [" + name + "] started");
  return true;
}

void Primitive(Controller& r, const RpcCall& c, RpcAnswer& a) {
  // The && short-circuits, so outside mode 8, or when not operational, the text is never parsed.
  a.success = r.state.ctrl_mode == 8 && r.Operational() && StartPrimitive(r, c.long_arg);
}

void ExecutePlan(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  // Needs plan mode 7 and exactly one int, although that int's value is not read here; each early
  // return leaves success unset.
  if (s.ctrl_mode != 7 || !r.Operational() || c.ints.size() != 1) return;
  if (std::find(s.plans.begin(), s.plans.end(), c.long_arg) == s.plans.end()) {
    r.Log(40, 2201, "Plan [" + c.long_arg + "] does not exist");
    return;
  }
  s.plan_running = true;
  // Starting a plan, even over a running one, clears any pause and any pending breakpoint wait.
  s.plan_paused = s.waiting_for_step = false;
  s.assigned_plan = c.long_arg;
  s.plan_node = 0;
  s.plan_node_time = 0.0;
  s.system_state = 5;
  r.Log(20, 0, "Plan [" + c.long_arg + "] started");
  a.success = true;
}

void PlanList(Controller& r, const RpcCall&, RpcAnswer& a) {
  a.strings = r.state.plans;
  a.success = true;
}

void PausePlan(Controller& r, bool paused, RpcAnswer& a) {
  // Serves both pause and resume; both fail unless a plan is running in mode 7.
  if (r.state.ctrl_mode == 7 && r.state.plan_running) {
    r.state.plan_paused = paused;
    a.success = true;
  }
}

void BreakpointMode(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  if (s.ctrl_mode == 7 && c.ints.size() == 1) {
    s.breakpoint_mode = c.ints[0] != 0;
    // Turning breakpoint mode off releases a plan that is waiting at a node.
    if (!s.breakpoint_mode) s.waiting_for_step = false;
    a.success = true;
  }
}

void StepBreakpoint(Controller& r, const RpcCall&, RpcAnswer& a) {
  RobotState& s = r.state;
  // Stepping succeeds only while a plan is actually waiting at a breakpoint.
  if (s.ctrl_mode == 7 && s.breakpoint_mode && s.waiting_for_step) {
    s.waiting_for_step = false;
    a.success = true;
  }
}

// None before the first primitive.
void PrimitiveStates(Controller& r, StringAnswer& a) {
  const RobotState& s = r.state;
  // Scripted lines take priority, even an empty script. Otherwise, generated lines appear after
  // the first primitive has started. With neither, the answer has no lines but still succeeds.
  if (s.pt_states_scripted) {
    a.strings = s.pt_states_script;
  } else if (s.pt_started) {
    a.strings = {"ptName = " + s.pt_name, "terminated = " + std::string(s.pt_running ? "0" : "1"),
                 "reachedTarget = " + std::string(s.pt_running ? "0" : "1"),
                 "timePeriod = " + FormatNumber(s.pt_time)};
  }
  a.success = true;
}

void PlanInfo(Controller& r, StringAnswer& a) {
  const RobotState& s = r.state;
  const bool run = s.plan_running;
  // Nodes are reported 1-based: internal node 0 is "node1".
  const std::string node = run ? "node" + std::to_string(s.plan_node + 1) : "";
  // Eight fields in a fixed order. When no plan runs, only the assigned plan, the scale and the
  // wait flag carry values. A scale of 50 is reported as 0.5.
  a.strings = {run ? std::string("MoveJ") : "",
               node,
               run ? "rootNode/" + node : "",
               run ? FormatNumber(s.plan_node_time) : "0",
               run ? std::to_string(s.plan_node + 1) : "0",
               s.assigned_plan,
               FormatNumber(s.velocity_scale / 100.0),
               s.waiting_for_step ? "1" : "0"};
  // Overrides fields by position. ScriptPlanInfo only accepts indices 0 to 7, the eight fields
  // above, so .at never throws for entries stored through it.
  for (const auto& [index, text] : s.plan_info_script) a.strings.at(index) = text;
  a.success = true;
}

}  // namespace

void AddPlansPrimitives(ProcTable& table) {
  table.Add(Proc::kPrimitive, Primitive);
  table.Add(Proc::kExecutePlan, ExecutePlan);
  table.Add(Proc::kPlanList, PlanList);
  // Capture-less lambdas convert to the RpcHandler function-pointer type, which lets one function
  // serve two ids.
  table.Add(Proc::kPausePlan,
            [](Controller& r, const RpcCall&, RpcAnswer& a) { PausePlan(r, true, a); });
  table.Add(Proc::kResumePlan,
            [](Controller& r, const RpcCall&, RpcAnswer& a) { PausePlan(r, false, a); });
  table.Add(Proc::kBreakpointMode, BreakpointMode);
  table.Add(Proc::kStepBreakpoint, StepBreakpoint);
  table.Add(StrProc::kPrimitiveStates, PrimitiveStates);
  table.Add(StrProc::kPlanInfo, PlanInfo);
}

// A plan walks through its nodes at the velocity scale; in breakpoint mode it waits at
// each node for a step.
void Controller::StepPrograms(double dt) {
  RobotState& s = state;
  if (s.pt_running) {
    // Primitive time runs in plain simulated seconds and is not scaled by the velocity scale.
    s.pt_time += dt;
    if (s.pt_time >= s.pt_duration) {
      s.pt_running = false;
      // Goes back to 4 only if the state is still 5, so a system state set meanwhile is kept.
      if (s.system_state == 5) s.system_state = 4;
      Log(20, 0, "Primitive [" + s.pt_name + "] finished");
    }
  }
  // A paused plan, or one waiting at a breakpoint, keeps its node time frozen.
  if (!s.plan_running || s.plan_paused || s.waiting_for_step) return;
  // The scale is a percentage, floored at 1 so that scale 0 still creeps forward. Example: at
  // scale 50 with dt 0.01, node time grows by 0.005 per step, so a 1 s node takes 2 s.
  s.plan_node_time += dt * std::max(s.velocity_scale, 1) / 100.0;
  if (s.plan_node_time < s.plan_node_duration) return;
  // Time beyond the node's duration is discarded, not carried into the next node.
  s.plan_node_time = 0.0;
  if (++s.plan_node >= kPlanNodes) {
    s.plan_running = false;
    s.plan_node = 0;
    if (s.system_state == 5) s.system_state = 4;
    Log(20, 0, "Plan [" + s.assigned_plan + "] finished");
    return;
  }
  // The wait is set on entering the next node, so a plan starts node 1 without stopping and first
  // waits on reaching node 2.
  if (s.breakpoint_mode) s.waiting_for_step = true;
}

void SimRobot::SetPlans(const std::vector<std::string>& plans) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.plans = plans;
}

void SimRobot::SetPlanNodeDuration(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.plan_node_duration = seconds;
}

void SimRobot::SetPrimitiveDuration(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.pt_duration = seconds;
}

void SimRobot::ScriptPrimitiveStates(bool scripted) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.pt_states_scripted = scripted;
  // Turning scripting on this way starts with an empty script, so the answer has no lines until
  // some are added.
  core_.state.pt_states_script.clear();
}

void SimRobot::AddPrimitiveStateLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding a line turns scripting on by itself.
  core_.state.pt_states_scripted = true;
  core_.state.pt_states_script.push_back(line);
}

bool SimRobot::ScriptPlanInfo(int index, const std::string& text) {
  // The index is checked before the lock is taken; 0 to 7 match PlanInfo's eight fields.
  if (index < 0 || index > 7) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.plan_info_script[index] = text;
  return true;
}

void SimRobot::ClearPlanInfoScript() {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.plan_info_script.clear();
}

}  // namespace norvax::sim
