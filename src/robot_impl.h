// The implementation side of Robot, shared by the other public classes that are made from a
// Robot and keep its client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "norvax/qmo/robot.h"
#include "qmo_client.h"

namespace norvax::qmo {

class Robot::Impl {
 public:
  Impl(const std::string& robot_sn, const std::vector<std::string>& network_interface_whitelist)
      : client(std::make_shared<qmo_client::QMOClient>(network_interface_whitelist)) {
    client->Init(robot_sn);
  }
  virtual ~Impl() = default;

  std::shared_ptr<qmo_client::QMOClient> client;
};

namespace detail {

struct RobotAccess {
  static std::shared_ptr<qmo_client::QMOClient> TakeClient(const Robot& robot,
                                                           const std::string& class_name);
  /// The Robot's implementation slot, for tests that take a Robot apart.
  static std::unique_ptr<Robot::Impl>& ImplSlot(Robot& robot) { return robot.impl_; }
};

/// The client of `robot`, for an object of the public class `class_name` ("Tool", ...) made
/// from it. Throws std::runtime_error when the robot has no implementation or no client.
std::shared_ptr<qmo_client::QMOClient> TakeClient(const Robot& robot,
                                                  const std::string& class_name);

}  // namespace detail

}  // namespace norvax::qmo
