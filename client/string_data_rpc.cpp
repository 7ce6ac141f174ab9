/*
 * Fetches lists of strings from the robot over a request/reply channel and shapes some of them
 * into typed results. `Init` must run first: until it does, `rpc_` is empty and every request
 * returns FAULT. `RequestStringList` is the one path to the robot; the other methods ask it for a
 * given list and check its shape. On any failure, the caller's output argument is left as it was.
 */
#include "string_data_rpc.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "client_tables.h"
#include "operation.h"

namespace norvax::qmo_client {

namespace {

// Six text fields, then the velocity scale and the waiting flag, in that order.
constexpr std::size_t kPlanInfoSize = 8;

}  // namespace

TczState StringDataRpc::Init(const middleware2::DefaultNode& node, const std::string& topic_suffix,
                             Client::ServerLocator robot) {
  const std::string name = kStringDataTopicBase + topic_suffix;
  spdlog::debug(Operation("Robot").Text("Creating RPC client on topic: " + name));
  rpc_ = std::make_shared<Client>(node.participant, name, std::move(robot));
  return _MakeTczState(OK);
}

TczState StringDataRpc::RequestStringList(StringDataId id, std::vector<std::string>& list) {
  // The same id is sent and must be echoed back by the reply.
  const std::uint16_t request_id = ToWire(id);
  norvax_wyt_msgs::msg::StringDataRequest request;
  request.request_id(request_id);
  norvax_wyt_msgs::msg::StringDataReply reply;
  if (!rpc_ || !rpc_->Call(request, reply, kReplyTimeoutSeconds)) {
    spdlog::debug("Failed to send remote call or server reply timeout");
    return _MakeTczState(FAULT);
  }
  // A reply that echoes another id is refused, so a reply meant for a different request is never
  // returned as this list.
  if (!reply.success() || reply.request_id() != request_id) {
    spdlog::debug("Remote procedure failed");
    return _MakeTczState(FAULT);
  }
  // Moved out because the reply is discarded on return.
  list = std::move(reply.string_container());
  return _MakeTczState(OK);
}

TczState StringDataRpc::RequestWYTVersion(std::string& version) {
  std::vector<std::string> strings;
  // An empty list counts as a failure; only the first string is used.
  if (RequestStringList(StringDataId::kKitVersion, strings).code != OK || strings.empty()) {
    return _MakeTczState(FAULT);
  }
  version = strings.front();
  return _MakeTczState(OK);
}

TczState StringDataRpc::RequestPtStates(std::vector<std::string>& list) {
  return RequestStringList(StringDataId::kPrimitiveStates, list);
}

TczState StringDataRpc::RequestPlanInfo(qmo::PlanInfo& info) {
  std::vector<std::string> strings;
  if (RequestStringList(StringDataId::kPlanInfo, strings).code != OK) {
    return _MakeTczState(FAULT);
  }
  if (strings.size() != kPlanInfoSize) {
    spdlog::error(Operation("Robot").Text("Size of plan info container is incorrect"));
    return _MakeTczState(FAULT);
  }
  // Both numbers are converted before the record is touched: a text that is not a number
  // leaves with the conversion's own exception and the record as it was.
  const double velocity_scale = std::stod(strings[6]);
  // Base 10, so "010" reads as 10; any nonzero value sets the flag, e.g. "2" gives true and "0"
  // gives false.
  const int waiting_for_step = std::stoi(strings[7], nullptr, 10);
  info.pt_name = strings[0];
  info.node_name = strings[1];
  info.node_path = strings[2];
  info.node_path_time_period = strings[3];
  info.node_path_number = strings[4];
  info.assigned_plan_name = strings[5];
  info.velocity_scale = velocity_scale;
  info.waiting_for_step = waiting_for_step != 0;
  return _MakeTczState(OK);
}

}  // namespace norvax::qmo_client
