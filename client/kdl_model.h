#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <norvax/qmo/data.h>
#include <norvax/urdf_kdl/urdf_to_kdl.h>
#include <Eigen/Dense>
#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/tree.hpp>

namespace norvax::qmo_client {

/// Kinematics and dynamics of a fixed-base arm on KDL, built from the robot's URDF tree with an
/// optional tool body. Generalised coordinates are the moving joints from the root outwards;
/// every moving joint must lie on one path from the root (links on fixed joints may branch off
/// anywhere). Results are in the world frame (the root link), linear rows first, with the
/// reference point at the link's origin. Memory and the cost of Update grow linearly with the
/// links. Not thread-safe: results read the state of the last Update, KDL keeps scratch state.
class KdlModel {
 public:
  struct Link;

  /// `multi_dof_joints`: floating and spherical joints that the tree carries as fixed (KDL
  /// cannot move them). Throws, in this order: std::logic_error when the tree's degrees of
  /// freedom differ from `robot_dof` or a floating or spherical joint is left (texts of
  /// Model::Reload); std::domain_error when a tool is given and the tree already has a link
  /// "tool" or a joint "tool_joint" (the texts of the dynamics library, without the operation);
  /// std::out_of_range when it has no link "flange"; std::logic_error when its moving joints
  /// branch.
  KdlModel(KDL::Tree tree, std::size_t robot_dof, const Eigen::Vector3d& gravity_vector,
           const qmo::ToolParams* tool, const urdf_kdl::MultiDofJoints& multi_dof_joints = {});
  ~KdlModel();
  KdlModel(const KdlModel&) = delete;
  KdlModel& operator=(const KdlModel&) = delete;

  std::size_t dof() const { return dof_; }
  /// Null for a name that no link has.
  Link* FindLink(const std::string& name);

  /// Sizes must equal dof() (the caller checks). Computes the pose and velocity of every link.
  void Update(const std::vector<double>& positions, const std::vector<double>& velocities);

  Eigen::MatrixXd J(Link& link);
  Eigen::MatrixXd dJ(Link& link);
  Eigen::MatrixXd M();
  /// Sum over the bodies of m Jv' dJv + Jw' R I R' dJw + Jw' dR I R' Jw, with the Jacobians of
  /// each body's centre of mass and I its rotational inertia about it in body axes.
  Eigen::MatrixXd C();
  Eigen::VectorXd g();
  Eigen::VectorXd c();

 private:
  void BuildLinks(const KDL::Tree& tree);
  void BuildDynamicsChain();
  void ForwardKinematics();

  std::size_t dof_ = 0;
  KDL::JntArray q_;
  KDL::JntArray qd_;
  // Root first, every link after its parent.
  std::vector<Link> links_;
  std::unordered_map<std::string, std::size_t> link_index_;
  // Twist of each joint at the world origin per unit speed (linear, angular) and its rate.
  Eigen::Matrix3Xd s_linear_, s_angular_, s_dot_linear_, s_dot_angular_;
  // Scratch of C().
  Eigen::Matrix3Xd jv_, jv_dot_, inertia_terms_;
  // Root to the last moving joint, with the mass of every other link folded in, for M, g and
  // c. The solver holds a reference to it, so it lives at a fixed address.
  std::unique_ptr<KDL::Chain> dyn_chain_;
  std::unique_ptr<KDL::ChainDynParam> dyn_;
  KDL::JntSpaceInertiaMatrix mass_scratch_;
  KDL::JntArray torque_scratch_;
};

}  // namespace norvax::qmo_client
