// The local model's engine against physics identities: every expected value comes from forward
// kinematics of the URDF tree (KDL's tree solver) and finite differences, never from the engine.
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <norvax/urdf_kdl/urdf_to_kdl.h>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/frames.hpp>
#include <kdl/rotationalinertia.hpp>
#include <kdl/treefksolverpos_recursive.hpp>

#include "client_support.h"
#include "kdl_model.h"
#include "support/read_file.h"

namespace norvax::qmo_client {
namespace {

using Eigen::MatrixXd;
using Eigen::Vector3d;
using Eigen::VectorXd;

using norvax::testing::ReadSimUrdf;

// Side links on fixed joints (one of them two levels deep), rotated joint frames, products of
// inertia and a prismatic joint: what a plain serial chain would not exercise.
const char* kBranchedUrdf = R"(<?xml version="1.0"?>
<robot name="branched">
  <link name="base"/>
  <joint name="j1" type="revolute">
    <parent link="base"/><child link="l1"/>
    <origin xyz="0 0 0.2" rpy="0 0 0.3"/><axis xyz="0 0 1"/>
    <limit lower="-3" upper="3" velocity="2" effort="100"/>
  </joint>
  <link name="l1">
    <inertial><origin xyz="0.01 0.02 0.1" rpy="0.1 0.2 0.3"/><mass value="2.0"/>
      <inertia ixx="0.02" ixy="0.001" ixz="-0.002" iyy="0.03" iyz="0.003" izz="0.01"/></inertial>
  </link>
  <joint name="camera_mount" type="fixed">
    <parent link="l1"/><child link="camera"/><origin xyz="0.1 0 0.05" rpy="0.5 0 0"/>
  </joint>
  <link name="camera">
    <inertial><origin xyz="0.02 0 0" rpy="0 0 0"/><mass value="0.4"/>
      <inertia ixx="0.001" ixy="0" ixz="0" iyy="0.002" iyz="0" izz="0.001"/></inertial>
  </link>
  <joint name="j2" type="revolute">
    <parent link="l1"/><child link="l2"/>
    <origin xyz="0 0.05 0.2" rpy="0.2 0 0"/><axis xyz="0 1 0"/>
    <limit lower="-3" upper="3" velocity="2" effort="100"/>
  </joint>
  <link name="l2">
    <inertial><origin xyz="0.15 0 0.02" rpy="0 0.4 0"/><mass value="1.5"/>
      <inertia ixx="0.01" ixy="0.0005" ixz="0" iyy="0.04" iyz="0" izz="0.04"/></inertial>
  </link>
  <joint name="sensor_mount" type="fixed">
    <parent link="l2"/><child link="sensor"/><origin xyz="0.1 0.05 0" rpy="0 0 1.0"/>
  </joint>
  <link name="sensor">
    <inertial><origin xyz="0 0 0.01" rpy="0 0 0"/><mass value="0.2"/>
      <inertia ixx="0.0002" ixy="0" ixz="0" iyy="0.0002" iyz="0" izz="0.0001"/></inertial>
  </link>
  <joint name="sensor_tip_mount" type="fixed">
    <parent link="sensor"/><child link="sensor_tip"/><origin xyz="0 0 0.04" rpy="0.3 0 0"/>
  </joint>
  <link name="sensor_tip">
    <inertial><origin xyz="0 0 0.005" rpy="0 0 0"/><mass value="0.1"/>
      <inertia ixx="0.0001" ixy="0" ixz="0" iyy="0.0001" iyz="0" izz="0.0001"/></inertial>
  </link>
  <joint name="j3" type="prismatic">
    <parent link="l2"/><child link="l3"/>
    <origin xyz="0.3 0 0" rpy="0 0 0"/><axis xyz="1 0 0"/>
    <limit lower="-0.2" upper="0.2" velocity="1" effort="100"/>
  </joint>
  <link name="l3">
    <inertial><origin xyz="0.05 0 0" rpy="0 0 0"/><mass value="1.0"/>
      <inertia ixx="0.002" ixy="0" ixz="0" iyy="0.005" iyz="0" izz="0.005"/></inertial>
  </link>
  <joint name="j4" type="continuous">
    <parent link="l3"/><child link="l4"/>
    <origin xyz="0.1 0 0" rpy="0 -0.5 0"/><axis xyz="0.6 0 0.8"/>
  </joint>
  <link name="l4">
    <inertial><origin xyz="0 0.02 0.03" rpy="0 0 0"/><mass value="0.8"/>
      <inertia ixx="0.003" ixy="0" ixz="0.0004" iyy="0.003" iyz="0" izz="0.002"/></inertial>
  </link>
  <joint name="flange_joint" type="fixed">
    <parent link="l4"/><child link="flange"/><origin xyz="0 0 0.06" rpy="0 0 0"/>
  </joint>
  <link name="flange">
    <inertial><origin xyz="0 0 0" rpy="0 0 0"/><mass value="0.05"/>
      <inertia ixx="0.00002" ixy="0" ixz="0" iyy="0.00002" iyz="0" izz="0.00003"/></inertial>
  </link>
</robot>
)";

// Replaces only the first occurrence of `from` and throws when it is absent. An edit that no
// longer matches the URDF therefore fails the test at once instead of quietly testing the unedited
// arm. For example, Replaced(kBranchedUrdf, "name=\"sensor_mount\"", "name=\"tool_joint\"")
// renames just that one joint.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no [" + from + "] in the text");
  return text.replace(at, from.size(), to);
}

// Parses URDF text into a KDL tree and turns the converter's error message into the exception
// text, so a malformed URDF stops the test with the parser's own reason.
KDL::Tree TreeOf(const std::string& urdf) {
  KDL::Tree tree;
  std::string error;
  if (!urdf_kdl::UrdfTextToKdlTree(urdf, tree, &error)) throw std::runtime_error(error);
  return tree;
}

// Plain downward gravity for the tests whose outcome does not depend on its direction.
const Vector3d kDown{0.0, 0.0, -9.81};

// KdlModel::Update takes std::vector, so Eigen states are copied element by element into that
// form.
std::vector<double> ToStd(const VectorXd& v) {
  return std::vector<double>(v.data(), v.data() + v.size());
}

