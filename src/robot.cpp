/*
 * Robot is the entry point to a controller: it builds an Impl from a serial number and an
 * interface whitelist, and each public method forwards to the client that Impl holds, with the
 * same arguments, returning the client's answer. Other classes made from a Robot get their own
 * shared handle on that client through detail::TakeClient, which fails with std::runtime_error
 * when the Robot has no Impl or no client. Deprecated methods log a warning on each call, then
 * make the same client call as their replacement. Methods that return lists or maps create an
 * empty one and let the client fill it.
 */
#include "norvax/qmo/robot.h"

#include <stdexcept>

#include <spdlog/spdlog.h>

#include "operation.h"
#include "robot_impl.h"

namespace norvax::qmo {

namespace detail {

std::shared_ptr<qmo_client::QMOClient> RobotAccess::TakeClient(const Robot& robot,
                                                               const std::string& class_name) {
  // Errors carry the requesting class's name, e.g. "Model", through the operation.
  const qmo_client::Operation op(class_name.c_str());
  const Robot::Impl* impl = robot.impl_.get();
  // Two separate checks give separate messages: one for a Robot without an Impl, one for an Impl
  // whose client is empty.
  if (impl == nullptr) {
    op.Fail<std::runtime_error>("pimpl of Robot instance is empty");
  }
  // Copying the shared_ptr adds an owner, so the caller keeps the client alive on its own.
  std::shared_ptr<qmo_client::QMOClient> client = impl->client;
  if (!client) {
    op.Fail<std::runtime_error>("Failed to access Robot instance");
  }
  return client;
}

// Free-function entry that lets other classes reach the Robot's private Impl through RobotAccess.
std::shared_ptr<qmo_client::QMOClient> TakeClient(const Robot& robot,
                                                  const std::string& class_name) {
  return RobotAccess::TakeClient(robot, class_name);
}

}  // namespace detail

namespace {

// Logged on every call of a deprecated method, before it does its work.
void WarnDeprecated(const char* operation, const char* what, const char* replacement) {
  // E.g. ("Robot::WriteDigitalOutput", "This function", "SetDigitalOutputs()") logs "This function
  // is deprecated (will be removed in v1.6), use SetDigitalOutputs() instead" under that operation
  // name.
  spdlog::warn(qmo_client::Operation(operation).Text(
      std::string(what) + " is deprecated (will be removed in v1.6), use " + replacement +
      " instead"));
}

}  // namespace

// The serial number and the whitelist go to Impl as given.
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
  // Mode and the client's control mode are converted by value in both directions, here and in
  // SwitchMode, so their enumerators must keep the same numbers.
  return static_cast<Mode>(impl_->client->GetExtCtrlMode());
}

RobotStates Robot::states() const {
  return impl_->client->Robot_states_impl();
}

bool Robot::stopped() const {
  return impl_->client->Robot_stopped_impl();
}

bool Robot::operational(bool verbose) const {
  return impl_->client->Robot_operational_impl(verbose);
}

OperationalStatus Robot::operational_status() const {
  // Passes false for the flag that operational() takes as verbose.
  return impl_->client->Robot_operational_status_impl(false);
}

bool Robot::busy() const {
  return impl_->client->Robot_busy_impl();
}

bool Robot::fault() const {
  return impl_->client->Robot_fault_impl();
}

bool Robot::reduced() const {
  return impl_->client->Robot_reduced_impl();
}

bool Robot::recovery() const {
  return impl_->client->Robot_recovery_impl();
}

bool Robot::estop_released() const {
  return impl_->client->Robot_estop_released_impl();
}

bool Robot::enabling_button_pressed() const {
  return impl_->client->Robot_enabling_button_pressed_impl();
}

std::vector<std::string> Robot::mu_log() const {
  return impl_->client->Robot_mu_log_impl();
}

void Robot::Enable() {
  impl_->client->Robot_Enable_impl();
}

void Robot::Brake(bool engage) {
  // Engaging and releasing are one client call, told apart by the flag.
  impl_->client->Robot_Brake_impl(engage);
}

void Robot::Stop() {
  impl_->client->Robot_Stop_impl();
}

// Returns whatever the client reports; timeout_sec goes through unchanged.
bool Robot::ClearFault(unsigned int timeout_sec) {
  return impl_->client->Robot_ClearFault_impl(timeout_sec);
}

