// Devices attached to the robot, the gripper and its share of a time step, the upload of
// files in numbered pieces; the devices, gripper values and files a test sets or reads.
#include <cmath>

#include "procedures.h"
#include "sim_robot.h"

namespace norvax::sim {
namespace {

void DeviceList(Controller& r, const RpcCall&, RpcAnswer& a) {
  for (const auto& [name, enabled] : r.state.devices) {
    a.strings.push_back(name);
    a.ints.push_back(enabled ? 1 : 0);
  }
  a.success = true;
}

void EnableDevice(Controller& r, const RpcCall& c, RpcAnswer& a) {
  auto it = FindNamed(r.state.devices, c.long_arg);
  if (it == r.state.devices.end() || c.ints.size() != 1) return;
  it->second = c.ints[0] != 0;
  a.success = true;
}

// Only an enabled device takes commands: one value per command name.
void DeviceCommand(Controller& r, const RpcCall& c, RpcAnswer& a) {
  auto it = FindNamed(r.state.devices, c.long_arg);
  a.success = it != r.state.devices.end() && it->second && c.strings.size() == c.floats.size();
}

// Pieces numbered from 1, then piece -1 with the file name and the size, which must match.
void Upload(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  if (c.ints.size() == 1 && c.ints[0] >= 1) {
    // A new first piece starts a new file; a piece out of order spoils the upload.
    if (c.ints[0] == 1) s.upload_buffer.clear();
    if (c.ints[0] != 1 && c.ints[0] != s.upload_next_piece) {
      s.upload_next_piece = 0;
      return;
    }
    s.upload_buffer += c.long_arg;
    s.upload_next_piece = c.ints[0] + 1;
    a.success = true;
  } else if (c.ints.size() == 2 && c.ints[0] == -1) {
    a.success = s.upload_next_piece > 1 && !c.long_arg.empty() && c.ints[1] >= 0 &&
                static_cast<std::size_t>(c.ints[1]) == s.upload_buffer.size();
    if (a.success) {
      s.files[c.long_arg] = s.upload_buffer;
      r.Log(20, 0, "File [" + c.long_arg + "] received");
    } else {
      r.Log(40, 6001, "File [" + c.long_arg + "] incomplete, upload discarded");
    }
    s.upload_buffer.clear();
    s.upload_next_piece = 1;
  }
}

}  // namespace

void AddDevicesGripperFiles(ProcTable& table) {
  table.Add(Proc::kDeviceList, DeviceList);
  table.Add(Proc::kEnableDevice, EnableDevice);
  table.Add(Proc::kDeviceCommand, DeviceCommand);
  table.Add(Proc::kUpload, Upload);
}

void SimRobot::ApplyGripper(const GripperCmd& cmd) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  const double speed = cmd.velocity > 0 ? cmd.velocity : 0.05;
  switch (cmd.control_mode) {
    case 1:  // initialise: open fully
      s.gripper_target = s.gripper_max_width;
      s.gripper_speed = 0.1;
      s.gripper_force = 0.0;
      break;
    case 2:  // stop where it is
      s.gripper_target = s.gripper_width;
      break;
    case 3:
      s.gripper_target = std::clamp<double>(cmd.width, 0.0, s.gripper_max_width);
      s.gripper_speed = speed;
      s.gripper_force = cmd.force;
      break;
    case 4:
      s.gripper_target = 0.0;
      s.gripper_speed = 0.05;
      s.gripper_force = cmd.force;
      break;
    default:
      return;
  }
  s.gripper_moving = std::abs(s.gripper_target - s.gripper_width) > 1e-6;
}

void Controller::StepGripper(double dt) {
  RobotState& s = state;
  if (!s.gripper_moving) return;
  const double err = s.gripper_target - s.gripper_width;
  const double step = s.gripper_speed * dt;
  if (std::abs(err) <= step) {
    s.gripper_width = s.gripper_target;
    s.gripper_moving = false;
  } else {
    s.gripper_width += std::copysign(step, err);
  }
}

void SimRobot::SetDevice(const std::string& name, bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  auto it = FindNamed(s.devices, name);
  if (it == s.devices.end()) {
    s.devices.emplace_back(name, enabled);
  } else {
    it->second = enabled;
  }
}

void SimRobot::SetGripper(double width, double force, double max_width, bool moving) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  s.gripper_width = s.gripper_target = width;
  s.gripper_force = force;
  s.gripper_max_width = max_width;
  s.gripper_moving = moving;
}

std::map<std::string, std::string> SimRobot::Files() {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.state.files;
}

}  // namespace norvax::sim