Vector3d ToEigen(const KDL::Vector& v) {
  return {v.x(), v.y(), v.z()};
}

// KDL's r(i, j) is row i, column j, so the Eigen matrix applies the same rotation to a column
// vector.
Eigen::Matrix3d ToEigen(const KDL::Rotation& r) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  }
  return m;
}

// Forward kinematics, energies and their finite differences from the URDF tree alone.
class Reference {
 public:
  // fk_ is built from tree_ after the move into it; this works only because tree_ is declared
  // before fk_, and members are initialised in declaration order.
  Reference(KDL::Tree tree, Vector3d gravity)
      : tree_(std::move(tree)), fk_(tree_), gravity_(std::move(gravity)) {}

  // Pose of `link` in root coordinates at q, with q in the tree's joint-index order. A negative
  // solver return, as for an unknown link name, becomes an exception so that a typo cannot yield
  // an identity frame.
  KDL::Frame Frame(const VectorXd& q, const std::string& link) {
    KDL::JntArray joints(static_cast<unsigned int>(q.size()));
    joints.data = q;
    KDL::Frame frame;
    if (fk_.JntToCart(joints, frame, link) < 0) throw std::runtime_error("no link " + link);
    return frame;
  }

  // Rows 0-2: velocity of the link origin per unit joint speed; rows 3-5: angular velocity.
  MatrixXd Jacobian(const VectorXd& q, const std::string& link) {
    // Column j is the twist produced by unit speed on joint j alone, so the Jacobian comes from
    // finite differences of poses with no Jacobian solver involved.
    const Eigen::Index n = q.size();
    MatrixXd jac(6, n);
    for (Eigen::Index j = 0; j < n; ++j) {
      jac.col(j) = Twist(q, VectorXd::Unit(n, j), link);
    }
    return jac;
  }

  // Linear and angular velocity of the link at q moving with qd, by central differences.
  Eigen::Matrix<double, 6, 1> Twist(const VectorXd& q, const VectorXd& qd,
                                    const std::string& link) {
    // Central difference over q ± h·qd, divided by 2h at 167, has an error of order h², about
    // 1e-12 with h = 1e-6.
    const KDL::Frame plus = Frame(q + kStep * qd, link);
    const KDL::Frame minus = Frame(q - kStep * qd, link);
    Eigen::Matrix<double, 6, 1> twist;
    twist.head<3>() = ToEigen(plus.p - minus.p) / (2 * kStep);
    // (R+ R-^T - R- R+^T) / 2 = sin(2 h |w|) [w / |w|]x: exact to third order even for rotations
    // too small for an axis-angle conversion.
    const Eigen::Matrix3d relative = ToEigen(plus.M * minus.M.Inverse());
    // For a small rotation, relative ≈ I + 2h[w]x, so relative minus its transpose ≈ 4h[w]x.
    // Entries (2,1), (0,2) and (1,0) of that skew matrix are the x, y and z parts of w, hence the
    // division by 4h.
    const Eigen::Matrix3d skew = relative - relative.transpose();
    twist.tail<3>() = Vector3d(skew(2, 1), skew(0, 2), skew(1, 0)) / (4 * kStep);
    return twist;
  }

  double Kinetic(const VectorXd& q, const VectorXd& qd) {
    double energy = 0.0;
    for (const auto& [name, element] : tree_.getSegments()) {
      const KDL::RigidBodyInertia& inertia = GetTreeElementSegment(element).getInertia();
      // The root is skipped because it has no joint above it. Massless segments such as a bare
      // base add nothing and are skipped too.
      if (name == tree_.getRootSegment()->first || inertia.getMass() == 0.0) continue;
      const KDL::Frame frame = Frame(q, name);
      const auto twist = Twist(q, qd, name);
      const Vector3d omega = twist.tail<3>();
      const Vector3d com_local = ToEigen(inertia.getCOG());
      const Vector3d com_velocity = twist.head<3>() + omega.cross(ToEigen(frame.M) * com_local);
      // Rotational inertia about the centre of mass, in world axes.
      const KDL::RotationalInertia rotational = inertia.getRotationalInertia();
      // KDL keeps the rotational inertia as nine doubles. The matrix is symmetric, so reading it
      // in Eigen's column-major order gives the same matrix.
      const Eigen::Map<const Eigen::Matrix3d> about_origin(rotational.data);
      const double m = inertia.getMass();
      // Parallel-axis shift from the segment origin to the centre of mass. For instance, mass 2 at
      // c = (0.1, 0, 0) contributes 2·0.01 = 0.02 to the yy and zz entries about the origin, and
      // this term removes it.
      const Eigen::Matrix3d about_com =
          about_origin - m * (com_local.squaredNorm() * Eigen::Matrix3d::Identity() -
                              com_local * com_local.transpose());
      // R I Rᵀ turns the body-axis inertia into world axes, matching w, which the twist gives in
      // world axes.
      const Eigen::Matrix3d r = ToEigen(frame.M);
      energy += 0.5 * m * com_velocity.squaredNorm() +
                0.5 * omega.dot(r * about_com * r.transpose() * omega);
    }
    return energy;
  }

  // V = −Σ m g·com over the non-root segments, so the gravity torques are its gradient. With g =
  // (0, 0, −9.81) each body adds m·9.81·z_com.
  double Potential(const VectorXd& q) {
    double energy = 0.0;
    for (const auto& [name, element] : tree_.getSegments()) {
      const KDL::RigidBodyInertia& inertia = GetTreeElementSegment(element).getInertia();
      if (name == tree_.getRootSegment()->first) continue;
      // Frame times the centre of mass transforms that point from segment coordinates into root
      // coordinates.
      const Vector3d com = ToEigen(Frame(q, name) * inertia.getCOG());
      energy -= inertia.getMass() * gravity_.dot(com);
    }
    return energy;
  }

  // Every segment but the root, fixed side links such as camera or sensor_tip included, so the
  // tests also cover links the joints reach only through fixed mounts.
  std::vector<std::string> Links() const {
    std::vector<std::string> names;
    for (const auto& [name, element] : tree_.getSegments()) {
      if (name != tree_.getRootSegment()->first) names.push_back(name);
    }
    return names;
  }