void Robot::RunAutoRecovery() {
  impl_->client->Robot_RunAutoRecovery_impl();
}

void Robot::SwitchMode(Mode mode) {
  impl_->client->SetExtCtrlMode(static_cast<tcz::ExtCtrlMode>(mode));
}

void Robot::SetVelocityScale(unsigned int velocity_scale) {
  // The scale goes to the client as given; no range is checked here.
  impl_->client->Robot_SetVelocityScale_impl(velocity_scale);
}

void Robot::StreamJointTorque(const std::vector<double>& torques, bool enable_gravity_comp,
                              bool enable_soft_limits) {
  impl_->client->Robot_StreamJointTorque_impl(torques, enable_gravity_comp, enable_soft_limits);
}

void Robot::StreamJointPosition(const std::vector<double>& positions,
                                const std::vector<double>& velocities,
                                const std::vector<double>& accelerations) {
  impl_->client->Robot_StreamJointPosition_impl(positions, velocities, accelerations);
}

void Robot::StreamCartesianMotionForce(const std::array<double, 7>& pose,
                                       const std::array<double, 6>& wrench,
                                       const std::array<double, 6>& velocity,
                                       const std::array<double, 6>& acceleration) {
  impl_->client->Robot_StreamCartesianMotionForce_impl(pose, wrench, velocity, acceleration);
}

void Robot::SendJointPosition(const std::vector<double>& positions,
                              const std::vector<double>& velocities,
                              const std::vector<double>& accelerations,
                              const std::vector<double>& max_vel,
                              const std::vector<double>& max_acc) {
  // The motion limits go to the client together with the targets; this layer adds no defaults or
  // checks.
  impl_->client->Robot_SendJointPosition_impl(positions, velocities, accelerations, max_vel,
                                              max_acc);
}

void Robot::SendCartesianMotionForce(const std::array<double, 7>& pose,
                                     const std::array<double, 6>& wrench, double max_linear_vel,
                                     double max_angular_vel, double max_linear_acc,
                                     double max_angular_acc) {
  impl_->client->Robot_SendCartesianMotionForce_impl(pose, wrench, max_linear_vel, max_angular_vel,
                                                     max_linear_acc, max_angular_acc);
}

void Robot::SetJointImpedance(const std::vector<double>& K_q, const std::vector<double>& Z_q) {
  impl_->client->Robot_SetJointImpedance_impl(K_q, Z_q);
}

void Robot::SetCartesianImpedance(const std::array<double, 6>& K_x,
                                  const std::array<double, 6>& Z_x) {
  impl_->client->Robot_SetCartesianImpedance_impl(K_x, Z_x);
}

void Robot::SetMaxContactWrench(const std::array<double, 6>& max_wrench) {
  impl_->client->Robot_SetMaxContactWrench_impl(max_wrench);
}

void Robot::SetNullSpacePosture(const std::vector<double>& ref_positions) {
  impl_->client->Robot_SetNullSpacePosture_impl(ref_positions);
}

void Robot::SetNullSpaceObjectives(double linear_manipulability, double angular_manipulability,
                                   double ref_positions_tracking) {
  impl_->client->Robot_SetNullSpaceObjectives_impl(linear_manipulability, angular_manipulability,
                                                   ref_positions_tracking);
}

void Robot::SetForceControlAxis(const std::array<bool, 6>& enabled_axes,
                                const std::array<double, 3>& max_linear_vel) {
  impl_->client->Robot_SetForceControlAxis_impl(enabled_axes, max_linear_vel);
}

void Robot::SetForceControlFrame(CoordType root_coord, const std::array<double, 7>& T_in_root) {
  impl_->client->Robot_SetForceControlFrame_impl(root_coord, T_in_root);
}

void Robot::SetPassiveForceControl(bool is_enabled) {
  impl_->client->Robot_SetPassiveForceControl_impl(is_enabled);
}

void Robot::SetDigitalOutputs(const std::vector<unsigned int>& port_idx,
                              const std::vector<bool>& values) {
  impl_->client->Robot_SetDigitalOutputs_impl(port_idx, values);
}

