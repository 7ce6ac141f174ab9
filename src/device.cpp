/*
 * Device forwards each call to the client it shares with the Robot it was built from; its Impl
 * only holds that client. Enable and Disable are one client call with a true or false flag, and
 * list() returns the map the client fills.
 */
#include "norvax/qmo/device.h"

#include "client_holder.h"

namespace norvax::qmo {

class Device::Impl : public detail::ClientHolder {
 public:
  explicit Impl(const Robot& robot) : ClientHolder(robot, "Device") {}
};

Device::Device(const Robot& robot) : impl_(std::make_unique<Impl>(robot)) {}

Device::~Device() = default;

std::map<std::string, bool> Device::list() const {
  std::map<std::string, bool> devices;
  impl_->client->Device_list_impl(devices);
  return devices;
}

bool Device::exist(const std::string& name) const {
  return impl_->client->Device_exist_impl(name);
}

void Device::Enable(const std::string& name) {
  impl_->client->Device_Enable_impl(name, true);
}

void Device::Disable(const std::string& name) {
  impl_->client->Device_Enable_impl(name, false);
}

void Device::Command(const std::string& name, const DeviceParamMap& params) {
  impl_->client->Device_Command_impl(name, params);
}

}  // namespace norvax::qmo