  // With 1e-6 the truncation error (about h²) and the round-off (about 1e-16/h) both stay near
  // 1e-10 or below, inside the tests' 1e-6 tolerances.
  static constexpr double kStep = 1e-6;

 private:
  KDL::Tree tree_;
  KDL::TreeFkSolverPos_recursive fk_;
  Vector3d gravity_;
};

// Skew(v) * u equals v × u; it is used to form dR = [w]x R.
Eigen::Matrix3d Skew(const Vector3d& v) {
  Eigen::Matrix3d m;
  m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return m;
}

// The Coriolis matrix body by body, each link of the tree on its own:
//   m Jv' dJv + Jw' R I R' dJw + Jw' dR I R' Jw,  dR = [w]x R,
// with Jv, Jw the Jacobian of the body's centre of mass from KDL's chain solver, dJ by central
// differences along the motion and I the inertia about the centre of mass in body axes.
MatrixXd BodyByBodyCoriolis(const KDL::Tree& tree, const VectorXd& q, const VectorXd& qd) {
  // Each body's chain from the root is mapped onto the first n coordinates. This holds when every
  // moving joint lies on one path from the root, which the model requires. For example, camera's
  // chain crosses only j1, so n = 1 and the body adds only to the top-left 1×1 corner.
  const std::string root = tree.getRootSegment()->first;
  MatrixXd result = MatrixXd::Zero(q.size(), q.size());
  for (const auto& [name, element] : tree.getSegments()) {
    KDL::Chain chain;
    // getChain fails for a segment that cannot be reached; the root has no chain of its own.
    if (name == root || !tree.getChain(root, name, chain)) continue;
    const unsigned int n = chain.getNrOfJoints();
    // A chain of fixed joints only, with n = 0, never moves and so adds no Coriolis term.
    if (n == 0) continue;
    const KDL::RigidBodyInertia& body = GetTreeElementSegment(element).getInertia();
    KDL::ChainFkSolverPos_recursive fk(chain);
    KDL::ChainJntToJacSolver jac_solver(chain);
    // The chain solver gives the Jacobian at the segment origin in base axes. changeRefPoint moves
    // it to the centre of mass using the world-axes offset frame.M * c. The frame at `at` is
    // returned through the reference argument.
    const auto com_jacobian = [&](const VectorXd& at, KDL::Frame& frame) {
      KDL::JntArray joints(n);
      joints.data = at.head(n);
      KDL::Jacobian jac(n);
      if (fk.JntToCart(joints, frame) < 0 || jac_solver.JntToJac(joints, jac) < 0) {
        throw std::runtime_error("KDL failed on " + name);
      }
      jac.changeRefPoint(frame.M * body.getCOG());
      return MatrixXd(jac.data);
    };
    constexpr double h = 1e-6;
    // Only the frame at q itself is needed for R. The frames from the displaced configurations go
    // into `unused`.
    KDL::Frame frame, unused;
    const MatrixXd jac = com_jacobian(q, frame);
    // dJ/dt along the motion: J at q ± h·qd, differenced over 2h.
    const MatrixXd jac_dot =
        (com_jacobian(q + h * qd, unused) - com_jacobian(q - h * qd, unused)) / (2 * h);
    const MatrixXd jv = jac.topRows(3), jw = jac.bottomRows(3);
    const MatrixXd jv_dot = jac_dot.topRows(3), jw_dot = jac_dot.bottomRows(3);

    const double m = body.getMass();
    const Vector3d com = ToEigen(body.getCOG());
    const KDL::RotationalInertia about_origin = body.getRotationalInertia();
    const Eigen::Matrix3d about_com =
        Eigen::Map<const Eigen::Matrix3d>(about_origin.data) -
        m * (com.squaredNorm() * Eigen::Matrix3d::Identity() - com * com.transpose());
    const Eigen::Matrix3d r = ToEigen(frame.M);
    // dR = [w]x R, with w = Jw qd, this body's angular velocity in world axes.
    const Eigen::Matrix3d r_dot = Skew(jw * qd.head(n)) * r;
    // A body depends only on the first n joints, so its term fills only the top-left n×n block and
    // leaves zeros for the joints beyond it.
    result.topLeftCorner(n, n) += m * jv.transpose() * jv_dot +
                                  jw.transpose() * r * about_com * r.transpose() * jw_dot +
                                  jw.transpose() * r_dot * about_com * r.transpose() * jw;
  }
  return result;
}

struct ModelCase {
  std::string name;
  // A value is read as a file name only when it ends in ".urdf"; anything else is parsed as URDF
  // text.
  std::string urdf;  // text, or a file under the stand-in's URDF directory ending in .urdf
  Vector3d gravity;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const ModelCase& c) {
  return os << c.name;
}

class KdlModelPhysics : public ::testing::TestWithParam<ModelCase> {
 protected:
  // kBranchedUrdf ends in "</robot>" and a newline, so the suffix check treats it as text. dof_ is
  // the tree's joint count. The reference and the model get the same tree and gravity, so any
  // disagreement lies in the engine; nullptr means no tool.
  void SetUp() override {
    const std::string& urdf = GetParam().urdf;
    KDL::Tree tree = TreeOf(
        urdf.size() > 5 && urdf.substr(urdf.size() - 5) == ".urdf" ? ReadSimUrdf(urdf) : urdf);
    root_ = tree.getRootSegment()->first;
    dof_ = tree.getNrOfJoints();
    tree_ = tree;
    reference_ = std::make_unique<Reference>(tree, GetParam().gravity);
    model_ = std::make_unique<KdlModel>(tree, dof_, GetParam().gravity, nullptr);
  }

