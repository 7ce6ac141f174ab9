/*
 * Builds the prefixed exception texts and the checks shared by all client operations; each failing
 * check throws through Fail, with the type fixed by the kind of failure (invalid_argument,
 * logic_error or runtime_error).
 */
#include "operation.h"

#include <algorithm>
#include <stdexcept>

#include "qmo_client.h"

namespace norvax::qmo_client {

std::string Operation::Text(const std::string& message) const {
  // Example: the name "Tool::Switch" and the message "x" give "[norvax::qmo::Tool::Switch] x".
  return std::string("[norvax::qmo::") + name_ + "] " + message;
}

void Operation::FailNotFinite(const char* name) const {
  Fail<std::invalid_argument>(std::string("Input parameter [") + name +
                              "] holds a value that is not finite");
}

void Operation::RequireIdle(const QMOClient& client) const {
  if (client.StoredCtrlMode() != qmo::tcz::ExtCtrlMode::IDLE) {
    Fail<std::logic_error>("Robot is not in IDLE mode");
  }
}

void Operation::RequireMode(const QMOClient& client,
                            std::initializer_list<qmo::tcz::ExtCtrlMode> modes) const {
  // The stored mode is compared against each listed mode in turn, so an empty list always fails.
  if (std::find(modes.begin(), modes.end(), client.StoredCtrlMode()) == modes.end()) {
    Fail<std::logic_error>("Robot is not in an applicable control mode");
  }
}

void Operation::Succeeded(const TczState& state, const std::string& failure) const {
  // Any code other than OK fails, not only FAULT.
  if (state.code != OK) {
    Fail<std::runtime_error>(failure);
  }
}

void Operation::Delivered(const TczState& state) const {
  Succeeded(state, "Failed to deliver the request");
}

void Operation::Answered(const TczState& state) const {
  Succeeded(state, "No reply from the robot");
}

}  // namespace norvax::qmo_client
