#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <norvax/qmo/data.h>
#include <Eigen/Dense>
#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/jntarrayvel.hpp>
#include <kdl/tree.hpp>

namespace norvax::qmo_client {

/// Kinematics and dynamics of a fixed-base arm on KDL, built from the robot's URDF tree with an
/// optional tool body. Generalised coordinates are the moving joints from the root outwards;
/// every moving joint must lie on one path from the root (links on fixed joints may branch off
/// anywhere: their mass is carried by the body they hang from). Results are in the world frame
/// (the root link), linear rows first, with the reference point at the link's origin.
/// Not thread-safe: the KDL solvers keep scratch state.
class KdlModel {
 public:
  struct Link;

  /// Throws std::logic_error when the tree's joint count differs from `robot_dof` (texts of
  /// Model::Reload) or its moving joints branch, std::out_of_range when a tool is given and the
  /// tree has no "flange" link.
  KdlModel(KDL::Tree tree, std::size_t robot_dof, const Eigen::Vector3d& gravity_vector,
           const qmo::ToolParams* tool);
  ~KdlModel();
  KdlModel(const KdlModel&) = delete;
  KdlModel& operator=(const KdlModel&) = delete;

  std::size_t dof() const { return dof_; }
  /// Null for a name that no link has.
  Link* FindLink(const std::string& name);

  /// Sizes must equal dof() (the caller checks).
  void Update(const std::vector<double>& positions, const std::vector<double>& velocities);

  Eigen::MatrixXd J(Link& link);
  Eigen::MatrixXd dJ(Link& link);
  Eigen::MatrixXd M();
  Eigen::MatrixXd C();
  Eigen::VectorXd g();
  Eigen::VectorXd c();

 private:
  // The moving joint of a dynamics segment, for the Coriolis matrix.
  enum class Motion { kNone, kRevolute, kPrismatic };

  void BuildLinks(const KDL::Tree& tree);
  void BuildDynamicsChain(const KDL::Tree& tree);

  std::size_t dof_ = 0;
  KDL::JntArray q_;
  KDL::JntArray qd_;
  std::map<std::string, std::unique_ptr<Link>> links_;
  // Root to the last moving joint, with the mass of every other link folded in. The solvers
  // hold a reference to it, so it lives at a fixed address.
  std::unique_ptr<KDL::Chain> dyn_chain_;
  std::vector<Motion> dyn_motion_;
  std::unique_ptr<KDL::ChainDynParam> dyn_;
  KDL::JntSpaceInertiaMatrix mass_scratch_;
  KDL::JntArray torque_scratch_;
  // World twists of the joints about the origin, and their rates, for the Coriolis matrix.
  std::vector<KDL::Twist> joint_twists_;
  std::vector<KDL::Twist> joint_twist_rates_;
};

}  // namespace norvax::qmo_client
