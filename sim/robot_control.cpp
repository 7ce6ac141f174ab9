// Robot control: enable, fault clearing, the mode switch, brakes, velocity scale, the
// heartbeat watchdog, and the states a test scripts (safety, system, buttons, faults).
#include <cmath>

#include "procedures.h"
#include "sim_robot.h"

namespace norvax::sim {
namespace {

// The E-stop is checked first, so it makes Enable fail even when the robot is already enabled.
// Only safety state 72 moves to 12 and releases the brakes; states 12 and 136 report success
// without logging.
void Enable(Controller& r, const RpcCall&, RpcAnswer& a) {
  RobotState& s = r.state;
  if (!s.estop_released) {
    r.Log(30, 1101, "Cannot enable: E-stop is not released");
  } else if (s.safety_state == 72) {
    s.safety_state = 12;
    s.brakes_engaged = false;
    r.Log(20, 0, "Robot enabled");
    a.success = true;
  } else {
    a.success = s.safety_state == 12 || s.safety_state == 136;
  }
}

void ClearFault(Controller& r, const RpcCall&, RpcAnswer& a) {
  RobotState& s = r.state;
  // System states 13 to 15 return to 4, and safety state 40 moves to 72, from which Enable can
  // proceed. The call succeeds even when there was nothing to clear.
  if (s.system_state >= 13 && s.system_state <= 15) s.system_state = 4;
  if (s.safety_state == 40) s.safety_state = 72;
  r.Log(20, 0, "Fault cleared");
  a.success = true;
}

void SwitchMode(Controller& r, const RpcCall& c, RpcAnswer& a) {
  // Counted before validation, so malformed or refused requests are counted too; ApplyMotion
  // returns this counter.
  ++r.state.mode_requests_served;
  a.success = c.ints.size() == 1 && r.SwitchMode(c.ints[0]);
}

void Brake(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  if (c.ints.size() != 1 || (c.ints[0] != 0 && c.ints[0] != 1)) return;
  // Any joint faster than 0.017 rad/s blocks both engaging and releasing the brakes.
  const bool moving =
      std::any_of(s.dq.begin(), s.dq.end(), [](double v) { return std::abs(v) > 0.017; });
  if (moving) return;
  s.brakes_engaged = c.ints[0] == 1;
  r.Log(20, 0, s.brakes_engaged ? "Brakes engaged" : "Brakes released");
  a.success = true;
}

void VelocityScale(Controller& r, const RpcCall& c, RpcAnswer& a) {
  // 0 to 100 inclusive; StepPrograms treats 0 as 1 when advancing plans.
  if (c.ints.size() == 1 && c.ints[0] >= 0 && c.ints[0] <= 100) {
    r.state.velocity_scale = c.ints[0];
    a.success = true;
  }
}

}  // namespace

void AddRobotControl(ProcTable& table) {
  table.Add(Proc::kEnable, Enable);
  table.Add(Proc::kClearFault, ClearFault);
  table.Add(Proc::kSwitchMode, SwitchMode);
  table.Add(Proc::kBrake, Brake);
  table.Add(Proc::kVelocityScale, VelocityScale);
}

bool Controller::SwitchMode(int32_t mode) {
  RobotState& s = state;
  if (mode < 1 || mode > 11) return false;
  // Requesting the current mode succeeds without stopping or holding anything.
  if (mode != 1 && mode == s.ctrl_mode) return true;
  // Mode 11 depends only on safety state 9, whatever the current mode. Any other non-IDLE mode
  // needs an operational robot and can only be entered from IDLE, so going from 4 to 7 takes two
  // switches through 1.
  if (mode == 11) {
    if (s.safety_state != 9) return false;
  } else if (mode != 1) {
    if (!Operational() || s.ctrl_mode != 1) return false;
    if (s.profile.refuses_joint_modes && mode >= 2 && mode <= 6) return false;
  }
  if (s.ctrl_mode != mode) {
    // Programs are stopped and the arm held before the mode changes, so no plan or motion from the
    // old mode carries over.
    StopPrograms();
    HoldPosition();
    s.ctrl_mode = static_cast<uint16_t>(mode);
    Log(20, 0, "Control mode switched to [" + ModeName(s.ctrl_mode) + "]");
  }
  return true;
}

// Once heartbeats were seen, a second without one drops a moving robot to IDLE.
void Controller::StepWatchdog() {
  RobotState& s = state;
  // Nothing happens until a first heartbeat has arrived. The gap is measured in simulated time and
  // must exceed 1 s. The trip fires once per loss, and OnHeartbeat rearms it.
  if (s.watchdog && s.heartbeats > 0 && !s.watchdog_tripped && s.time - s.last_heartbeat > 1.0) {
    s.watchdog_tripped = true;
    // When already in IDLE, the loss only marks the trip, with no log entry.
    if (s.ctrl_mode != 1) {
      StopPrograms();
      HoldPosition();
      s.ctrl_mode = 1;
      Log(30, 1001, "Heartbeat lost, control mode switched to [IDLE]");
    }
  }
}

void SimRobot::OnHeartbeat() {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  ++s.heartbeats;
  s.last_heartbeat = s.time;
  s.watchdog_tripped = false;
}

void SimRobot::SetSafetyState(int16_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.safety_state = state;
}

void SimRobot::SetSystemState(uint16_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.system_state = state;
}

void SimRobot::ForceControlMode(uint16_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.ctrl_mode = mode;
}

void SimRobot::SetEstopReleased(bool released) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.estop_released = released;
}

void SimRobot::SetEnablingButton(bool pressed) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.enabling_button_pressed = pressed;
}

void SimRobot::ForceProgramRunning(bool running) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.program_running_forced = running;
}

void SimRobot::SetWatchdog(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.watchdog = on;
}

void SimRobot::PublishLog(uint16_t level, uint32_t code, const std::string& text,
                          std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Writes count identical entries; a count of 0 writes none.
  for (std::size_t i = 0; i < count; ++i) core_.Log(level, code, text);
}

void SimRobot::InjectFault(uint32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  // System state 14 is one that ClearFault returns to 4. The fault also forces IDLE, stops any
  // plan or primitive and holds the arm, but leaves the safety state alone.
  s.system_state = 14;
  s.ctrl_mode = 1;
  s.plan_running = s.pt_running = false;
  core_.HoldPosition();
  core_.Log(40, code, text);
}

}  // namespace norvax::sim
