#pragma once

#include <map>
#include <memory>
#include <string>

#include <norvax/qmo/data.h>
#include <norvax/qmo/robot.h>

namespace norvax::qmo {

/// The devices attached to the robot.
class Device {
 public:
  /// Shares the connection of `robot`, which stays open while this object lives.
  explicit Device(const Robot& robot);
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  Device(Device&&) = delete;
  Device& operator=(Device&&) = delete;

  /// Every device by name, with whether it is enabled.
  std::map<std::string, bool> list() const;
  /// Whether the robot has a device of this name.
  bool exist(const std::string& name) const;
  void Enable(const std::string& name);
  void Disable(const std::string& name);
  /// Sends an enabled device a command; the parameters go in their names' order, as single
  /// precision numbers.
  void Command(const std::string& name, const DeviceParamMap& params);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvax::qmo