  // A few reproducible configurations with every joint and speed away from zero.
  std::vector<std::pair<VectorXd, VectorXd>> States() const {
    // A fixed seed gives every test and every run the same four states: angles in ±1.2, speeds in
    // ±1.5.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-1.2, 1.2);
    std::uniform_real_distribution<double> speed(-1.5, 1.5);
    std::vector<std::pair<VectorXd, VectorXd>> states;
    for (int i = 0; i < 4; ++i) {
      VectorXd q(static_cast<Eigen::Index>(dof_)), qd(static_cast<Eigen::Index>(dof_));
      for (Eigen::Index j = 0; j < q.size(); ++j) {
        // The branched arm's third joint is prismatic: metres, not radians.
        q(j) = angle(rng) * (j == 2 && GetParam().name == "branched" ? 0.1 : 1.0);
        qd(j) = speed(rng);
      }
      states.emplace_back(q, qd);
    }
    return states;
  }

  // Every later read of J, dJ, M, C, c or g refers to the state given here.
  void Set(const VectorXd& q, const VectorXd& qd) { model_->Update(ToStd(q), ToStd(qd)); }

  // M depends on q alone, so speeds are zeroed. This overwrites the model's state, and a caller
  // must call Set again before reading anything speed-dependent.
  MatrixXd MassAt(const VectorXd& q) {
    model_->Update(ToStd(q), std::vector<double>(dof_, 0.0));
    return model_->M();
  }

  // FindLink returns null for an unknown name; throwing turns that into a failure that names the
  // link.
  KdlModel::Link& Link(const std::string& name) {
    KdlModel::Link* link = model_->FindLink(name);
    if (link == nullptr) throw std::runtime_error("no link " + name);
    return *link;
  }

  std::size_t dof_ = 0;
  std::string root_;
  // A copy of the tree kept for BodyByBodyCoriolis, which needs the tree itself rather than the
  // model.
  KDL::Tree tree_;
  std::unique_ptr<Reference> reference_;
  std::unique_ptr<KdlModel> model_;
};

TEST_P(KdlModelPhysics, JacobianOfEveryLinkMatchesFiniteDifferencesOfItsPose) {
  for (const auto& [q, qd] : States()) {
    Set(q, qd);
    for (const auto& link : reference_->Links()) {
      // isApprox is relative, so 1e-6 scales with the Jacobian's size.
      EXPECT_TRUE(model_->J(Link(link)).isApprox(reference_->Jacobian(q, link), 1e-6))
          << link << "\nmodel:\n"
          << model_->J(Link(link)) << "\nreference:\n"
          << reference_->Jacobian(q, link);
    }
  }
}

TEST_P(KdlModelPhysics, JacobianDerivativeMatchesFiniteDifferencesAlongTheMotion) {
  constexpr double h = 1e-6;
  for (const auto& [q, qd] : States()) {
    for (const auto& link : reference_->Links()) {
      // Sets the model at q ± h·qd and differences its own Jacobians, then restores q so that dJ
      // is read at the centre point.
      Set(q + h * qd, qd);
      const MatrixXd plus = model_->J(Link(link));
      Set(q - h * qd, qd);
      const MatrixXd minus = model_->J(Link(link));
      Set(q, qd);
      const MatrixXd expected = (plus - minus) / (2 * h);
      // The 1 + ‖expected‖ factor makes the bound absolute when dJ is near zero, as for links
      // close to the base.
      EXPECT_LT((model_->dJ(Link(link)) - expected).norm(), 1e-6 * (1.0 + expected.norm()))
          << link << "\nmodel:\n"
          << model_->dJ(Link(link)) << "\nreference:\n"
          << expected;
    }
  }
}

TEST_P(KdlModelPhysics, MassMatrixIsSymmetricPositiveDefiniteAndTheHessianOfKineticEnergy) {
  for (const auto& [q, qd] : States()) {
    Set(q, qd);
    const MatrixXd m = model_->M();
    ASSERT_EQ(m.rows(), static_cast<Eigen::Index>(dof_));
    EXPECT_TRUE(m.isApprox(m.transpose(), 1e-12));
    // A successful Cholesky factorisation proves that M is positive definite.
    EXPECT_EQ(Eigen::LLT<MatrixXd>(m).info(), Eigen::Success);
    // The kinetic energy is quadratic in the speeds, so its Hessian is exact by polarisation.
    const Eigen::Index n = m.rows();
    MatrixXd hessian(n, n);
    for (Eigen::Index i = 0; i < n; ++i) {
      for (Eigen::Index j = 0; j < n; ++j) {
        const VectorXd ei = VectorXd::Unit(n, i), ej = VectorXd::Unit(n, j);
        // With T = ½ qdᵀ M qd, T(ei + ej) − T(ei) − T(ej) = Mij. On the diagonal, T(2ei) − 2T(ei)
        // = 2Mii − Mii = Mii.
        hessian(i, j) = reference_->Kinetic(q, ei + ej) - reference_->Kinetic(q, ei) -
                        reference_->Kinetic(q, ej);
      }
    }
    EXPECT_LT((m - hessian).norm(), 1e-6 * m.norm()) << "model:\n"
                                                     << m << "\nreference:\n"
                                                     << hessian;
    // And the energy itself agrees at the actual speeds.
    EXPECT_NEAR(0.5 * qd.dot(m * qd), reference_->Kinetic(q, qd), 1e-6);
  }
}

TEST_P(KdlModelPhysics, GravityTorquesAreTheGradientOfPotentialEnergy) {
  constexpr double h = 1e-6;
  for (const auto& [q, qd] : States()) {
    Set(q, qd);
    // g should be ∂V/∂q, compared here with central differences of the reference potential, one
    // coordinate at a time.
    const VectorXd g = model_->g();
    VectorXd gradient(g.size());
    for (Eigen::Index i = 0; i < g.size(); ++i) {
      const VectorXd e = VectorXd::Unit(g.size(), i);
      gradient(i) = (reference_->Potential(q + h * e) - reference_->Potential(q - h * e)) / (2 * h);
    }
    EXPECT_LT((g - gradient).norm(), 1e-6 * (1.0 + g.norm())) << g.transpose() << "\n"
                                                              << gradient.transpose();
  }
}

TEST_P(KdlModelPhysics, CoriolisMatrixTimesSpeedsIsTheCoriolisVector) {
  for (const auto& [q, qd] : States()) {
    Set(q, qd);
    const VectorXd c = model_->c();
    // c = C·qd is a linear identity, so the bound is tight at 1e-9.
    EXPECT_LT((model_->C() * qd - c).norm(), 1e-9 * (1.0 + c.norm()));
  }
}

