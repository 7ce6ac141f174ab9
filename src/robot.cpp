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

Robot::Robot(const std::string& robot_sn,
             const std::vector<std::string>& network_interface_whitelist)
    : impl_(std::make_unique<Impl>(robot_sn, network_interface_whitelist)) {}

Robot::~Robot() = default;

bool Robot::connected() const {
  return impl_->client->Robot_connected_impl();
}

RobotInfo Robot::info() const {
  return impl_->client->Robot_info_impl();
}

Mode Robot::mode() const {
  return static_cast<Mode>(impl_->client->GetExtCtrlMode());
}

RobotStates Robot::states() const {
  return impl_->client->Robot_states_impl();
}

std::vector<std::string> Robot::mu_log() const {
  return impl_->client->Robot_mu_log_impl();
}

}  // namespace norvax::qmo
