// Kinematics of the simulated arm, from its URDF, base link to "flange".
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace norvax::sim {

using PoseVec = std::array<double, 7>;  // [x y z qw qx qy qz]

class Kinematics {
 public:
  // Throws std::runtime_error when the text is no URDF or has no "flange" link.
  explicit Kinematics(const std::string& urdf_text);
  ~Kinematics();
  Kinematics(const Kinematics&) = delete;
  Kinematics& operator=(const Kinematics&) = delete;

  std::size_t dof() const { return q_min_.size(); }
  // Fewer than six joints cannot set the flange orientation: targets are reached
  // by position alone and their orientation is ignored.
  bool position_only() const { return dof() < 6; }
  const std::vector<double>& q_min() const { return q_min_; }
  const std::vector<double>& q_max() const { return q_max_; }
  const std::vector<double>& dq_max() const { return dq_max_; }
  const std::vector<double>& tau_max() const { return tau_max_; }

  // Flange pose in the base frame; q must hold dof() values.
  PoseVec Forward(const std::vector<double>& q) const;
  // Flange twist [vx vy vz wx wy wz] in the base frame.
  std::array<double, 6> FlangeTwist(const std::vector<double>& q,
                                    const std::vector<double>& dq) const;
  // Joint torques that hold the arm against gravity.
  std::vector<double> GravityTorques(const std::vector<double>& q) const;
  // Joint positions whose flange pose is `pose` (its position only, see
  // position_only()), searched from `seed`; false when the search does not
  // converge or leaves the joint limits.
  bool Inverse(const PoseVec& pose, const std::vector<double>& seed,
               std::vector<double>& q_out) const;

 private:
  struct Solvers;
  std::unique_ptr<Solvers> solvers_;
  std::vector<double> q_min_, q_max_, dq_max_, tau_max_;
};

// Composes two poses: `a` * `b`.
PoseVec ComposePoses(const PoseVec& a, const PoseVec& b);

}  // namespace norvax::sim