// Many matrices satisfy the two identities above; the model's is the sum over the bodies.
TEST_P(KdlModelPhysics, CoriolisMatrixIsTheSumOfItsBodiesTerms) {
  for (const auto& [q, qd] : States()) {
    Set(q, qd);
    // The reference is built from the same tree, body by body, with KDL's chain solvers.
    const MatrixXd expected = BodyByBodyCoriolis(tree_, q, qd);
    EXPECT_LT((model_->C() - expected).norm(), 1e-7 * (1.0 + expected.norm()))
        << "model:\n"
        << model_->C() << "\nreference:\n"
        << expected;
  }
}

TEST_P(KdlModelPhysics, MassMatrixRateMinusTwiceCoriolisIsSkewSymmetric) {
  constexpr double h = 1e-6;
  for (const auto& [q, qd] : States()) {
    // MassAt is called before Set because it replaces the model's state.
    const MatrixXd m_dot = (MassAt(q + h * qd) - MassAt(q - h * qd)) / (2 * h);
    Set(q, qd);
    // The skew symmetry of Ṁ − 2C holds only when C is the Christoffel form. n + nᵀ is the
    // symmetric part, which must vanish.
    const MatrixXd n = m_dot - 2 * model_->C();
    EXPECT_LT((n + n.transpose()).norm(), 1e-6 * (1.0 + m_dot.norm())) << n;
  }
}

TEST_P(KdlModelPhysics, PowerOfTheJointTorquesIsTheRateOfEnergy) {
  // Kinetic already nests finite differences inside Twist. The larger step and the 1e-4 tolerance
  // keep that inner noise from dominating the outer derivative.
  constexpr double h = 1e-5;
  for (const auto& [q, qd] : States()) {
    // Accelerations spread evenly from −1 to 2; with seven joints these are −1, −0.5, …, 2.
    const VectorXd qdd = VectorXd::LinSpaced(qd.size(), -1.0, 2.0);
    Set(q, qd);
    // Inverse dynamics τ = M q̈ + c + g. Its power qd·τ must equal d/dt (T + V) along q(t) = q +
    // qd t + ½ q̈ t².
    const VectorXd tau = model_->M() * qdd + model_->c() + model_->g();
    const auto energy = [&](double t) {
      const VectorXd qt = q + qd * t + 0.5 * qdd * t * t;
      return reference_->Kinetic(qt, qd + qdd * t) + reference_->Potential(qt);
    };
    const double rate = (energy(h) - energy(-h)) / (2 * h);
    EXPECT_NEAR(qd.dot(tau), rate, 1e-4 * (1.0 + std::abs(rate)));
  }
}

TEST_P(KdlModelPhysics, WithoutSpeedsNothingButGravityRemains) {
  for (const auto& [q, qd] : States()) {
    Set(q, VectorXd::Zero(qd.size()));
    EXPECT_LT(model_->c().norm(), 1e-12);
    EXPECT_LT(model_->C().norm(), 1e-12);
    // Every case is expected to have a link named flange.
    EXPECT_LT(model_->dJ(Link("flange")).norm(), 1e-12);
  }
}

TEST_P(KdlModelPhysics, TheRootLinkNeverMoves) {
  const auto states = States();
  Set(states.front().first, states.front().second);
  // The root link has no joint above it, so its Jacobian columns, one per joint, are all zero.
  EXPECT_TRUE(model_->J(Link(root_)).isZero());
  EXPECT_TRUE(model_->dJ(Link(root_)).isZero());
  EXPECT_EQ(model_->J(Link(root_)).cols(), static_cast<Eigen::Index>(dof_));
}

// "tilted" reuses the same arm with gravity off the z axis, which exercises the direction of
// gravity in g and in Potential. The lambda turns each case's name into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Arms, KdlModelPhysics,
                         ::testing::Values(ModelCase{"vemor4", "vemor4.urdf", {0, 0, -9.81}},
                                           ModelCase{"vemor10", "vemor10.urdf", {0, 0, -9.81}},
                                           ModelCase{"duskglade", "duskglade.urdf", {0, 0, -9.81}},
                                           ModelCase{"tilted", "vemor4.urdf", {1.0, -2.0, -9.0}},
                                           ModelCase{"branched", kBranchedUrdf, {0.5, 0.0, -9.81}}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                           return info.param.name;
                         });

// The tool: a fixed body "tool" behind "flange" whose frame is the TCP and whose inertia is
// given about its centre of mass (in the flange frame) along the TCP axes.
class KdlModelTool : public ::testing::Test {
 protected:
  // bare_ is the same arm with no tool, the baseline every tool test compares against. kGravity is
  // declared first, so it is set before reference_ and bare_ use it.
  KdlModelTool()
      : tree_(TreeOf(ReadSimUrdf("vemor4.urdf"))),
        reference_(tree_, kGravity),
        bare_(tree_, 7, kGravity, nullptr) {
    q_ << 0.3, -0.7, 1.1, 0.9, -0.4, 1.3, 0.2;
    qd_ << 0.5, -1.0, 0.7, 1.2, -0.3, 0.8, -1.4;
  }

  static void Set(KdlModel& model, const VectorXd& q, const VectorXd& qd) {
    model.Update(ToStd(q), ToStd(qd));
  }

  static KdlModel::Link& Link(KdlModel& model, const std::string& name) {
    KdlModel::Link* link = model.FindLink(name);
    if (link == nullptr) throw std::runtime_error("no link " + name);
    return *link;
  }

  const Vector3d kGravity{0.0, 0.0, -9.81};
  KDL::Tree tree_;
  Reference reference_;
  KdlModel bare_;
  VectorXd q_ = VectorXd(7);
  VectorXd qd_ = VectorXd(7);
};

