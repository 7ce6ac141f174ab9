// Control parameters: digital outputs, impedance, contact wrench, null space, force
// control, each checked against the model and accepted only in its modes; the digital
// inputs a test scripts.
#include "procedures.h"
#include "sim_robot.h"

namespace norvax::sim {
namespace {

// Requires exactly 18 ints, each -1, 0 or 1. A wrong count returns without touching a.success.
// Every value is checked before any output is written, so one bad value leaves all outputs
// unchanged.
void DigitalOutputs(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  if (c.ints.size() != 18) return;
  a.success = std::all_of(c.ints.begin(), c.ints.end(), [](int v) { return v >= -1 && v <= 1; });
  if (!a.success) return;
  for (std::size_t i = 0; i < 18; ++i) {
    if (c.ints[i] < 0) continue;  // -1 leaves the output as it is
    s.digital_outputs[i] = c.ints[i] == 1;
    // With loopback on, each output written here is copied to the input of the same port.
    if (s.loopback) s.digital_inputs[i] = s.digital_outputs[i];
  }
}

void CartesianImpedance(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  // Only in modes 9 and 10, with 12 floats. The first six are checked with AllIn against 0 and the
  // profile's k_x_nom value for the axis; the last six against 0.3 and 0.8.
  if (!r.ModeIn({9, 10}) || c.floats.size() != 12) return;
  bool ok = true;
  for (std::size_t i = 0; i < 6; ++i) {
    ok = ok && AllIn(c, i, 1, 0.0, s.profile.k_x_nom[i]) && AllIn(c, 6 + i, 1, 0.3, 0.8);
  }
  if (ok) s.cartesian_impedance = c.floats;
  a.success = ok;
}

void JointImpedance(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  const std::size_t n = r.kin().dof();
  // Expects 2·dof floats, for example 14 when dof is 7. The bound i < k_q_nom.size() makes a
  // profile with fewer nominal values fail the check instead of being indexed past its end.
  if (!r.ModeIn({3, 4}) || c.floats.size() != 2 * n) return;
  bool ok = true;
  for (std::size_t i = 0; i < n; ++i) {
    ok = ok && i < s.profile.k_q_nom.size() && AllIn(c, i, 1, 0.0, s.profile.k_q_nom[i]) &&
         AllIn(c, n + i, 1, 0.3, 0.8);
  }
  if (ok) s.joint_impedance = c.floats;
  a.success = ok;
}

void MaxContactWrench(Controller& r, const RpcCall& c, RpcAnswer& a) {
  a.success = r.ModeIn({9, 10}) && c.floats.size() == 6 && AllIn(c, 0, 6, 0.0, 1e30);
  if (a.success) r.state.max_contact_wrench = c.floats;
}

void NullSpacePosture(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  if (!r.ModeIn({9, 10}) || c.floats.size() != r.kin().dof()) return;
  bool ok = true;
  for (std::size_t i = 0; i < c.floats.size(); ++i) {
    // Each value is checked against its own joint's q_min and q_max.
    ok = ok && AllIn(c, i, 1, s.q_min[i], s.q_max[i]);
  }
  if (ok) s.null_space_posture = c.floats;
  a.success = ok;
}

void NullSpaceObjectives(Controller& r, const RpcCall& c, RpcAnswer& a) {
  a.success = r.ModeIn({9, 10}) && c.floats.size() == 3 && AllIn(c, 0, 2, 0.0, 1.0) &&
              AllIn(c, 2, 1, 0.1, 1.0);
  if (a.success) r.state.null_space_objectives = c.floats;
}

void ForceControlAxis(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  a.success =
      r.ModeIn({9, 10}) && c.ints.size() == 6 && c.floats.size() == 3 && AllIn(c, 0, 3, 0.005, 2.0);
  if (a.success) {
    // Stores the six ints followed by the three floats in one nine-entry vector.
    s.force_control_axes.assign(c.ints.begin(), c.ints.end());
    s.force_control_axes.insert(s.force_control_axes.end(), c.floats.begin(), c.floats.end());
  }
}

void ForceControlFrame(Controller& r, const RpcCall& c, RpcAnswer& a) {
  RobotState& s = r.state;
  a.success = r.ModeIn({9, 10}) && c.strings.size() == 1 &&
              (c.strings[0] == "WORLD" || c.strings[0] == "TCP") && c.floats.size() == 7;
  if (a.success) {
    s.force_control_root = c.strings[0];
    s.force_control_frame = c.floats;
  }
}

void PassiveForceControl(Controller& r, const RpcCall& c, RpcAnswer& a) {
  // Accepted only in ctrl_mode 1; a non-zero int turns passive force control on.
  a.success = r.state.ctrl_mode == 1 && c.ints.size() == 1;
  if (a.success) r.state.passive_force_control = c.ints[0] != 0;
}

}  // namespace

// Registers one handler for each procedure of this group.
void AddControlParams(ProcTable& table) {
  table.Add(Proc::kDigitalOutputs, DigitalOutputs);
  table.Add(Proc::kCartesianImpedance, CartesianImpedance);
  table.Add(Proc::kJointImpedance, JointImpedance);
  table.Add(Proc::kMaxContactWrench, MaxContactWrench);
  table.Add(Proc::kNullSpacePosture, NullSpacePosture);
  table.Add(Proc::kNullSpaceObjectives, NullSpaceObjectives);
  table.Add(Proc::kForceControlAxis, ForceControlAxis);
  table.Add(Proc::kForceControlFrame, ForceControlFrame);
  table.Add(Proc::kPassiveForceControl, PassiveForceControl);
}

bool SimRobot::SetDigitalInput(int port, bool on) {
  // The port is checked before the lock is taken, and the function returns false outside 0..17.
  if (port < 0 || port > 17) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.digital_inputs[static_cast<std::size_t>(port)] = on;
  return true;
}

// Affects only outputs written afterwards; the outputs already set are not copied to the inputs.
void SimRobot::SetLoopback(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.loopback = on;
}

}  // namespace norvax::sim
