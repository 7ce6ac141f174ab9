#include "kdl_model.h"

#include <set>
#include <stdexcept>
#include <utility>

#include <norvax/base/tcz_frame.h>
#include <kdl/rigidbodyinertia.hpp>
#include <kdl/rotationalinertia.hpp>
#include <kdl/segment.hpp>

#include "operation.h"

namespace norvax::qmo_client {

struct KdlModel::Link {
  // Root to this link; the solvers hold a reference to it.
  std::unique_ptr<KDL::Chain> chain;
  // Moving joints on the path: always the first n generalised coordinates.
  unsigned int n = 0;
  std::unique_ptr<KDL::ChainJntToJacSolver> jac_solver;
  std::unique_ptr<KDL::ChainJntToJacDotSolver> jac_dot_solver;
  KDL::JntArrayVel state;
  KDL::Jacobian jacobian;
};

namespace {

using SegmentIt = KDL::SegmentMap::const_iterator;

bool IsFixed(const KDL::Segment& segment) {
  return segment.getJoint().getType() == KDL::Joint::Fixed;
}

// The tool body: its frame is the tool centre point in the flange frame, its inertia the
// tool's about its centre of mass along the TCP axes.
KDL::Segment ToolSegment(const qmo::ToolParams& tool) {
  base::TczFrame tcp;
  tcp.setPoseVec(Eigen::Map<const Eigen::Matrix<double, 7, 1>>(tool.tcp_location.data()));
  const Eigen::Matrix4d homo = tcp.getHomo();
  const KDL::Frame frame(KDL::Rotation(homo(0, 0), homo(0, 1), homo(0, 2), homo(1, 0), homo(1, 1),
                                       homo(1, 2), homo(2, 0), homo(2, 1), homo(2, 2)),
                         KDL::Vector(homo(0, 3), homo(1, 3), homo(2, 3)));
  const Eigen::Vector3d com =
      tcp.inverse() * Eigen::Vector3d(tool.CoM[0], tool.CoM[1], tool.CoM[2]);
  const auto& i = tool.inertia;  // Ixx, Iyy, Izz, Ixy, Ixz, Iyz about the centre of mass
  // KDL moves the inertia to the body origin by the parallel-axis rule.
  const KDL::RigidBodyInertia inertia(tool.mass, KDL::Vector(com.x(), com.y(), com.z()),
                                      KDL::RotationalInertia(i[0], i[1], i[2], i[3], i[4], i[5]));
  return KDL::Segment("tool", KDL::Joint("tool_joint", KDL::Joint::Fixed), frame, inertia);
}

}  // namespace

KdlModel::KdlModel(KDL::Tree tree, std::size_t robot_dof, const Eigen::Vector3d& gravity_vector,
                   const qmo::ToolParams* tool) {
  const Operation op("Model");
  dof_ = tree.getNrOfJoints();
  if (dof_ != robot_dof) {
    op.Fail<std::logic_error>("Incorrect robot degrees of freedom parsed from URDF: [" +
                              std::to_string(dof_) + "], expecting [" + std::to_string(robot_dof) +
                              "]");
  }
  if (tool != nullptr) {
    if (tree.getSegments().count("flange") == 0) {
      op.Fail<std::out_of_range>("The URDF has no link [flange] to carry the tool");
    }
    if (!tree.addSegment(ToolSegment(*tool), "flange")) {
      op.Fail<std::logic_error>("The URDF already has a link named [tool]");
    }
  }
  BuildDynamicsChain(tree);
  BuildLinks(tree);
  dyn_ = std::make_unique<KDL::ChainDynParam>(
      *dyn_chain_, KDL::Vector(gravity_vector.x(), gravity_vector.y(), gravity_vector.z()));
  q_.resize(static_cast<unsigned int>(dof_));
  qd_.resize(static_cast<unsigned int>(dof_));
  mass_scratch_.resize(static_cast<unsigned int>(dof_));
  torque_scratch_.resize(static_cast<unsigned int>(dof_));
  joint_twists_.resize(dof_);
  joint_twist_rates_.resize(dof_);
}

KdlModel::~KdlModel() = default;

void KdlModel::BuildDynamicsChain(const KDL::Tree& tree) {
  const KDL::SegmentMap& segments = tree.getSegments();
  const SegmentIt root = tree.getRootSegment();
  const auto parent_of = [](SegmentIt it) { return GetTreeElementParent(it->second); };
  const auto depth_of = [&](SegmentIt it) {
    int depth = 0;
    for (; it != root; it = parent_of(it)) ++depth;
    return depth;
  };

  // The path from the root to the deepest moving joint carries every coordinate.
  SegmentIt last = root;
  int last_depth = 0;
  for (auto it = segments.begin(); it != segments.end(); ++it) {
    if (it == root || IsFixed(GetTreeElementSegment(it->second))) continue;
    const int depth = depth_of(it);
    if (depth > last_depth) {
      last = it;
      last_depth = depth;
    }
  }
  std::vector<SegmentIt> path;
  std::set<std::string> on_path;
  for (SegmentIt it = last; it != root; it = parent_of(it)) {
    path.insert(path.begin(), it);
    on_path.insert(it->first);
  }

  // Every other link hangs on fixed joints from a body of the path (or from the base).
  std::map<std::string, KDL::RigidBodyInertia> carried;
  for (auto it = segments.begin(); it != segments.end(); ++it) {
    if (it == root || on_path.count(it->first) != 0) continue;
    if (!IsFixed(GetTreeElementSegment(it->second))) {
      Operation("Model").Fail<std::logic_error>(
          "Moving joints on more than one branch of the URDF are not supported");
    }
    KDL::Frame to_link = GetTreeElementSegment(it->second).pose(0.0);
    SegmentIt carrier = parent_of(it);
    for (; carrier != root && on_path.count(carrier->first) == 0; carrier = parent_of(carrier)) {
      to_link = GetTreeElementSegment(carrier->second).pose(0.0) * to_link;
    }
    if (carrier == root) continue;  // held by the fixed base
    auto& inertia =
        carried.try_emplace(carrier->first, KDL::RigidBodyInertia::Zero()).first->second;
    inertia = inertia + to_link * GetTreeElementSegment(it->second).getInertia();
  }

  dyn_chain_ = std::make_unique<KDL::Chain>();
  for (SegmentIt it : path) {
    const KDL::Segment& segment = GetTreeElementSegment(it->second);
    KDL::RigidBodyInertia inertia = segment.getInertia();
    if (auto found = carried.find(it->first); found != carried.end()) {
      inertia = inertia + found->second;
    }
    dyn_chain_->addSegment(
        KDL::Segment(segment.getName(), segment.getJoint(), segment.getFrameToTip(), inertia));
    switch (segment.getJoint().getType()) {
      case KDL::Joint::Fixed:
        dyn_motion_.push_back(Motion::kNone);
        break;
      case KDL::Joint::TransAxis:
      case KDL::Joint::TransX:
      case KDL::Joint::TransY:
      case KDL::Joint::TransZ:
        dyn_motion_.push_back(Motion::kPrismatic);
        break;
      default:
        dyn_motion_.push_back(Motion::kRevolute);
        break;
    }
  }
}

void KdlModel::BuildLinks(const KDL::Tree& tree) {
  const std::string& root_name = tree.getRootSegment()->first;
  for (const auto& [name, element] : tree.getSegments()) {
    auto link = std::make_unique<Link>();
    link->chain = std::make_unique<KDL::Chain>();
    if (name != root_name) {
      tree.getChain(root_name, name, *link->chain);
    }
    link->n = link->chain->getNrOfJoints();
    if (link->n > 0) {
      link->jac_solver = std::make_unique<KDL::ChainJntToJacSolver>(*link->chain);
      link->jac_dot_solver = std::make_unique<KDL::ChainJntToJacDotSolver>(*link->chain);
      link->state.resize(link->n);
      link->jacobian.resize(link->n);
    }
    links_.emplace(name, std::move(link));
  }
}

KdlModel::Link* KdlModel::FindLink(const std::string& name) {
  const auto it = links_.find(name);
  return it == links_.end() ? nullptr : it->second.get();
}

void KdlModel::Update(const std::vector<double>& positions, const std::vector<double>& velocities) {
  for (std::size_t i = 0; i < dof_; ++i) {
    q_(static_cast<unsigned int>(i)) = positions[i];
    qd_(static_cast<unsigned int>(i)) = velocities[i];
  }
}

Eigen::MatrixXd KdlModel::J(Link& l) {
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(6, static_cast<Eigen::Index>(dof_));
  if (l.n == 0) return result;
  l.state.q.data = q_.data.head(l.n);
  if (l.jac_solver->JntToJac(l.state.q, l.jacobian) < 0) {
    Operation("Model::J").Fail<std::runtime_error>("KDL Jacobian solver failed");
  }
  result.leftCols(l.n) = l.jacobian.data;
  return result;
}

Eigen::MatrixXd KdlModel::dJ(Link& l) {
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(6, static_cast<Eigen::Index>(dof_));
  if (l.n == 0) return result;
  l.state.q.data = q_.data.head(l.n);
  l.state.qdot.data = qd_.data.head(l.n);
  if (l.jac_dot_solver->JntToJacDot(l.state, l.jacobian) < 0) {
    Operation("Model::dJ").Fail<std::runtime_error>("KDL Jacobian derivative solver failed");
  }
  result.leftCols(l.n) = l.jacobian.data;
  return result;
}

Eigen::MatrixXd KdlModel::M() {
  if (dof_ == 0) return {};
  dyn_->JntToMass(q_, mass_scratch_);
  return mass_scratch_.data;
}

Eigen::VectorXd KdlModel::g() {
  if (dof_ == 0) return {};
  dyn_->JntToGravity(q_, torque_scratch_);
  return torque_scratch_.data;
}

Eigen::VectorXd KdlModel::c() {
  if (dof_ == 0) return {};
  dyn_->JntToCoriolis(q_, qd_, torque_scratch_);
  return torque_scratch_.data;
}

// C = sum over bodies of J_b^T (I_b dJ_b + V_b x* I_b J_b), with the body Jacobians J_b, their
// derivatives, velocities V_b and inertias I_b as spatial quantities in the world frame about
// its origin. Then C qd is the Coriolis and centrifugal torque and dM/dt - 2C is skew-symmetric.
// The joint twists S_j are shared by every body beyond joint j, so one pass along the chain
// serves all bodies.
Eigen::MatrixXd KdlModel::C() {
  const auto n = static_cast<Eigen::Index>(dof_);
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(n, n);
  std::vector<KDL::Twist>& s = joint_twists_;
  std::vector<KDL::Twist>& s_dot = joint_twist_rates_;
  KDL::Frame x = KDL::Frame::Identity();
  KDL::Twist v = KDL::Twist::Zero();
  unsigned int j = 0;
  for (unsigned int k = 0; k < dyn_chain_->getNrOfSegments(); ++k) {
    const KDL::Segment& segment = dyn_chain_->getSegment(k);
    if (dyn_motion_[k] == Motion::kNone) {
      x = x * segment.pose(0.0);
    } else {
      const KDL::Joint& joint = segment.getJoint();
      const KDL::Vector axis = x.M * joint.JointAxis();
      s[j] = dyn_motion_[k] == Motion::kRevolute
                 ? KDL::Twist((x * joint.JointOrigin()) * axis, axis)
                 : KDL::Twist(axis, KDL::Vector::Zero());
      x = x * segment.pose(q_(j));
      v += s[j] * qd_(j);
      s_dot[j] = v * s[j];
      ++j;
    }
    if (j == 0) continue;
    const KDL::RigidBodyInertia inertia = x * segment.getInertia();
    for (unsigned int col = 0; col < j; ++col) {
      const KDL::Wrench f = inertia * s_dot[col] + v * (inertia * s[col]);
      for (unsigned int row = 0; row < j; ++row) {
        result(row, col) += KDL::dot(s[row], f);
      }
    }
  }
  return result;
}

}  // namespace norvax::qmo_client
