// The one table from procedure id to handler. Each area of procedures registers its own
// handlers (in its file); the robot looks a request up here and nowhere else.
#pragma once

#include <cstdint>
#include <map>

#include "controller.h"
#include "robot_state.h"

namespace norvax::sim {

class ProcTable {
 public:
  // A handler fills the answer and sets its success; the robot's lock is held.
  using RpcHandler = void (*)(Controller& robot, const RpcCall& call, RpcAnswer& answer);
  using StringHandler = void (*)(Controller& robot, StringAnswer& answer);

  // Throws std::logic_error when the id has a handler already.
  void Add(Proc id, RpcHandler handler);
  void Add(StrProc id, StringHandler handler);

  // Null for an id nobody registered.
  RpcHandler FindRpc(uint16_t id) const;
  StringHandler FindString(uint16_t id) const;

 private:
  std::map<uint16_t, RpcHandler> rpc_;
  std::map<uint16_t, StringHandler> string_;
};

// Every area's procedures, registered once on first use.
const ProcTable& Procedures();

// The areas, one file each.
void AddRobotControl(ProcTable& table);
void AddModelOps(ProcTable& table);
void AddControlParams(ProcTable& table);
void AddGlobalVariables(ProcTable& table);
void AddPlansPrimitives(ProcTable& table);
void AddToolsWorkCoords(ProcTable& table);
void AddDevicesGripperFiles(ProcTable& table);

}  // namespace norvax::sim
