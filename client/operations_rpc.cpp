/*
 * Wraps the operations service's remote procedures: each request is built by MakeRequest, sent
 * through Call, and its reply is checked for shape before any output is written. Init must run
 * first, because Call reports FAULT while no client exists. Failures are returned as TczState
 * codes and logged, never thrown.
 */
#include "operations_rpc.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "client_tables.h"
#include "conversions.h"
#include "operation.h"

namespace norvax::qmo_client {

namespace {

qmo_msgs::msg::RPCRequest MakeRequest(ProcedureId procedure_id) {
  qmo_msgs::msg::RPCRequest request;
  // Only the procedure id is set here; callers fill in the arguments that procedure needs.
  request.procedure_id(ToWire(procedure_id));
  return request;
}

}  // namespace

TczState OperationsRPC::Init(const middleware2::DefaultNode& node, const std::string& topic_suffix,
                             Client::ServerLocator robot) {
  const std::string name = kOperationsRpcTopicBase + topic_suffix;
  spdlog::debug(Operation("Robot").Text("Creating RPC client on topic: " + name));
  // A repeated Init replaces the client; Init itself always reports OK.
  rpc_ = std::make_shared<Client>(node.participant, name, std::move(robot));
  return _MakeTczState(OK);
}

TczState OperationsRPC::Call(const qmo_msgs::msg::RPCRequest& request,
                             qmo_msgs::msg::RPCReply& reply) {
  // Before Init, rpc_ is null, so the call fails without sending anything.
  if (!rpc_ || !rpc_->Call(request, reply, kReplyTimeoutSeconds)) {
    spdlog::debug("Failed to send remote call or server reply timeout");
    return _MakeTczState(FAULT);
  }
  if (!reply.success() ||
      reply.procedure_id() != static_cast<std::uint32_t>(request.procedure_id())) {
    spdlog::debug("Remote procedure failed");
    return _MakeTczState(FAULT);
  }
  return _MakeTczState(OK);
}

TczState OperationsRPC::GeneralCall(ProcedureId procedure_id, const std::string& long_string_arg,
                                    const std::vector<int>& int_args,
                                    const std::vector<float>& float_args,
                                    const std::vector<std::string>& string_args) {
  auto request = MakeRequest(procedure_id);
  request.long_string_arg(long_string_arg);
  request.int_args(std::vector<std::int32_t>(int_args.begin(), int_args.end()));
  request.float_args(float_args);
  request.string_args(string_args);
  qmo_msgs::msg::RPCReply reply;
  return Call(request, reply);
}

TczState OperationsRPC::SwitchCtrlMode(qmo::tcz::ExtCtrlMode mode) {
  // The mode travels as the only int argument.
  return GeneralCall(ProcedureId::kSwitchCtrlMode, {}, {static_cast<int>(mode)});
}

TczState OperationsRPC::RequestStringList(ProcedureId procedure_id,
                                          std::vector<std::string>& list) {
  qmo_msgs::msg::RPCReply reply;
  const TczState state = Call(MakeRequest(procedure_id), reply);
  if (state.code == OK) {
    // The list is written only on OK and is left untouched on failure.
    list = std::move(reply.string_container());
  }
  return state;
}

TczState OperationsRPC::RequestServerVersion(std::string& version) {
  std::vector<std::string> strings;
  // Whatever code the request failed with is reported as FAULT.
  if (RequestStringList(ProcedureId::kServerVersion, strings).code != OK) {
    return _MakeTczState(FAULT);
  }
  if (strings.empty()) {
    spdlog::error(Operation("Robot").Text("Server version reply carries no version"));
    return _MakeTczState(FAULT);
  }
  // Only the first string is taken as the version; any further strings are ignored.
  version = strings.front();
  spdlog::debug("Received QMO version = {}", version);
  spdlog::debug(Operation("Robot").Text("Synced server version"));
  return _MakeTczState(OK);
}

TczState OperationsRPC::RequestRobotInfo(qmo::RobotInfo& info) {
  qmo_msgs::msg::RPCReply reply;
  if (Call(MakeRequest(ProcedureId::kRobotInfo), reply).code != OK) {
    return _MakeTczState(FAULT);
  }
  if (reply.int_container().empty() || reply.string_container().empty()) {
    spdlog::error(Operation("Robot").Text("Robot information reply is incomplete"));
    return _MakeTczState(FAULT);
  }
  const std::int32_t dof = reply.int_container().front();
  // The count is widened through int64 before the size_t cast, so with a 64-bit size_t a reply of
  // -1 is stored as 18446744073709551615.
  info.DoF = static_cast<std::size_t>(static_cast<std::int64_t>(dof));
  info.software_ver = reply.string_container().front();
  // Sizing the vectors by a negative or oversized count would allocate without bound; the
  // start-up names the fault from the count left in info.DoF.
  if (dof < 0 || static_cast<std::size_t>(dof) > kMaxDoF) {
    return _MakeTczState(FAULT);
  }
  const auto n = static_cast<std::size_t>(dof);
  // On a float count mismatch below, these vectors are already resized to n but hold no values
  // from this reply.
  info.q_max.resize(n, 0.0);
  info.q_min.resize(n, 0.0);
  info.dq_max.resize(n, 0.0);
  info.tau_max.resize(n, 0.0);

  const auto& values = reply.float_container();
  // The four limit arrays arrive concatenated: for n = 7 the 28 floats are q_max at 0-6, q_min at
  // 7-13, dq_max at 14-20 and tau_max at 21-27.
  if (values.size() != 4 * n) {
    spdlog::error(Operation("Robot").Text("Concatenated float container has invalid total size"));
    return _MakeTczState(FAULT);
  }
  for (std::size_t i = 0; i < n; ++i) {
    info.q_max[i] = values[i];
    info.q_min[i] = values[n + i];
    info.dq_max[i] = values[2 * n + i];
    info.tau_max[i] = values[3 * n + i];
  }
  return _MakeTczState(OK);
}

TczState OperationsRPC::UpdateTool(ProcedureId procedure_id, const std::string& tool_name,
                                   const qmo::ToolParams& params) {
  auto request = MakeRequest(procedure_id);
  // This is a reference into the request, so the fields set below are sent with it.
  auto& tool = request.tool_params();
  tool.name(tool_name);
  tool.mass(static_cast<float>(params.mass));
  Narrow(params.CoM, tool.CoM());
  Narrow(params.inertia, tool.inertia());
  Narrow(params.tcp_location, tool.tcp_location());
  qmo_msgs::msg::RPCReply reply;
  return Call(request, reply);
}

TczState OperationsRPC::RequestToolParams(const std::string& tool_name, std::string& name,
                                          qmo::ToolParams& params) {
  // An empty name asks for the currently mounted tool; any other name asks for that tool and is
  // sent in the tool parameters.
  auto request = MakeRequest(tool_name.empty() ? ProcedureId::kCurrentToolParams
                                               : ProcedureId::kNamedToolParams);
  if (!tool_name.empty()) {
    request.tool_params().name(tool_name);
  }
  qmo_msgs::msg::RPCReply reply;
  const TczState state = Call(request, reply);
  if (state.code != OK) {
    return state;
  }
  const auto& tool = reply.tool_params();
  // `name` and `params` are written only after an OK reply.
  name = tool.name();
  params.mass = tool.mass();
  Widen(tool.CoM(), params.CoM);
  Widen(tool.inertia(), params.inertia);
  Widen(tool.tcp_location(), params.tcp_location);
  return state;
}

TczState OperationsRPC::RequestDeviceList(std::map<std::string, bool>& devices) {
  qmo_msgs::msg::RPCReply reply;
  const TczState state = Call(MakeRequest(ProcedureId::kDeviceList), reply);
  if (state.code != OK) {
    return state;
  }
  const auto& names = reply.string_container();
  const auto& values = reply.int_container();
  // The map is cleared only after this check, so a mismatched reply leaves the caller's map as it
  // was.
  if (names.size() != values.size()) {
    spdlog::debug("Size mismatch between device states names and device states values");
    return _MakeTczState(FAULT);
  }
  devices.clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // emplace keeps the first entry when a name repeats, and any nonzero value counts as true.
    devices.emplace(names[i], values[i] != 0);
  }
  return state;
}