TEST_F(KdlModelTool, MasslessToolOnTheFlangeChangesNothing) {
  qmo::ToolParams tool;
  // Zero position and an identity orientation, with the first of the last four numbers at 1. The
  // TCP then coincides with the flange.
  tool.tcp_location = {0, 0, 0, 1, 0, 0, 0};
  KdlModel model(tree_, 7, kGravity, &tool);
  Set(model, q_, qd_);
  Set(bare_, q_, qd_);
  // A massless tool at the flange must reproduce the flange's kinematics and leave all dynamics
  // unchanged, to 1e-14.
  EXPECT_TRUE(model.J(Link(model, "tool")).isApprox(bare_.J(Link(bare_, "flange")), 1e-14));
  EXPECT_TRUE(model.dJ(Link(model, "tool")).isApprox(bare_.dJ(Link(bare_, "flange")), 1e-14));
  EXPECT_TRUE(model.M().isApprox(bare_.M(), 1e-14));
  EXPECT_TRUE(model.g().isApprox(bare_.g(), 1e-14));
  EXPECT_TRUE(model.C().isApprox(bare_.C(), 1e-14));
  EXPECT_EQ(model.dof(), 7u);
}

TEST_F(KdlModelTool, ToolFrameMassAndInertiaFollowTheToolParameters) {
  qmo::ToolParams tool;
  tool.mass = 1.5;
  tool.CoM = {0.01, -0.02, 0.08};
  // The order is ixx, iyy, izz, ixy, ixz, iyz, as the matrix at 559 spells out.
  tool.inertia = {0.004, 0.005, 0.002, 0.0003, -0.0002, 0.0001};
  // 120 degrees about (1, 1, 1), 10 cm out along the flange's z axis and a little aside.
  tool.tcp_location = {0.02, 0.0, 0.1, 0.5, 0.5, 0.5, 0.5};
  KdlModel model(tree_, 7, kGravity, &tool);
  Set(model, q_, qd_);
  Set(bare_, q_, qd_);

  const MatrixXd flange = bare_.J(Link(bare_, "flange"));
  const Eigen::Matrix3d r_flange = ToEigen(reference_.Frame(q_, "flange").M);
  // Jacobian of a point fixed to the flange, given in flange coordinates.
  const auto point_jacobian = [&](const Vector3d& local) {
    // A point p fixed to the flange moves at v_origin + w × (R p), so each column gains the cross
    // product of that joint's angular column with R p.
    MatrixXd jac = flange.topRows(3);
    for (Eigen::Index j = 0; j < 7; ++j) {
      jac.col(j) += Vector3d(flange.col(j).tail<3>()).cross(r_flange * local);
    }
    return jac;
  };

  const MatrixXd tool_jacobian = model.J(Link(model, "tool"));
  // The TCP is the point (0.02, 0, 0.1) on the flange. Its angular rows equal the flange's because
  // the tool is rigid.
  EXPECT_TRUE(tool_jacobian.topRows(3).isApprox(point_jacobian({0.02, 0.0, 0.1}), 1e-12));
  EXPECT_TRUE(tool_jacobian.bottomRows(3).isApprox(flange.bottomRows(3), 1e-12));

  const MatrixXd com_jacobian = point_jacobian({0.01, -0.02, 0.08});
  // The tool's weight adds −m J_comᵀ g to the gravity torques, with its centre of mass taken in
  // flange coordinates.
  EXPECT_TRUE(
      (model.g() - bare_.g()).isApprox(-tool.mass * com_jacobian.transpose() * kGravity, 1e-10));

  Eigen::Matrix3d about_com;
  about_com << 0.004, 0.0003, -0.0002, 0.0003, 0.005, 0.0001, -0.0002, 0.0001, 0.002;
  const Eigen::Matrix3d r_tool =
      r_flange * Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5).toRotationMatrix();
  const MatrixXd angular = flange.bottomRows(3);
  // The tool adds m J_comᵀ J_com plus Jwᵀ R I Rᵀ Jw to the mass matrix.
  const MatrixXd expected_mass_change =
      tool.mass * com_jacobian.transpose() * com_jacobian +
      angular.transpose() * r_tool * about_com * r_tool.transpose() * angular;
  EXPECT_TRUE((model.M() - bare_.M()).isApprox(expected_mass_change, 1e-10))
      << model.M() - bare_.M() << "\n\n"
      << expected_mass_change;
  // The tool's own dynamics keep the identities.
  EXPECT_LT((model.C() * qd_ - model.c()).norm(), 1e-9);
}

// The tool is one more body of the Coriolis matrix, here behind an oblique axis, rotated frames
// and side links.
TEST(KdlModelToolCoriolis, TheToolIsABodyOfItsOwn) {
  // The same tool as above, this time on the branched arm with its four moving joints.
  qmo::ToolParams tool;
  tool.mass = 1.5;
  tool.CoM = {0.01, -0.02, 0.08};
  tool.inertia = {0.004, 0.005, 0.002, 0.0003, -0.0002, 0.0001};
  tool.tcp_location = {0.02, 0.0, 0.1, 0.5, 0.5, 0.5, 0.5};
  const KDL::Tree arm = TreeOf(kBranchedUrdf);
  KdlModel model(arm, 4, {0.5, 0.0, -9.81}, &tool);

  // The tool written out: its frame is the TCP, its inertia about its centre of mass along the
  // TCP axes.
  KDL::Tree with_tool = arm;
  // The tool segment's frame is the TCP frame relative to the flange.
  const KDL::Frame tcp(KDL::Rotation::Quaternion(0.5, 0.5, 0.5, 0.5), KDL::Vector(0.02, 0, 0.1));
  // The centre of mass is given in flange coordinates, while KDL wants it in the tool segment's
  // own frame, hence tcp.Inverse(). The inertia is along the TCP axes, as the model takes it.
  // addSegment returns false without a "flange" parent.
  ASSERT_TRUE(with_tool.addSegment(
      KDL::Segment("tool", KDL::Joint(KDL::Joint::Fixed), tcp,
                   KDL::RigidBodyInertia(
                       1.5, tcp.Inverse() * KDL::Vector(0.01, -0.02, 0.08),
                       KDL::RotationalInertia(0.004, 0.005, 0.002, 0.0003, -0.0002, 0.0001))),
      "flange"));

  VectorXd q(4), qd(4);
  q << 0.4, -0.9, 0.08, 1.3;
  qd << -1.1, 0.6, 0.3, 1.4;
  model.Update(ToStd(q), ToStd(qd));
  const MatrixXd expected = BodyByBodyCoriolis(with_tool, q, qd);
  EXPECT_LT((model.C() - expected).norm(), 1e-7 * (1.0 + expected.norm()))
      << "model:\n"
      << model.C() << "\nreference:\n"
      << expected;
  // This shows that the tool changes C by more than 0.1%, so the match at 600 is not trivially met
  // by the bare arm.
  EXPECT_GT((BodyByBodyCoriolis(arm, q, qd) - expected).norm(), 1e-3 * expected.norm());
  EXPECT_LT((model.C() * qd - model.c()).norm(), 1e-9 * (1.0 + model.c().norm()));
}

