/*
 * Parses a URDF into a KDL chain from the root link to the link named "flange" and reads each
 * moving joint's position, velocity and effort limits. Over that chain it builds solvers for
 * forward kinematics, the Jacobian, gravity torques and Levenberg–Marquardt inverse kinematics.
 * Poses are [x y z qw qx qy qz], converted to and from KDL frames at the edges. One mutex
 * serialises every solver call, so one Kinematics can be shared across threads.
 */
#include "kinematics.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

#include <urdf_parser/urdf_parser.h>
#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_lma.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/tree.hpp>

#include <norvax/urdf_kdl/urdf_to_kdl.h>

namespace norvax::sim {
namespace {

KDL::JntArray ToJnt(const std::vector<double>& v, std::size_t n) {
  KDL::JntArray a(static_cast<unsigned int>(n));
  // A shorter vector leaves the missing joints at zero, and extra values are ignored.
  for (std::size_t i = 0; i < n && i < v.size(); ++i) a(i) = v[i];
  return a;
}

PoseVec FromFrame(const KDL::Frame& f) {
  double x, y, z, w;
  // KDL gives x, y, z, w; the result puts w first.
  f.M.GetQuaternion(x, y, z, w);
  return {f.p.x(), f.p.y(), f.p.z(), w, x, y, z};
}

KDL::Frame ToFrame(const PoseVec& p) {
  double n = std::sqrt(p[3] * p[3] + p[4] * p[4] + p[5] * p[5] + p[6] * p[6]);
  // Dividing by 1 instead of 0 avoids NaNs from a zero quaternion.
  if (n <= 0.0) n = 1.0;
  return KDL::Frame(KDL::Rotation::Quaternion(p[4] / n, p[5] / n, p[6] / n, p[3] / n),
                    KDL::Vector(p[0], p[1], p[2]));
}

}  // namespace

struct Kinematics::Solvers {
  KDL::Chain chain;
  std::unique_ptr<KDL::ChainFkSolverPos_recursive> fk;
  std::unique_ptr<KDL::ChainJntToJacSolver> jac;
  std::unique_ptr<KDL::ChainDynParam> dyn;
  std::unique_ptr<KDL::ChainIkSolverPos_LMA> ik;
  // KDL solvers keep scratch state, so each call takes the lock.
  mutable std::mutex mutex;
};

Kinematics::Kinematics(const std::string& urdf_text) : solvers_(std::make_unique<Solvers>()) {
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(urdf_text);
  if (!model) throw std::runtime_error("URDF text cannot be parsed");
  KDL::Tree tree;
  std::string error;
  if (!urdf_kdl::UrdfModelToKdlTree(*model, tree, &error)) throw std::runtime_error(error);
  const std::string root = model->getRoot()->name;
  if (!tree.getChain(root, "flange", solvers_->chain)) {
    throw std::runtime_error("URDF has no chain from [" + root + "] to [flange]");
  }
  // Fixed joints are skipped, so the limit vectors hold one entry per moving joint. A joint
  // without URDF limits gets ±π, 2 velocity and 100 effort.
  for (const auto& segment : solvers_->chain.segments) {
    if (segment.getJoint().getType() == KDL::Joint::Fixed) continue;
    const urdf::JointConstSharedPtr joint = model->getJoint(segment.getJoint().getName());
    double lo = -M_PI, hi = M_PI, vel = 2.0, effort = 100.0;
    if (joint && joint->limits) {
      lo = joint->limits->lower;
      hi = joint->limits->upper;
      vel = joint->limits->velocity;
      effort = joint->limits->effort;
    }
    q_min_.push_back(lo);
    q_max_.push_back(hi);
    dq_max_.push_back(vel);
    tau_max_.push_back(effort);
  }
  Solvers& s = *solvers_;
  s.fk = std::make_unique<KDL::ChainFkSolverPos_recursive>(s.chain);
  s.jac = std::make_unique<KDL::ChainJntToJacSolver>(s.chain);
  // Gravity points along -z at 9.81.
  s.dyn = std::make_unique<KDL::ChainDynParam>(s.chain, KDL::Vector(0.0, 0.0, -9.81));
  Eigen::Matrix<double, 6, 1> weights;
  // Position-only chains give orientation error no weight, and otherwise it weighs 0.01 against
  // position. The solver stops at 1e-6 or after 1000 iterations.
  if (position_only()) {
    weights << 1.0, 1.0, 1.0, 0.0, 0.0, 0.0;
  } else {
    weights << 1.0, 1.0, 1.0, 0.01, 0.01, 0.01;
  }
  s.ik = std::make_unique<KDL::ChainIkSolverPos_LMA>(s.chain, weights, 1e-6, 1000);
}

Kinematics::~Kinematics() = default;

PoseVec Kinematics::Forward(const std::vector<double>& q) const {
  std::lock_guard<std::mutex> lock(solvers_->mutex);
  KDL::Frame f;
  solvers_->fk->JntToCart(ToJnt(q, dof()), f);
  return FromFrame(f);
}

std::array<double, 6> Kinematics::FlangeTwist(const std::vector<double>& q,
                                              const std::vector<double>& dq) const {
  std::lock_guard<std::mutex> lock(solvers_->mutex);
  KDL::Jacobian jac(static_cast<unsigned int>(dof()));
  solvers_->jac->JntToJac(ToJnt(q, dof()), jac);
  std::array<double, 6> twist{};
  for (unsigned int r = 0; r < 6; ++r) {
    // The twist is J·dq, and joints missing from dq count as zero.
    for (unsigned int c = 0; c < dof() && c < dq.size(); ++c) twist[r] += jac(r, c) * dq[c];
  }
  return twist;
}

std::vector<double> Kinematics::GravityTorques(const std::vector<double>& q) const {
  std::lock_guard<std::mutex> lock(solvers_->mutex);
  KDL::JntArray g(static_cast<unsigned int>(dof()));
  solvers_->dyn->JntToGravity(ToJnt(q, dof()), g);
  std::vector<double> out(dof());
  for (std::size_t i = 0; i < dof(); ++i) out[i] = g(i);
  return out;
}

bool Kinematics::Inverse(const PoseVec& pose, const std::vector<double>& seed,
                         std::vector<double>& q_out) const {
  KDL::JntArray result(static_cast<unsigned int>(dof()));
  KDL::Frame reached;
  const KDL::Frame goal = ToFrame(pose);
  {
    std::lock_guard<std::mutex> lock(solvers_->mutex);
    // The goal frame is built before taking the lock, and a negative solver return means no
    // solution.
    if (solvers_->ik->CartToJnt(ToJnt(seed, dof()), goal, result) < 0) return false;
    solvers_->fk->JntToCart(result, reached);
  }
  q_out.assign(dof(), 0.0);
  for (std::size_t i = 0; i < dof(); ++i) {
    // A revolute solution may come back wound by whole turns.
    double v = result(i);
    while (v > q_max_[i] && v - 2 * M_PI >= q_min_[i]) v -= 2 * M_PI;
    while (v < q_min_[i] && v + 2 * M_PI <= q_max_[i]) v += 2 * M_PI;
    q_out[i] = v;
    // A value still outside the limits fails, leaving q_out partly filled.
    if (v < q_min_[i] - 1e-9 || v > q_max_[i] + 1e-9) return false;
  }
  // The error is measured at the unwrapped result, since whole turns do not move a revolute
  // joint's frame. Position must be within 1e-4, and rotation within 1e-3 unless the chain is
  // position-only.
  const KDL::Twist err = KDL::diff(reached, goal);
  return err.vel.Norm() < 1e-4 && (position_only() || err.rot.Norm() < 1e-3);
}

PoseVec ComposePoses(const PoseVec& a, const PoseVec& b) {
  // b is applied in a's frame, and both quaternions are normalised first.
  return FromFrame(ToFrame(a) * ToFrame(b));
}

}  // namespace norvax::sim
