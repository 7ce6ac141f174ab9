// Global variables of the robot's task programs, read and written as value text.

#include <stdexcept>

#include "operation.h"
#include "qmo_client.h"
#include "value_text.h"

namespace norvax::qmo_client {

namespace {

using qmo::tcz::ExtCtrlMode;

}  // namespace

// The robot returns its global variables as text lines, one string each.
void QMOClient::Robot_global_variables_impl(std::vector<std::string>& global_vars) {
  const Operation op("Robot::global_variables");
  op.Answered(operations_rpc.RequestStringList(ProcedureId::kGetGlobalVariables, global_vars));
}

// Parses each line returned by the overload above as an assignment into the map.
void QMOClient::Robot_global_variables_impl(qmo::VariableMap& global_vars) {
  std::vector<std::string> lines;
  Robot_global_variables_impl(lines);
  ReadAssignmentLines(lines, global_vars);
}

void QMOClient::Robot_SetGlobalVariables_impl(const qmo::VariableMap& global_vars) {
  const Operation op("Robot::SetGlobalVariables");
  if (global_vars.empty()) {
    op.Fail<std::length_error>("Input map [global_vars] is empty");
  }
  // Only a variable the robot already has can be assigned.
  qmo::VariableMap current;
  // The robot's current set is fetched on every call, and any unknown name fails before anything
  // is sent.
  Robot_global_variables_impl(current);
  for (const auto& entry : global_vars) {
    if (current.count(entry.first) == 0) {
      op.Fail<std::logic_error>("The specified global variable [" + entry.first +
                                "] does not exist");
    }
  }
  // The map is sent as one text. It must fit the size limit, parse back to the same map and hold
  // only finite values.
  const std::string text = AssignmentText(global_vars);
  RequireBuiltTextFits(op, "Input map [global_vars] is", text.size());
  RequireAssignmentReadsBack(op, "global_vars", text, global_vars);
  RequireFiniteValues(op, "global_vars", global_vars);
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kSetGlobalVariables, text));
}

// The text goes out unparsed: there is no check of names against the robot's variables. It is only
// allowed in NRT_PLAN_EXECUTION mode.
void QMOClient::Robot_SetGlobalVariables_impl(const std::string& global_vars) {
  const Operation op("Robot::SetGlobalVariables");
  op.RequireMode(*this, {ExtCtrlMode::NRT_PLAN_EXECUTION});
  RequireInputTextFits(op, "global_vars", global_vars.size());
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kSetGlobalVariables, global_vars));
}

}  // namespace norvax::qmo_client
