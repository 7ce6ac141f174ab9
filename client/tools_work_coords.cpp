// Tools and work coordinates kept on the robot: lists, queries and the changes, which need
// IDLE and check the name against the robot's list first.

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "client_tables.h"
#include "conversions.h"
#include "operation.h"
#include "qmo_client.h"

namespace norvax::qmo_client {

namespace {

// Gives the robot time to apply a tool change before the next command relies on it.
constexpr std::chrono::milliseconds kToolChangePause{100};

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Existence is judged from a fresh list; every failure of the fetch carries the exist text.
bool Exists(OperationsRPC& rpc, ProcedureId list_id, const char* exist_op,
            const std::string& name) {
  std::vector<std::string> names;
  Operation(exist_op).Answered(rpc.RequestStringList(list_id, names));
  return Contains(names, name);
}

// The tool's values as they go onto the wire, refused when one is not finite there.
void RequireFiniteTool(const Operation& op, const qmo::ToolParams& params) {
  op.RequireFinite("params", {static_cast<float>(params.mass)});
  op.RequireFinite("params", Narrowed(params.CoM));
  op.RequireFinite("params", Narrowed(params.inertia));
  op.RequireFinite("params", Narrowed(params.tcp_location));
}

// Update, Remove and Switch: the tool must exist; Remove and Switch send only the name.
void ChangeExistingTool(QMOClient& client, const char* op_name, ProcedureId id,
                        const std::string& name, const qmo::ToolParams& params) {
  const Operation op(op_name);
  op.RequireIdle(client);
  if (id == ProcedureId::kRemoveTool && name == kDefaultToolName) {
    op.Fail<std::logic_error>("Removing [" + kDefaultToolName + "] is not allowed");
  }
  if (!client.Tool_exist_impl(name)) {
    op.Fail<std::logic_error>("The specified tool [" + name + "] does not exist");
  }
  RequireFiniteTool(op, params);
  op.Delivered(client.operations_rpc.UpdateTool(id, name, params));
  std::this_thread::sleep_for(kToolChangePause);
}

// Add needs a new name, Update and Remove an existing one; Remove sends no pose.
void ChangeWorkCoord(QMOClient& client, const char* op_name, ProcedureId id,
                     const std::string& name, const std::array<double, 7>* pose) {
  const Operation op(op_name);
  op.RequireIdle(client);
  const bool exists = client.WorkCoord_exist_impl(name);
  if (id == ProcedureId::kAddWorkCoord && exists) {
    op.Fail<std::logic_error>("The specified work coordinate [" + name + "] already exists");
  }
  if (id != ProcedureId::kAddWorkCoord && !exists) {
    op.Fail<std::logic_error>("The specified work coordinate [" + name + "] does not exist");
  }
  std::vector<float> values;
  if (pose != nullptr) {
    values.assign(pose->begin(), pose->end());
    op.RequireFinite("pose", values);
  }
  op.Delivered(client.operations_rpc.GeneralCall(id, {}, {}, values, {name}));
}

}  // namespace

void QMOClient::Tool_list_impl(std::vector<std::string>& names) {
  Operation("Tool::list").Answered(operations_rpc.RequestStringList(ProcedureId::kToolList, names));
}

bool QMOClient::Tool_exist_impl(const std::string& name) {
  return Exists(operations_rpc, ProcedureId::kToolList, "Tool::exist", name);
}

std::string QMOClient::Tool_name_impl() {
  std::string name;
  qmo::ToolParams params;
  Operation("Tool::name").Answered(operations_rpc.RequestToolParams({}, name, params));
  return name;
}

void QMOClient::Tool_params_impl(qmo::ToolParams& params) {
  std::string name;
  Operation("Tool::params").Answered(operations_rpc.RequestToolParams({}, name, params));
}

void QMOClient::Tool_params_impl(const std::string& name, qmo::ToolParams& params) {
  const Operation op("Tool::params");
  // Asked of the robot even for an empty name, which is then refused all the same: it would
  // ask for the current tool instead.
  if (!Tool_exist_impl(name) || name.empty()) {
    op.Fail<std::logic_error>("The specified tool [" + name + "] does not exist");
  }
  std::string reply_name;
  op.Answered(operations_rpc.RequestToolParams(name, reply_name, params));
}

void QMOClient::Tool_Add_impl(const std::string& name, const qmo::ToolParams& params) {
  const Operation op("Tool::Add");
  op.RequireIdle(*this);
  if (Tool_exist_impl(name)) {
    op.Fail<std::logic_error>("The specified tool [" + name + "] already exists");
  }
  RequireFiniteTool(op, params);
  op.Delivered(operations_rpc.UpdateTool(ProcedureId::kAddTool, name, params));
  std::this_thread::sleep_for(kToolChangePause);
}

void QMOClient::Tool_Update_impl(const std::string& name, const qmo::ToolParams& params) {
  ChangeExistingTool(*this, "Tool::Update", ProcedureId::kUpdateTool, name, params);
}

void QMOClient::Tool_Remove_impl(const std::string& name) {
  ChangeExistingTool(*this, "Tool::Remove", ProcedureId::kRemoveTool, name, {});
}

void QMOClient::Tool_Switch_impl(const std::string& name) {
  ChangeExistingTool(*this, "Tool::Switch", ProcedureId::kSwitchTool, name, {});
}

void QMOClient::WorkCoord_list_impl(std::vector<std::string>& names) {
  Operation("WorkCoord::list")
      .Answered(operations_rpc.RequestStringList(ProcedureId::kWorkCoordList, names));
}

bool QMOClient::WorkCoord_exist_impl(const std::string& name) {
  return Exists(operations_rpc, ProcedureId::kWorkCoordList, "WorkCoord::exist", name);
}

void QMOClient::WorkCoord_pose_impl(const std::string& name, std::array<double, 7>& pose) {
  Operation("WorkCoord::pose").Answered(operations_rpc.RequestWorkCoordPose(name, pose));
}

void QMOClient::WorkCoord_Add_impl(const std::string& name, const std::array<double, 7>& pose) {
  ChangeWorkCoord(*this, "WorkCoord::Add", ProcedureId::kAddWorkCoord, name, &pose);
}

void QMOClient::WorkCoord_Update_impl(const std::string& name, const std::array<double, 7>& pose) {
  ChangeWorkCoord(*this, "WorkCoord::Update", ProcedureId::kUpdateWorkCoord, name, &pose);
}

void QMOClient::WorkCoord_Remove_impl(const std::string& name) {
  ChangeWorkCoord(*this, "WorkCoord::Remove", ProcedureId::kRemoveWorkCoord, name, nullptr);
}

}  // namespace norvax::qmo_client
