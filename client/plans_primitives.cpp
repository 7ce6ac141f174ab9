// Plans and primitives stored on the robot: listing and starting plans, pausing, plan
// information, breakpoints, starting primitives and reading their states.

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "operation.h"
#include "qmo_client.h"
#include "value_text.h"

namespace norvax::qmo_client {

namespace {

using qmo::tcz::ExtCtrlMode;

// The robot gives no signal that a plan or primitive has started; a fixed pause is the wait.
constexpr std::chrono::milliseconds kStartPause{200};

// A reply with an empty line was torn on the way; asked again at once, this many times in all.
constexpr int kPrimitiveStatesAttempts = 6;

// Sleeps kStartPause (200 ms) only when the caller asked to block; otherwise it returns at once,
// and the plan or primitive may not be running yet when the caller goes on.
void PauseUntilStarted(bool block_until_started) {
  if (block_until_started) {
    std::this_thread::sleep_for(kStartPause);
  }
}

}  // namespace

// Fills plan_list from the operations service; unlike the other plan calls it checks no control
// mode, so the index overload of Robot_ExecutePlan_impl can call it first.
void QMOClient::Robot_plan_list_impl(std::vector<std::string>& plan_list) {
  const Operation op("Robot::plan_list");
  op.Answered(operations_rpc.RequestStringList(ProcedureId::kPlanList, plan_list));
}

// Resolves the index to a name through a freshly fetched list, then hands over to the name
// overload, which does the mode check and the call. Example: with plans {"a", "b"}, index 1 runs
// "b" and index 2 is rejected through op.Fail with std::invalid_argument. The list is fetched on
// each call, so the index follows the robot's order at that moment.
void QMOClient::Robot_ExecutePlan_impl(unsigned int index, bool continue_exec,
                                       bool block_until_started) {
  std::vector<std::string> plans;
  Robot_plan_list_impl(plans);
  const Operation op("Robot::ExecutePlan");
  if (index >= plans.size()) {
    op.Fail<std::invalid_argument>("Input parameter [index] is outside the valid range");
  }
  Robot_ExecutePlan_impl(plans[index], continue_exec, block_until_started);
}

// Requires NRT_PLAN_EXECUTION, sends the plan name with continue_exec as one integer flag (1 or
// 0), then waits the fixed start pause only if asked.
void QMOClient::Robot_ExecutePlan_impl(const std::string& name, bool continue_exec,
                                       bool block_until_started) {
  const Operation op("Robot::ExecutePlan");
  op.RequireMode(*this, {ExtCtrlMode::NRT_PLAN_EXECUTION});
  op.Delivered(
      operations_rpc.GeneralCall(ProcedureId::kExecutePlan, name, {continue_exec ? 1 : 0}));
  PauseUntilStarted(block_until_started);
}

// The flag picks between two separate procedures, pause or resume, and the failure text that goes
// with each.
void QMOClient::Robot_PausePlan_impl(bool pause) {
  const Operation op("Robot::PausePlan");
  op.RequireMode(*this, {ExtCtrlMode::NRT_PLAN_EXECUTION});
  op.Succeeded(
      operations_rpc.GeneralCall(pause ? ProcedureId::kPausePlan : ProcedureId::kResumePlan),
      pause ? "Failed to execute pause request" : "Failed to execute resume request");
}

// Plan information comes from the string-data service rather than the operations service, and is
// asked only in plan-execution mode.
void QMOClient::Robot_plan_info_impl(qmo::PlanInfo& plan_info) {
  const Operation op("Robot::plan_info");
  op.RequireMode(*this, {ExtCtrlMode::NRT_PLAN_EXECUTION});
  op.Answered(string_data_rpc.RequestPlanInfo(plan_info));
}

// The flag travels as the integer 1 or 0, with an empty second argument.
void QMOClient::Robot_SetBreakpointMode_impl(bool is_enabled) {
  const Operation op("Robot::SetBreakpointMode");
  op.RequireMode(*this, {ExtCtrlMode::NRT_PLAN_EXECUTION});
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kBreakpointMode, {}, {is_enabled ? 1 : 0}));
}

void QMOClient::Robot_StepBreakpoint_impl() {
  const Operation op("Robot::StepBreakpoint");
  op.RequireMode(*this, {ExtCtrlMode::NRT_PLAN_EXECUTION});
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kStepBreakpoint));
}

// Builds the command text name(inputs)[properties] from the two maps. Before anything is sent, its
// length is checked, it is read back against the name and maps, and both maps are checked for
// finite values; only after all four checks is it delivered.
void QMOClient::Robot_ExecutePrimitive_impl(const std::string& primitive_name,
                                            const qmo::VariableMap& input_params,
                                            const qmo::VariableMap& properties,
                                            bool block_until_started) {
  const Operation op("Robot::ExecutePrimitive");
  op.RequireMode(*this, {ExtCtrlMode::NRT_PRIMITIVE_EXECUTION});
  const std::string command =
      primitive_name + "(" + AssignmentText(input_params) + ")[" + AssignmentText(properties) + "]";
  RequireBuiltTextFits(op, "Input maps are", command.size());
  RequireCommandReadsBack(op, command, primitive_name, input_params, properties);
  RequireFiniteValues(op, "input_params", input_params);
  RequireFiniteValues(op, "properties", properties);
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kExecutePrimitive, command));
  PauseUntilStarted(block_until_started);
}

// Sends a caller-written command text as it is; only its length is checked, with no read-back or
// finiteness checks as in the map overload.
void QMOClient::Robot_ExecutePrimitive_impl(const std::string& pt_cmd, bool block_until_started) {
  const Operation op("Robot::ExecutePrimitive");
  op.RequireMode(*this, {ExtCtrlMode::NRT_PRIMITIVE_EXECUTION});
  RequireInputTextFits(op, "pt_cmd", pt_cmd.size());
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kExecutePrimitive, pt_cmd));
  PauseUntilStarted(block_until_started);
}

// Asks up to kPrimitiveStatesAttempts (6) times, with no pause between tries. The first reply
// without an empty line is moved into primitive_states; if all six have one, the call goes to
// op.Fail with std::runtime_error, and primitive_states is assigned only on success.
void QMOClient::Robot_primitive_states_impl(std::vector<std::string>& primitive_states) {
  const Operation op("Robot::primitive_states");
  std::vector<std::string> lines;
  for (int attempt = 0; attempt < kPrimitiveStatesAttempts; ++attempt) {
    op.Answered(string_data_rpc.RequestPtStates(lines));
    // any_of over an empty vector is false, so a reply with no lines at all is accepted.
    const bool corrupted =
        std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.empty(); });
    if (!corrupted) {
      primitive_states = std::move(lines);
      return;
    }
  }
  op.Fail<std::runtime_error>("Still received corrupted data after several attempts");
}

// Takes its lines from the overload above, so the same retries and checks apply, then parses them
// as assignments into the map.
void QMOClient::Robot_primitive_states_impl(qmo::VariableMap& primitive_states) {
  std::vector<std::string> lines;
  Robot_primitive_states_impl(lines);
  ReadAssignmentLines(lines, primitive_states);
}

}  // namespace norvax::qmo_client
