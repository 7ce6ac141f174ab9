#include "kdl_model.h"

#include <stdexcept>
#include <utility>

#include <norvax/base/tcz_frame.h>
#include <kdl/rigidbodyinertia.hpp>
#include <kdl/rotationalinertia.hpp>
#include <kdl/segment.hpp>

#include "operation.h"

namespace norvax::qmo_client {

struct KdlModel::Link {
  std::size_t parent = 0;  // the root's is itself
  KDL::Segment segment;
  // Generalised coordinate of the joint into this link; -1 for a fixed joint and the root.
  int coord = -1;
  // Moving joints on the path from the root: always the first n generalised coordinates.
  unsigned int n = 0;
  KDL::Frame fixed_pose;  // in the parent frame, for a fixed joint
  // Mass properties in link axes: the centre of mass and the rotational inertia about it.
  double mass = 0.0;
  Eigen::Vector3d com = Eigen::Vector3d::Zero();
  Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();
  bool massive = false;
  // World pose and twist (about the world origin) of the last Update.
  KDL::Frame pose;
  KDL::Twist velocity;
};

namespace {

constexpr std::size_t kRoot = 0;

Eigen::Vector3d ToEigen(const KDL::Vector& v) {
  return {v.x(), v.y(), v.z()};
}

Eigen::Matrix3d ToEigen(const KDL::Rotation& r) {
  return Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(r.data);
}

Eigen::Matrix3d Skew(const Eigen::Vector3d& v) {
  Eigen::Matrix3d m;
  m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
  return m;
}

bool IsPrismatic(const KDL::Joint& joint) {
  switch (joint.getType()) {
    case KDL::Joint::TransAxis:
    case KDL::Joint::TransX:
    case KDL::Joint::TransY:
    case KDL::Joint::TransZ:
      return true;
    default:
      return false;
  }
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
                   const qmo::ToolParams* tool, const urdf_kdl::MultiDofJoints& multi_dof_joints) {
  const Operation op("Model");
  // Every moving joint of the tree counts, on whichever branch it sits.
  dof_ = tree.getNrOfJoints();
  const std::size_t parsed = dof_ + 6 * multi_dof_joints.floating + 3 * multi_dof_joints.spherical;
  if (parsed != robot_dof) {
    op.Fail<std::logic_error>("Incorrect robot degrees of freedom parsed from URDF: [" +
                              std::to_string(parsed) + "], expecting [" +
                              std::to_string(robot_dof) + "]");
  }
  // A floating joint has seven position coordinates (a quaternion and a point) for its six
  // degrees of freedom, a spherical one four (a quaternion) for three, so the coordinates cannot
  // map one to one onto them.
  if (multi_dof_joints.floating + multi_dof_joints.spherical != 0) {
    op.Fail<std::logic_error>(
        "Failed to find mapping from generalized coordinates to dynamics engine's joint indices");
  }
  if (tool != nullptr) {
    // The dynamics library's own texts, passed on as they are.
    if (tree.getSegments().count("tool") != 0) {
      throw std::domain_error("Body name: tool already exists.");
    }
    for (const auto& [name, element] : tree.getSegments()) {
      if (name != tree.getRootSegment()->first &&
          GetTreeElementSegment(element).getJoint().getName() == "tool_joint") {
        throw std::domain_error("Joint name: tool_joint already exists.");
      }
    }
    if (!tree.addSegment(ToolSegment(*tool), "flange")) {
      op.Fail<std::out_of_range>("The URDF has no link [flange] to carry the tool");
    }
  }
  const auto n = static_cast<unsigned int>(dof_);
  q_.resize(n);
  qd_.resize(n);
  for (Eigen::Matrix3Xd* m : {&s_linear_, &s_angular_, &s_dot_linear_, &s_dot_angular_, &jv_,
                              &jv_dot_, &inertia_terms_}) {
    m->setZero(3, static_cast<Eigen::Index>(dof_));
  }
  mass_scratch_.resize(n);
  torque_scratch_.resize(n);
  BuildLinks(tree);
  BuildDynamicsChain();
  dyn_ = std::make_unique<KDL::ChainDynParam>(
      *dyn_chain_, KDL::Vector(gravity_vector.x(), gravity_vector.y(), gravity_vector.z()));
  ForwardKinematics();
}

KdlModel::~KdlModel() = default;

void KdlModel::BuildLinks(const KDL::Tree& tree) {
  links_.reserve(tree.getNrOfSegments());
  link_index_.reserve(tree.getNrOfSegments());
  // Depth first with a stack of its own: a chain of links is as deep as it is long.
  std::vector<std::pair<KDL::SegmentMap::const_iterator, std::size_t>> pending{
      {tree.getRootSegment(), kRoot}};
  std::vector<bool> coord_taken(dof_, false);
  while (!pending.empty()) {
    const auto [it, parent] = pending.back();
    pending.pop_back();
    const std::size_t index = links_.size();
    links_.emplace_back();
    Link& link = links_.back();
    link.parent = parent;
    link.segment = GetTreeElementSegment(it->second);
    link_index_.emplace(it->first, index);
    if (index != kRoot) {
      const bool moving = link.segment.getJoint().getType() != KDL::Joint::Fixed;
      link.n = links_[parent].n + (moving ? 1 : 0);
      if (moving) {
        // Coordinates along one path: the k-th moving joint from the root is coordinate k - 1.
        link.coord = static_cast<int>(link.n) - 1;
        if (link.n > dof_ || coord_taken[link.coord]) {
          Operation("Model").Fail<std::logic_error>(
              "Moving joints on more than one branch of the URDF are not supported");
        }
        coord_taken[link.coord] = true;
      } else {
        link.fixed_pose = link.segment.pose(0.0);
      }
      const KDL::RigidBodyInertia& inertia = link.segment.getInertia();
      link.mass = inertia.getMass();
      link.com = ToEigen(inertia.getCOG());
      const KDL::RotationalInertia about_origin = inertia.getRotationalInertia();
      link.inertia = Eigen::Map<const Eigen::Matrix3d>(about_origin.data) -
                     link.mass * (link.com.squaredNorm() * Eigen::Matrix3d::Identity() -
                                  link.com * link.com.transpose());
      link.massive = link.mass != 0.0 || !link.inertia.isZero(0.0);
    }
    const auto& children = GetTreeElementChildren(it->second);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.emplace_back(*child, index);
    }
  }
}

// The chain from the root to the last moving joint carries every coordinate; each link off it
// hangs on fixed joints from one of its bodies (or from the fixed base) and adds its mass there.
void KdlModel::BuildDynamicsChain() {
  std::vector<bool> on_path(links_.size(), false);
  std::vector<std::size_t> path;
  for (std::size_t k = 0; k < links_.size(); ++k) {
    if (links_[k].coord != static_cast<int>(dof_) - 1) continue;
    for (std::size_t at = k; at != kRoot; at = links_[at].parent) {
      on_path[at] = true;
      path.push_back(at);
    }
    break;
  }
  // Links come after their parents, so one pass finds each link's carrier and its pose there.
  std::vector<std::size_t> carrier(links_.size(), kRoot);
  std::vector<KDL::Frame> in_carrier(links_.size(), KDL::Frame::Identity());
  std::vector<KDL::RigidBodyInertia> carried(links_.size(), KDL::RigidBodyInertia::Zero());
  for (std::size_t k = 1; k < links_.size(); ++k) {
    if (on_path[k]) continue;
    const std::size_t parent = links_[k].parent;
    if (on_path[parent]) {
      carrier[k] = parent;
      in_carrier[k] = links_[k].fixed_pose;
    } else {
      carrier[k] = carrier[parent];
      in_carrier[k] = in_carrier[parent] * links_[k].fixed_pose;
    }
    if (carrier[k] != kRoot) {
      carried[carrier[k]] = carried[carrier[k]] + in_carrier[k] * links_[k].segment.getInertia();
    }
  }
  dyn_chain_ = std::make_unique<KDL::Chain>();
  for (auto at = path.rbegin(); at != path.rend(); ++at) {
    const KDL::Segment& segment = links_[*at].segment;
    dyn_chain_->addSegment(KDL::Segment(segment.getName(), segment.getJoint(),
                                        segment.getFrameToTip(),
                                        segment.getInertia() + carried[*at]));
  }
}

KdlModel::Link* KdlModel::FindLink(const std::string& name) {
  const auto it = link_index_.find(name);
  return it == link_index_.end() ? nullptr : &links_[it->second];
}

void KdlModel::Update(const std::vector<double>& positions, const std::vector<double>& velocities) {
  for (std::size_t i = 0; i < dof_; ++i) {
    q_(static_cast<unsigned int>(i)) = positions[i];
    qd_(static_cast<unsigned int>(i)) = velocities[i];
  }
  ForwardKinematics();
}

void KdlModel::ForwardKinematics() {
  links_[kRoot].pose = KDL::Frame::Identity();
  links_[kRoot].velocity = KDL::Twist::Zero();
  for (std::size_t k = 1; k < links_.size(); ++k) {
    Link& link = links_[k];
    const Link& parent = links_[link.parent];
    if (link.coord < 0) {
      link.pose = parent.pose * link.fixed_pose;
      link.velocity = parent.velocity;
      continue;
    }
    const auto j = static_cast<unsigned int>(link.coord);
    const KDL::Joint& joint = link.segment.getJoint();
    // Per unit speed, so zero for a joint that moves nothing (scale zero).
    const KDL::Twist unit = joint.twist(1.0);
    const KDL::Vector axis = parent.pose.M * (IsPrismatic(joint) ? unit.vel : unit.rot);
    const KDL::Twist s = IsPrismatic(joint)
                             ? KDL::Twist(axis, KDL::Vector::Zero())
                             : KDL::Twist((parent.pose * joint.JointOrigin()) * axis, axis);
    link.pose = parent.pose * link.segment.pose(q_(j));
    link.velocity = parent.velocity + s * qd_(j);
    // The joint's twist is fixed in the body it moves.
    const KDL::Twist s_dot = link.velocity * s;
    s_linear_.col(j) = ToEigen(s.vel);
    s_angular_.col(j) = ToEigen(s.rot);
    s_dot_linear_.col(j) = ToEigen(s_dot.vel);
    s_dot_angular_.col(j) = ToEigen(s_dot.rot);
  }
}

Eigen::MatrixXd KdlModel::J(Link& l) {
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(6, static_cast<Eigen::Index>(dof_));
  const Eigen::Index n = l.n;
  const Eigen::Vector3d p = ToEigen(l.pose.p);
  result.topLeftCorner(3, n) = s_linear_.leftCols(n) - Skew(p) * s_angular_.leftCols(n);
  result.bottomLeftCorner(3, n) = s_angular_.leftCols(n);
  return result;
}

Eigen::MatrixXd KdlModel::dJ(Link& l) {
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(6, static_cast<Eigen::Index>(dof_));
  const Eigen::Index n = l.n;
  const Eigen::Vector3d p = ToEigen(l.pose.p);
  const Eigen::Vector3d p_dot = ToEigen(l.velocity.vel + l.velocity.rot * l.pose.p);
  result.topLeftCorner(3, n) = s_dot_linear_.leftCols(n) - Skew(p) * s_dot_angular_.leftCols(n) -
                               Skew(p_dot) * s_angular_.leftCols(n);
  result.bottomLeftCorner(3, n) = s_dot_angular_.leftCols(n);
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

// With the centre of mass p, Jv = S_lin - [p]x S_ang and dJv = dS_lin - [p]x dS_ang - [dp]x S_ang;
// Jw = S_ang, dJw = dS_ang; dR I R' = [w]x R I R'.
Eigen::MatrixXd KdlModel::C() {
  const auto dof = static_cast<Eigen::Index>(dof_);
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(dof, dof);
  for (const Link& link : links_) {
    if (!link.massive || link.n == 0) continue;
    const Eigen::Index n = link.n;
    const Eigen::Matrix3d r = ToEigen(link.pose.M);
    const Eigen::Vector3d p = ToEigen(link.pose.p) + r * link.com;
    const Eigen::Vector3d w = ToEigen(link.velocity.rot);
    const Eigen::Matrix3d p_cross = Skew(p);
    const Eigen::Matrix3d p_dot_cross = Skew(ToEigen(link.velocity.vel) + w.cross(p));
    const Eigen::Matrix3d inertia = r * link.inertia * r.transpose();
    const Eigen::Matrix3d w_cross_inertia = Skew(w) * inertia;
    auto jv = jv_.leftCols(n);
    auto jv_dot = jv_dot_.leftCols(n);
    auto terms = inertia_terms_.leftCols(n);
    const auto s_angular = s_angular_.leftCols(n);
    const auto s_dot_angular = s_dot_angular_.leftCols(n);
    jv = s_linear_.leftCols(n);
    jv.noalias() -= p_cross * s_angular;
    jv_dot = s_dot_linear_.leftCols(n);
    jv_dot.noalias() -= p_cross * s_dot_angular;
    jv_dot.noalias() -= p_dot_cross * s_angular;
    terms.noalias() = inertia * s_dot_angular;
    terms.noalias() += w_cross_inertia * s_angular;
    auto block = result.topLeftCorner(n, n);
    block.noalias() += link.mass * (jv.transpose() * jv_dot);
    block.noalias() += s_angular.transpose() * terms;
  }
  return result;
}

}  // namespace norvax::qmo_client