void Robot::WriteDigitalOutput(const std::vector<unsigned int>& port_idx,
                               const std::vector<bool>& values) {
  WarnDeprecated("Robot::WriteDigitalOutput", "This function", "SetDigitalOutputs()");
  // After the warning this is the same call as SetDigitalOutputs.
  impl_->client->Robot_SetDigitalOutputs_impl(port_idx, values);
}

std::array<bool, 18> Robot::digital_inputs() const {
  return impl_->client->Robot_digital_inputs_impl();
}

std::array<bool, 18> Robot::ReadDigitalInput() const {
  WarnDeprecated("Robot::ReadDigitalInput", "This function", "digital_inputs()");
  // Same read of the 18 inputs as digital_inputs(), after the warning.
  return impl_->client->Robot_digital_inputs_impl();
}

// Plans can be picked by index or by name; both overloads pass continue_exec and
// block_until_started through unchanged.
void Robot::ExecutePlan(unsigned int index, bool continue_exec, bool block_until_started) {
  impl_->client->Robot_ExecutePlan_impl(index, continue_exec, block_until_started);
}

void Robot::ExecutePlan(const std::string& name, bool continue_exec, bool block_until_started) {
  impl_->client->Robot_ExecutePlan_impl(name, continue_exec, block_until_started);
}

void Robot::PausePlan(bool pause) {
  impl_->client->Robot_PausePlan_impl(pause);
}

std::vector<std::string> Robot::plan_list() const {
  std::vector<std::string> plan_list;
  // The list starts empty and is filled by the client.
  impl_->client->Robot_plan_list_impl(plan_list);
  return plan_list;
}

PlanInfo Robot::plan_info() const {
  // Value-initialised, so any field the client does not set stays zero or empty.
  PlanInfo plan_info{};
  impl_->client->Robot_plan_info_impl(plan_info);
  return plan_info;
}

void Robot::SetBreakpointMode(bool is_enabled) {
  impl_->client->Robot_SetBreakpointMode_impl(is_enabled);
}

void Robot::StepBreakpoint() {
  impl_->client->Robot_StepBreakpoint_impl();
}

void Robot::ExecutePrimitive(const std::string& primitive_name, const VariableMap& input_params,
                             const VariableMap& properties, bool block_until_started) {
  impl_->client->Robot_ExecutePrimitive_impl(primitive_name, input_params, properties,
                                             block_until_started);
}

void Robot::ExecutePrimitive(const std::string& pt_cmd, bool block_until_started) {
  // This overload takes the whole primitive command as one string.
  WarnDeprecated("Robot::ExecutePrimitive", "This overload", "the other ExecutePrimitive()");
  impl_->client->Robot_ExecutePrimitive_impl(pt_cmd, block_until_started);
}

VariableMap Robot::primitive_states() const {
  VariableMap primitive_states;
  impl_->client->Robot_primitive_states_impl(primitive_states);
  return primitive_states;
}

// The unnamed bool only selects this deprecated overload; its value is ignored.
std::vector<std::string> Robot::primitive_states(bool) const {
  WarnDeprecated("Robot::primitive_states", "This overload", "the other primitive_states()");
  std::vector<std::string> primitive_states;
  // Same client call name as the map overload, chosen by the vector argument type.
  impl_->client->Robot_primitive_states_impl(primitive_states);
  return primitive_states;
}

void Robot::SetGlobalVariables(const VariableMap& global_vars) {
  impl_->client->Robot_SetGlobalVariables_impl(global_vars);
}

void Robot::SetGlobalVariables(const std::string& global_vars) {
  // Global variables given as one string go to the client's string overload.
  WarnDeprecated("Robot::SetGlobalVariables", "This overload", "the other SetGlobalVariables()");
  impl_->client->Robot_SetGlobalVariables_impl(global_vars);
}

VariableMap Robot::global_variables() const {
  VariableMap global_vars;
  impl_->client->Robot_global_variables_impl(global_vars);
  return global_vars;
}

// As with primitive_states, the bool only picks the overload that returns strings.
std::vector<std::string> Robot::global_variables(bool) const {
  WarnDeprecated("Robot::global_variables", "This overload", "the other global_variables()");
  std::vector<std::string> global_vars;
  impl_->client->Robot_global_variables_impl(global_vars);
  return global_vars;
}

}  // namespace norvax::qmo
