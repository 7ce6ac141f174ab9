/*
 * Builds the single lookup from procedure id to handler: each area's Add function registers its
 * handlers into one of two maps keyed by a 16-bit id, one for procedure calls and one for string
 * requests. Lookups give null for an id nobody registered. The whole table is built on the first
 * call to Procedures(), as a function-local static that C++ initialises once, even when threads
 * race. A duplicate id throws from that first call.
 */
#include "procedures.h"

#include <stdexcept>
#include <string>

namespace norvax::sim {
namespace {

template <class Handler>
void Register(std::map<uint16_t, Handler>& handlers, const char* service, uint16_t id,
              Handler handler) {
  // emplace does not overwrite, so on a clash the first handler stays and the error names the
  // service and the id.
  if (!handlers.emplace(id, handler).second) {
    throw std::logic_error(std::string("two handlers for ") + service + " " + std::to_string(id));
  }
}

template <class Handler>
Handler Lookup(const std::map<uint16_t, Handler>& handlers, uint16_t id) {
  const auto it = handlers.find(id);
  return it == handlers.end() ? nullptr : it->second;
}

}  // namespace

void ProcTable::Add(Proc id, RpcHandler handler) {
  Register(rpc_, "procedure", static_cast<uint16_t>(id), handler);
}

void ProcTable::Add(StrProc id, StringHandler handler) {
  Register(string_, "string request", static_cast<uint16_t>(id), handler);
}

ProcTable::RpcHandler ProcTable::FindRpc(uint16_t id) const {
  return Lookup(rpc_, id);
}

ProcTable::StringHandler ProcTable::FindString(uint16_t id) const {
  return Lookup(string_, id);
}

const ProcTable& Procedures() {
  static const ProcTable table = [] {
    ProcTable t;
    AddRobotControl(t);
    AddModelOps(t);
    AddControlParams(t);
    AddGlobalVariables(t);
    AddPlansPrimitives(t);
    AddToolsWorkCoords(t);
    AddDevicesGripperFiles(t);
    return t;
  }();
  return table;
}

}  // namespace norvax::sim
