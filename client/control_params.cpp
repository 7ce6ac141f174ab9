// Control parameters: impedance, contact wrench, null space, force control, digital I/O. Every
// check runs before the request is built, so a refused call sends nothing.

#include <stdexcept>

#include "conversions.h"
#include "operation.h"
#include "qmo_client.h"

namespace norvax::qmo_client {

namespace {

using qmo::tcz::ExtCtrlMode;

// Damping ratio bounds, inclusive, shared by joint and Cartesian impedance: 0.3 and 0.8 both pass,
// and 0.29 does not.
constexpr double kMinDampingRatio = 0.3;
constexpr double kMaxDampingRatio = 0.8;
constexpr double kMinForceControlVel = 0.005;  // m/s
constexpr double kMaxForceControlVel = 2.0;    // m/s
// Lower bound for ref_positions_tracking only. The two manipulability weights may go down to 0,
// and all three stop at 1.0.
constexpr double kMinRefPositionsTracking = 0.1;
// Number of digital ports, matching the 18 entries returned by Robot_digital_inputs_impl. Valid
// indices are 0 to 17.
constexpr std::size_t kDigitalPorts = 18;

// The Cartesian setters accept either the real-time or the non-real-time Cartesian motion-force
// mode.
constexpr std::initializer_list<ExtCtrlMode> kCartesianModes = {
    ExtCtrlMode::RT_CARTESIAN_MOTION_FORCE, ExtCtrlMode::NRT_CARTESIAN_MOTION_FORCE};

// Both ends are inclusive. A NaN fails both comparisons, so it is always out of range.
bool InRange(double value, double low, double high) {
  return value >= low && value <= high;
}

void CheckRange(const Operation& op, const char* name, double value, double low, double high) {
  if (!InRange(value, low, high)) {
    op.Fail<std::invalid_argument>(std::string("Input parameter [") + name +
                                   "] contains value outside the valid range");
  }
}

// The values as they go onto the wire, refused when one is not finite there.
template <class Values>
std::vector<float> FiniteFloats(const Operation& op, const char* name, const Values& values) {
  // The check runs on the narrowed floats, not on the doubles: a finite double such as 1e300 lies
  // beyond float range and is not finite once narrowed.
  std::vector<float> floats(values.begin(), values.end());
  op.RequireFinite(name, floats);
  return floats;
}

}  // namespace

// Both vectors are checked whole before anything is sent. The request carries all stiffness
// values, then all damping values, as one float list, so seven joints give fourteen floats.
void QMOClient::Robot_SetJointImpedance_impl(const std::vector<double>& K_q,
                                             const std::vector<double>& Z_q) {
  const Operation op("Robot::SetJointImpedance");
  op.RequireMode(*this, {ExtCtrlMode::RT_JOINT_IMPEDANCE, ExtCtrlMode::NRT_JOINT_IMPEDANCE});
  RequireDoF(op, "K_q", K_q.size());
  RequireDoF(op, "Z_q", Z_q.size());
  for (std::size_t i = 0; i < K_q.size(); ++i) {
    // A joint the model names no stiffness for takes none.
    const double nominal = i < robot_info.K_q_nom.size() ? robot_info.K_q_nom[i] : 0.0;
    // A joint's stiffness may be anything from 0 up to its nominal value; with a nominal of 0,
    // only exactly 0 passes.
    CheckRange(op, "K_q", K_q[i], 0.0, nominal);
    CheckRange(op, "Z_q", Z_q[i], kMinDampingRatio, kMaxDampingRatio);
  }
  std::vector<float> floats = FiniteFloats(op, "K_q", K_q);
  const std::vector<float> damping = FiniteFloats(op, "Z_q", Z_q);
  floats.insert(floats.end(), damping.begin(), damping.end());
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kJointImpedance, {}, {}, floats));
}

void QMOClient::Robot_SetCartesianImpedance_impl(const std::array<double, 6>& K_x,
                                                 const std::array<double, 6>& Z_x) {
  const Operation op("Robot::SetCartesianImpedance");
  op.RequireMode(*this, kCartesianModes);
  // K_x_nom has six entries like K_x, so every index is covered. Where a table's rotational
  // nominal is 0, the rotational stiffness must be 0.
  for (std::size_t i = 0; i < K_x.size(); ++i) {
    CheckRange(op, "K_x", K_x[i], 0.0, robot_info.K_x_nom[i]);
    CheckRange(op, "Z_x", Z_x[i], kMinDampingRatio, kMaxDampingRatio);
  }
  std::vector<float> floats = FiniteFloats(op, "K_x", K_x);
  const std::vector<float> damping = FiniteFloats(op, "Z_x", Z_x);
  floats.insert(floats.end(), damping.begin(), damping.end());
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kCartesianImpedance, {}, {}, floats));
}

void QMOClient::Robot_SetMaxContactWrench_impl(const std::array<double, 6>& max_wrench) {
  const Operation op("Robot::SetMaxContactWrench");
  op.RequireMode(*this, kCartesianModes);
  // Only negatives are refused here, and there is no upper bound. A NaN passes this test and is
  // refused by FiniteFloats instead.
  for (double value : max_wrench) {
    if (value < 0.0) {
      op.Fail<std::invalid_argument>("Input parameter [max_wrench] contains negative value");
    }
  }
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kMaxContactWrench, {}, {},
                                          FiniteFloats(op, "max_wrench", max_wrench)));
}

