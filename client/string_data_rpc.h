#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <norvax/base/state.h>
#include <norvax/middleware2/default_node.h>
#include <norvax/middleware2/fastdds_rpc_client.h>
#include <norvax/qmo/data.h>
#include <norvax_wyt_msgs/msg/string_data_reply.h>
#include <norvax_wyt_msgs/msg/string_data_request.h>

#include "procedure_ids.h"

namespace norvax::qmo_client {

/// Queries that the robot answers with lists of strings, over the string-data service. Same
/// call protocol as OperationsRPC.
class StringDataRpc {
 public:
  StringDataRpc() = default;
  virtual ~StringDataRpc() = default;
  StringDataRpc(const StringDataRpc&) = delete;
  StringDataRpc& operator=(const StringDataRpc&) = delete;

  using Client = middleware2::FastDDSRpcClient<norvax_wyt_msgs::msg::StringDataRequestPubSubType,
                                               norvax_wyt_msgs::msg::StringDataReplyPubSubType>;

  /// `robot` names the robot whose endpoints a call waits for (Client::ServerLocator).
  TczState Init(const middleware2::DefaultNode& node, const std::string& topic_suffix,
                Client::ServerLocator robot = {});

  TczState RequestStringList(StringDataId id, std::vector<std::string>& list);
  TczState RequestWYTVersion(std::string& version);
  TczState RequestPtStates(std::vector<std::string>& list);
  /// Fault for a reply of other than eight texts; a velocity scale or step flag that is not a
  /// number throws std::stod's or std::stoi's exception. `info` is changed only on success.
  TczState RequestPlanInfo(qmo::PlanInfo& info);

 private:
  std::shared_ptr<Client> rpc_;
};

}  // namespace norvax::qmo_client