TEST(KdlModelBuild, RefusesWhatItCannotModel) {
  const KDL::Tree arm = TreeOf(ReadSimUrdf("vemor4.urdf"));
  qmo::ToolParams tool;
  tool.tcp_location = {0, 0, 0, 1, 0, 0, 0};
  try {
    // The tree has seven moving joints, so asking for six is refused, and the message gives both
    // counts.
    KdlModel(arm, 6, {0, 0, -9.81}, nullptr);
    FAIL() << "a joint count other than the robot's was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "[norvax::qmo::Model] Incorrect robot degrees of freedom parsed from URDF: [7], "
                 "expecting [6]");
  }

  const std::string renamed =
      Replaced(Replaced(kBranchedUrdf, "<link name=\"flange\">", "<link name=\"plate\">"),
               "<child link=\"flange\"/>", "<child link=\"plate\"/>");
  // A tool is attached behind the flange. With the flange renamed, a tool is refused with
  // out_of_range, while no tool is accepted.
  EXPECT_THROW(KdlModel(TreeOf(renamed), 4, {0, 0, -9.81}, &tool), std::out_of_range);
  EXPECT_NO_THROW(KdlModel(TreeOf(renamed), 4, {0, 0, -9.81}, nullptr));

  // A second moving branch: the camera mount turns. Counted with the others, it makes a count
  // other than the robot's; only with the robot's count is the branch itself refused.
  const std::string two_branches = Replaced(kBranchedUrdf, "name=\"camera_mount\" type=\"fixed\"",
                                            "name=\"camera_mount\" type=\"continuous\"");
  // The ThrownText helper captures the message of the logic_error the lambda throws, so the exact
  // text can be compared.
  EXPECT_EQ(testing::ThrownText<std::logic_error>(
                [&] { KdlModel(TreeOf(two_branches), 4, kDown, nullptr); }),
            "[norvax::qmo::Model] Incorrect robot degrees of freedom parsed from URDF: [5], "
            "expecting [4]");
  EXPECT_EQ(testing::ThrownText<std::logic_error>(
                [&] { KdlModel(TreeOf(two_branches), 5, kDown, nullptr); }),
            "[norvax::qmo::Model] Moving joints on more than one branch of the URDF are not "
            "supported");
}

// floating_joints and spherical_joints are passed together as the constructor's last argument;
// `type` is "none" when nothing is thrown.
struct Refusal {
  std::string name;
  std::string urdf;
  std::size_t robot_dof;
  std::size_t floating_joints;
  bool tool;
  std::string type;  // "logic", "domain" or "out_of_range"
  std::string text;
  std::size_t spherical_joints = 0;
};

// Prints the refusal's name in gtest output.
std::ostream& operator<<(std::ostream& os, const Refusal& c) {
  return os << c.name;
}

class KdlModelRefusal : public ::testing::TestWithParam<Refusal> {};

// Each refusal with its type and text, the first in the order the checks come: the degrees of
// freedom, a floating or spherical joint, the tool's body and joint, the flange, the branches.
TEST_P(KdlModelRefusal, NamesTheFirstReason) {
  const Refusal& c = GetParam();
  qmo::ToolParams tool;
  tool.tcp_location = {0, 0, 0, 1, 0, 0, 0};
  // Stays "none" if construction succeeds, which is the expectation for "tool_names_without_tool".
  std::string type = "none";
  std::string text;
  // domain_error and out_of_range both derive from logic_error, so they are caught first;
  // otherwise the last handler would catch them and report "logic".
  try {
    KdlModel(TreeOf(c.urdf), c.robot_dof, kDown, c.tool ? &tool : nullptr,
             {c.floating_joints, c.spherical_joints});
  } catch (const std::domain_error& e) {
    type = "domain";
    text = e.what();
  } catch (const std::out_of_range& e) {
    type = "out_of_range";
    text = e.what();
  } catch (const std::logic_error& e) {
    type = "logic";
    text = e.what();
  }
  EXPECT_EQ(type, c.type);
  EXPECT_EQ(text, c.text);
}