void QMOClient::Robot_SetNullSpacePosture_impl(const std::vector<double>& ref_positions) {
  const Operation op("Robot::SetNullSpacePosture");
  op.RequireMode(*this, kCartesianModes);
  RequireDoF(op, "ref_positions", ref_positions.size());
  for (std::size_t i = 0; i < ref_positions.size(); ++i) {
    CheckRange(op, "ref_positions", ref_positions[i], robot_info.q_min[i], robot_info.q_max[i]);
  }
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kNullSpacePosture, {}, {},
                                          FiniteFloats(op, "ref_positions", ref_positions)));
}

void QMOClient::Robot_SetNullSpaceObjectives_impl(double linear_manipulability,
                                                  double angular_manipulability,
                                                  double ref_positions_tracking) {
  const Operation op("Robot::SetNullSpaceObjectives");
  op.RequireMode(*this, kCartesianModes);
  const auto check = [&op](const char* name, double value, double low) {
    if (!InRange(value, low, 1.0)) {
      op.Fail<std::invalid_argument>(std::string("Input parameter [") + name +
                                     "] is outside the valid range");
    }
  };
  check("linear_manipulability", linear_manipulability, 0.0);
  check("angular_manipulability", angular_manipulability, 0.0);
  check("ref_positions_tracking", ref_positions_tracking, kMinRefPositionsTracking);
  const std::vector<float> floats = Narrow(
      std::vector<double>{linear_manipulability, angular_manipulability, ref_positions_tracking});
  // Checked one at a time so that a refusal names the parameter whose narrowed value is not
  // finite.
  op.RequireFinite("linear_manipulability", {floats[0]});
  op.RequireFinite("angular_manipulability", {floats[1]});
  op.RequireFinite("ref_positions_tracking", {floats[2]});
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kNullSpaceObjectives, {}, {}, floats));
}

void QMOClient::Robot_SetForceControlAxis_impl(const std::array<bool, 6>& enabled_axes,
                                               const std::array<double, 3>& max_linear_vel) {
  const Operation op("Robot::SetForceControlAxis");
  op.RequireMode(*this, kCartesianModes);
  for (double value : max_linear_vel) {
    // Each of the three velocity limits must lie in [0.005, 2.0] m/s; the six axis flags need no
    // check.
    CheckRange(op, "max_linear_vel", value, kMinForceControlVel, kMaxForceControlVel);
  }
  // The flags go as integers in axis order, with true as 1 and false as 0.
  const std::vector<int> axes(enabled_axes.begin(), enabled_axes.end());
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kForceControlAxis, {}, axes,
                                          FiniteFloats(op, "max_linear_vel", max_linear_vel)));
}

void QMOClient::Robot_SetForceControlFrame_impl(qmo::CoordType root_coord,
                                                const std::array<double, 7>& T_in_root) {
  const Operation op("Robot::SetForceControlFrame");
  op.RequireMode(*this, kCartesianModes);
  std::string root;
  // Only the world and TCP frames are accepted. The chosen name travels as a string argument
  // beside the seven pose floats, which are checked only for finiteness.
  switch (root_coord) {
    case qmo::CoordType::WORLD:
      root = "WORLD";
      break;
    case qmo::CoordType::TCP:
      root = "TCP";
      break;
    default:
      op.Fail<std::invalid_argument>("Input parameter [root_coord] is invalid");
  }
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kForceControlFrame, {}, {},
                                          FiniteFloats(op, "T_in_root", T_in_root), {root}));
}

void QMOClient::Robot_SetPassiveForceControl_impl(bool is_enabled) {
  const Operation op("Robot::SetPassiveForceControl");
  // Guarded by RequireIdle instead of a list of modes, and the flag is sent as 1 or 0.
  op.RequireIdle(*this);
  op.Delivered(
      operations_rpc.GeneralCall(ProcedureId::kPassiveForceControl, {}, {is_enabled ? 1 : 0}));
}

void QMOClient::Robot_SetDigitalOutputs_impl(const std::vector<unsigned int>& port_idx,
                                             const std::vector<bool>& values) {
  const Operation op("Robot::SetDigitalOutputs");
  // The sizes are compared before any index is looked at, so a length mismatch is reported even
  // when the indices are also invalid.
  if (port_idx.size() != values.size()) {
    op.Fail<std::length_error>("Input vectors must have the same size");
  }
  // One entry per port: the value to set, or -1 to leave the port as it is.
  std::vector<int> outputs(kDigitalPorts, -1);
  for (std::size_t i = 0; i < port_idx.size(); ++i) {
    // Indices are unsigned, so only the upper end needs a test: port 17 is the last one accepted,
    // and 18 is refused.
    if (port_idx[i] >= kDigitalPorts) {
      op.Fail<std::invalid_argument>(
          "Input parameter [port_idx] contains index number outside the valid range");
    }
    // A repeated index keeps its last value: indices {2, 2} with values {true, false} set port 2
    // to 0. Empty vectors still send a request, with every port left at -1.
    outputs[port_idx[i]] = values[i] ? 1 : 0;
  }
  op.Delivered(operations_rpc.GeneralCall(ProcedureId::kSetDigitalOutputs, {}, outputs));
}

// Read from the float-data subscriber, with no remote call and no mode check.
std::array<bool, 18> QMOClient::Robot_digital_inputs_impl() const {
  return float_data_sub.GetDigitalInput();
}

}  // namespace norvax::qmo_client
