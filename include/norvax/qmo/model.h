#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include <norvax/qmo/robot.h>

namespace norvax::qmo {

/// Kinematics and dynamics of the connected arm, computed on this machine from the URDF that
/// the robot supplies, with the robot's current tool as a rigid body "tool" behind "flange".
/// Results are in the world frame (the arm's base), for the configuration of the last Update;
/// Jacobians have the linear rows first and their reference point at the link's origin.
/// Units follow the URDF. One thread at a time uses a Model.
class Model {
 public:
  /// Loads the model; throws std::logic_error for a Duskglade robot.
  /// @param gravity_vector gravity in the world frame, e.g. (0, 0, -9.81).
  Model(const Robot& robot, const Eigen::Vector3d& gravity_vector);
  virtual ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  Model(Model&&) = delete;
  Model& operator=(Model&&) = delete;

  /// Fetches the URDF and the current tool again and rebuilds the model; positions and
  /// velocities return to zero. On failure the previous model stays in use. A URDF beyond the
  /// bounds (4 MiB, 64 levels of elements, 200000 elements, 4096 links) or one the parser
  /// reports an error about fails with std::runtime_error.
  void Reload();
  /// Sets joint positions and velocities (DoF values each).
  void Update(const std::vector<double>& positions, const std::vector<double>& velocities);
  /// 6 x DoF Jacobian of the link's origin.
  Eigen::MatrixXd J(const std::string& link_name);
  /// Its time derivative.
  Eigen::MatrixXd dJ(const std::string& link_name);
  /// DoF x DoF joint-space mass matrix.
  Eigen::MatrixXd M();
  /// DoF x DoF Coriolis matrix, the sum over the bodies (tool included) of
  /// m Jv' dJv + Jw' R I R' dJw + Jw' dR I R' Jw, with Jv, Jw the Jacobian of the body's centre
  /// of mass and I its inertia about it in body axes: C qd = c() and dM/dt - 2C is
  /// skew-symmetric.
  Eigen::MatrixXd C();
  /// Joint torques of gravity.
  Eigen::VectorXd g();
  /// Coriolis and centrifugal joint torques.
  Eigen::VectorXd c();

  /// Copies the robot's joint origins (rpy and xyz) into the template URDF file, which is
  /// rewritten only when everything else succeeded.
  void SyncURDF(const std::string& template_urdf_path);
  /// Asks the robot whether `pose` [x y z qw qx qy qz] is reachable from `seed_positions`;
  /// returns the answer and the joint positions the robot found. `flag` is handed to the robot.
  std::pair<bool, std::vector<double>> reachable(const std::array<double, 7>& pose,
                                                 const std::vector<double>& seed_positions,
                                                 bool flag);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvax::qmo