TczState OperationsRPC::RequestReachability(const std::array<double, 7>& pose,
                                            const std::vector<double>& seed_positions, bool flag,
                                            std::pair<bool, std::vector<double>>& result) {
  auto request = MakeRequest(ProcedureId::kReachability);
  request.int_args({flag ? 1 : 0});
  auto& floats = request.float_args();
  // The float arguments are the 7 pose values followed by the seed positions, each converted to
  // float: 7 seeds give 14 floats.
  floats.assign(pose.begin(), pose.end());
  floats.insert(floats.end(), seed_positions.begin(), seed_positions.end());
  qmo_msgs::msg::RPCReply reply;
  const TczState state = Call(request, reply);
  if (state.code != OK) {
    return state;
  }
  if (reply.int_container().size() != 1) {
    spdlog::debug("Size of int container is {}, expecting 1", reply.int_container().size());
    return _MakeTczState(FAULT);
  }
  // The reply must carry one joint value per seed position, plus a single int for the verdict.
  if (reply.float_container().size() != seed_positions.size()) {
    spdlog::debug("Size of float container is {}, expecting {}", reply.float_container().size(),
                  seed_positions.size());
    return _MakeTczState(FAULT);
  }
  result.first = reply.int_container().front() != 0;
  Widen(reply.float_container(), result.second);
  return state;
}

TczState OperationsRPC::RequestWorkCoordPose(const std::string& name, std::array<double, 7>& pose) {
  auto request = MakeRequest(ProcedureId::kWorkCoordPose);
  request.string_args({name});
  qmo_msgs::msg::RPCReply reply;
  const TczState state = Call(request, reply);
  if (state.code != OK) {
    return state;
  }
  const auto& values = reply.float_container();
  if (values.size() != pose.size()) {
    spdlog::debug("Size mismatch between float_container and pose_output");
    return _MakeTczState(FAULT);
  }
  // The pose is written only after the reply has shown exactly 7 values.
  for (std::size_t i = 0; i < pose.size(); ++i) {
    pose[i] = values[i];
  }
  return state;
}

}  // namespace norvax::qmo_client
