#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <norvax/base/state.h>
#include <norvax/middleware2/default_node.h>
#include <norvax/middleware2/fastdds_rpc_client.h>
#include <norvax/qmo/data.h>
#include <norvax/qmo/mode.h>
#include <qmo_msgs/msg/rpc_reply.h>
#include <qmo_msgs/msg/rpc_request.h>

#include "procedure_ids.h"

namespace norvax::qmo_client {

/// Remote procedures of the operations service. Every call blocks for at most the 2.0 s
/// reply wait and returns Fault instead of throwing when it fails; concurrent calls are served
/// one after the other.
class OperationsRPC {
 public:
  OperationsRPC() = default;
  virtual ~OperationsRPC() = default;
  OperationsRPC(const OperationsRPC&) = delete;
  OperationsRPC& operator=(const OperationsRPC&) = delete;

  using Client = middleware2::FastDDSRpcClient<qmo_msgs::msg::RPCRequestPubSubType,
                                               qmo_msgs::msg::RPCReplyPubSubType>;

  /// `robot` names the robot whose endpoints a call waits for (Client::ServerLocator).
  TczState Init(const middleware2::DefaultNode& node, const std::string& topic_suffix,
                Client::ServerLocator robot = {});

  TczState GeneralCall(ProcedureId procedure_id, const std::string& long_string_arg = {},
                       const std::vector<int>& int_args = {},
                       const std::vector<float>& float_args = {},
                       const std::vector<std::string>& string_args = {});
  TczState SwitchCtrlMode(qmo::tcz::ExtCtrlMode mode);
  TczState RequestStringList(ProcedureId procedure_id, std::vector<std::string>& list);
  TczState RequestServerVersion(std::string& version);
  /// A joint count outside 0 to 7 is a Fault that leaves the count in `info.DoF` (a negative
  /// one widened) and the limit vectors untouched.
  TczState RequestRobotInfo(qmo::RobotInfo& info);
  TczState UpdateTool(ProcedureId procedure_id, const std::string& tool_name,
                      const qmo::ToolParams& params);
  TczState RequestToolParams(const std::string& tool_name, std::string& name,
                             qmo::ToolParams& params);
  TczState RequestDeviceList(std::map<std::string, bool>& devices);
  TczState RequestReachability(const std::array<double, 7>& pose,
                               const std::vector<double>& seed_positions, bool flag,
                               std::pair<bool, std::vector<double>>& result);
  TczState RequestWorkCoordPose(const std::string& name, std::array<double, 7>& pose);

 private:
  /// Sends the request and takes the reply; OK only for a successful reply to this procedure.
  TczState Call(const qmo_msgs::msg::RPCRequest& request, qmo_msgs::msg::RPCReply& reply);

  std::shared_ptr<Client> rpc_;
};

}  // namespace norvax::qmo_client