// A floating joint counts six and a spherical joint three. That gives 4 + 6 = 10, and with one
// floating and two spherical joints 4 + 6 + 6 = 16. With one spherical joint only, 4 + 3 = 7, so
// the counts agree and the coordinate mapping fails instead. When both the link and the joint
// named for the tool exist, the link is reported first.
INSTANTIATE_TEST_SUITE_P(
    Urdfs, KdlModelRefusal,
    ::testing::Values(
        // A floating joint has six degrees of freedom.
        Refusal{"floating_count_differs", kBranchedUrdf, 4, 1, false, "logic",
                "[norvax::qmo::Model] Incorrect robot degrees of freedom parsed from URDF: [10], "
                "expecting [4]"},
        // Its seven coordinates cannot map onto them.
        Refusal{"floating_count_equal", kBranchedUrdf, 10, 1, true, "logic",
                "[norvax::qmo::Model] Failed to find mapping from generalized coordinates to "
                "dynamics engine's joint indices"},
        // A spherical joint has three, and its four coordinates cannot map onto them either.
        Refusal{"spherical_count_differs", kBranchedUrdf, 4, 1, false, "logic",
                "[norvax::qmo::Model] Incorrect robot degrees of freedom parsed from URDF: [16], "
                "expecting [4]",
                2},
        Refusal{"spherical_count_equal", kBranchedUrdf, 7, 0, true, "logic",
                "[norvax::qmo::Model] Failed to find mapping from generalized coordinates to "
                "dynamics engine's joint indices",
                1},
        Refusal{
            "tool_link_exists",
            Replaced(Replaced(kBranchedUrdf, "<link name=\"sensor_tip\">", "<link name=\"tool\">"),
                     "<child link=\"sensor_tip\"/>", "<child link=\"tool\"/>"),
            4, 0, true, "domain", "Body name: tool already exists."},
        Refusal{"tool_joint_exists",
                Replaced(kBranchedUrdf, "name=\"sensor_mount\"", "name=\"tool_joint\""), 4, 0, true,
                "domain", "Joint name: tool_joint already exists."},
        Refusal{"tool_link_and_joint_exist",
                Replaced(Replaced(Replaced(kBranchedUrdf, "<link name=\"sensor_tip\">",
                                           "<link name=\"tool\">"),
                                  "<child link=\"sensor_tip\"/>", "<child link=\"tool\"/>"),
                         "name=\"sensor_mount\"", "name=\"tool_joint\""),
                4, 0, true, "domain", "Body name: tool already exists."},
        Refusal{"tool_joint_without_flange",
                Replaced(Replaced(Replaced(kBranchedUrdf, "<link name=\"flange\">",
                                           "<link name=\"plate\">"),
                                  "<child link=\"flange\"/>", "<child link=\"plate\"/>"),
                         "name=\"sensor_mount\"", "name=\"tool_joint\""),
                4, 0, true, "domain", "Joint name: tool_joint already exists."},
        // Without a tool, the names are the URDF's own.
        Refusal{"tool_names_without_tool",
                Replaced(Replaced(Replaced(kBranchedUrdf, "<link name=\"sensor_tip\">",
                                           "<link name=\"tool\">"),
                                  "<child link=\"sensor_tip\"/>", "<child link=\"tool\"/>"),
                         "name=\"sensor_mount\"", "name=\"tool_joint\""),
                4, 0, false, "none", ""}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A joint whose axis is zero moves nothing: it keeps its coordinate, with zero columns and no
// part in the dynamics, and every result stays finite. The reference is the same arm with that
// joint fixed.
TEST(KdlModelZeroAxis, IsTheArmWithThatJointFixedAndAZeroCoordinate) {
  const Vector3d gravity{0.5, 0.0, -9.81};
  // `at` is the joint's coordinate index: j2 is 1, j3 is 2 and j4 is 3.
  for (const auto& [joint, type, axis, at] :
       {std::tuple{"j2", "revolute", "0 1 0", 1}, std::tuple{"j3", "prismatic", "1 0 0", 2},
        std::tuple{"j4", "continuous", "0.6 0 0.8", 3}}) {
    SCOPED_TRACE(joint);
    const std::string start = std::string("<joint name=\"") + joint + "\" type=\"" + type + "\">";
    // Each axis string occurs once in kBranchedUrdf, so Replaced zeroes just that joint's axis
    // while keeping four coordinates.
    KdlModel model(TreeOf(Replaced(kBranchedUrdf, std::string("<axis xyz=\"") + axis + "\"/>",
                                   "<axis xyz=\"0 0 0\"/>")),
                   4, gravity, nullptr);
    // The reference retypes the same joint as fixed, which leaves three coordinates.
    KdlModel fixed(TreeOf(Replaced(kBranchedUrdf, start,
                                   std::string("<joint name=\"") + joint + "\" type=\"fixed\">")),
                   3, gravity, nullptr);
    VectorXd q(4), qd(4);
    q << 0.4, -0.9, 0.08, 1.3;
    qd << -1.1, 0.6, 0.3, 1.4;
    // Drops coordinate `at`; with at = 2, (q0, q1, q2, q3) becomes (q0, q1, q3).
    const auto without = [&](const VectorXd& v) {
      VectorXd out(3);
      for (Eigen::Index i = 0, k = 0; i < 4; ++i) {
        if (i != at) out(k++) = v(i);
      }
      return out;
    };
    // The reference's columns (and rows) with a zero one at the joint's coordinate.
    const auto columns = [&](const MatrixXd& m) {
      MatrixXd out = MatrixXd::Zero(m.rows(), 4);
      for (Eigen::Index i = 0, k = 0; i < 4; ++i) {
        if (i != at) out.col(i) = m.col(k++);
      }
      return out;
    };
    // Applies the zero insertion to both columns and rows, so a 3×3 matrix becomes 4×4 with a zero
    // row and column at `at`.
    const auto square = [&](const MatrixXd& m) {
      return MatrixXd(columns(MatrixXd(columns(m).transpose())).transpose());
    };
    model.Update(ToStd(q), ToStd(qd));
    fixed.Update(ToStd(without(q)), ToStd(without(qd)));
    // sensor_tip sits two fixed mounts below l2, so poses passing through chained fixed joints are
    // also checked.
    for (const char* link : {"l1", "camera", "l2", "sensor_tip", "l3", "l4", "flange"}) {
      const MatrixXd j = model.J(*model.FindLink(link));
      const MatrixXd dj = model.dJ(*model.FindLink(link));
      EXPECT_TRUE(j.allFinite() && dj.allFinite()) << link;
      EXPECT_LT((j - columns(fixed.J(*fixed.FindLink(link)))).norm(), 1e-12) << link;
      EXPECT_LT((dj - columns(fixed.dJ(*fixed.FindLink(link)))).norm(), 1e-12) << link;
    }
    EXPECT_TRUE(model.M().allFinite() && model.C().allFinite());
    EXPECT_TRUE(model.g().allFinite() && model.c().allFinite());
    EXPECT_LT((model.M() - square(fixed.M())).norm(), 1e-12);
    EXPECT_LT((model.C() - square(fixed.C())).norm(), 1e-12);
    // g and c are vectors, so each is turned into a row to reuse the column insertion and then
    // turned back.
    EXPECT_LT((model.g() - columns(fixed.g().transpose()).transpose()).norm(), 1e-12);
    EXPECT_LT((model.c() - columns(fixed.c().transpose()).transpose()).norm(), 1e-12);
  }
}

}  // namespace
}  // namespace norvax::qmo_client
