// The implementation side of the public classes made from a Robot.
#pragma once

#include <memory>
#include <string>

#include "robot_impl.h"

namespace norvax::qmo::detail {

/// Holds its own share of a Robot's client, so the connection outlives the Robot.
class ClientHolder {
 public:
  /// `class_name` ("Tool", ...) names the class in the construction errors.
  ClientHolder(const Robot& robot, const std::string& class_name)
      : client(TakeClient(robot, class_name)) {}
  virtual ~ClientHolder() = default;

  std::shared_ptr<qmo_client::QMOClient> client;
};

}  // namespace norvax::qmo::detail
