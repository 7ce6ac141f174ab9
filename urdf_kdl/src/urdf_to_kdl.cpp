#include "norvax/urdf_kdl/urdf_to_kdl.h"

#include <urdf_parser/urdf_parser.h>
#include <kdl/frames.hpp>
#include <kdl/joint.hpp>
#include <kdl/rigidbodyinertia.hpp>
#include <kdl/rotationalinertia.hpp>
#include <kdl/segment.hpp>

namespace norvax::urdf_kdl {
namespace {

KDL::Vector ToKdl(const urdf::Vector3& v) {
  return KDL::Vector(v.x, v.y, v.z);
}

KDL::Frame ToKdl(const urdf::Pose& p) {
  return KDL::Frame(
      KDL::Rotation::Quaternion(p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w),
      ToKdl(p.position));
}

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// The joint lives in the parent link's frame: its origin is the joint frame's
// position and its axis is rotated into the parent frame.
bool ToKdlJoint(const urdf::Joint& joint, KDL::Joint& out, std::string* error) {
  const KDL::Frame parent_to_joint = ToKdl(joint.parent_to_joint_origin_transform);
  switch (joint.type) {
    case urdf::Joint::FIXED:
      out = KDL::Joint(joint.name, KDL::Joint::Fixed);
      return true;
    case urdf::Joint::REVOLUTE:
    case urdf::Joint::CONTINUOUS:
      out = KDL::Joint(joint.name, parent_to_joint.p, parent_to_joint.M * ToKdl(joint.axis),
                       KDL::Joint::RotAxis);
      return true;
    case urdf::Joint::PRISMATIC:
      out = KDL::Joint(joint.name, parent_to_joint.p, parent_to_joint.M * ToKdl(joint.axis),
                       KDL::Joint::TransAxis);
      return true;
    default:
      SetError(error, "joint [" + joint.name + "] has a type that KDL cannot represent");
      return false;
  }
}

// URDF gives the inertia about the centre of mass in the inertial frame; KDL wants
// it about the link origin, in the link frame.
KDL::RigidBodyInertia ToKdlInertia(const urdf::Link& link) {
  if (!link.inertial) return KDL::RigidBodyInertia::Zero();
  const urdf::Inertial& in = *link.inertial;
  const KDL::Frame com = ToKdl(in.origin);
  const KDL::RotationalInertia about_com_local(in.ixx, in.iyy, in.izz, in.ixy, in.ixz, in.iyz);
  // Rotate the tensor into the link frame (a zero-mass body carries it unchanged).
  const KDL::RigidBodyInertia rotated =
      com.M * KDL::RigidBodyInertia(0.0, KDL::Vector::Zero(), about_com_local);
  return KDL::RigidBodyInertia(in.mass, com.p, rotated.getRotationalInertia());
}

bool AddChildren(const urdf::Link& parent, KDL::Tree& tree, std::string* error) {
  for (const auto& child : parent.child_links) {
    if (!child || !child->parent_joint) continue;
    KDL::Joint joint;
    if (!ToKdlJoint(*child->parent_joint, joint, error)) return false;
    const KDL::Frame tip = ToKdl(child->parent_joint->parent_to_joint_origin_transform);
    KDL::Segment segment(child->name, joint, tip, ToKdlInertia(*child));
    if (!tree.addSegment(segment, parent.name)) {
      SetError(error, "cannot attach link [" + child->name + "] to [" + parent.name + "]");
      return false;
    }
    if (!AddChildren(*child, tree, error)) return false;
  }
  return true;
}

}  // namespace

bool UrdfModelToKdlTree(const urdf::ModelInterface& model, KDL::Tree& tree, std::string* error) {
  const urdf::LinkConstSharedPtr root = model.getRoot();
  if (!root) {
    SetError(error, "URDF model has no root link");
    return false;
  }
  tree = KDL::Tree(root->name);
  return AddChildren(*root, tree, error);
}

bool UrdfTextToKdlTree(const std::string& urdf_text, KDL::Tree& tree, std::string* error) {
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(urdf_text);
  if (!model) {
    SetError(error, "URDF text cannot be parsed");
    return false;
  }
  return UrdfModelToKdlTree(*model, tree, error);
}

}  // namespace norvax::urdf_kdl
