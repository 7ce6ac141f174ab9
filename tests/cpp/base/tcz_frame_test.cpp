/*
 * Pins down how TczFrame behaves. It holds a translation, a 3×3 rotation and a separately stored
 * triple of ZYX Euler angles in degrees, and its pose vectors are laid out as x, y, z, qw, qx, qy,
 * qz. Most tests track when the stored degree angles follow the rotation: constructors and the
 * pose, quaternion and Euler setters refresh them, axis-angle rotation and orthonormalisation
 * leave them as they were, and composition and inversion zero them. The rest covers frame
 * differences, relative velocity, Euler-angle distance, tolerant and exact equality, Gram-Schmidt
 * and the text format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "norvax/base/tcz_frame.h"

namespace norvax {
namespace base {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Radians per degree; dividing a radian value by it gives degrees, as the Euler tests do.
constexpr double kDeg = kPi / 180.0;

using Pose = Eigen::Matrix<double, 7, 1>;
using Vec6 = Eigen::Matrix<double, 6, 1>;

// Builds a pose in the order getPoseVec and setPoseVec use: translation first, then the quaternion
// with its scalar part leading.
Pose MakePose(double x, double y, double z, double qw, double qx, double qy, double qz) {
  Pose p;
  p << x, y, z, qw, qx, qy, qz;
  return p;
}

// The axis is normalised so that tests can pass axes such as {1, 2, 3} as they are.
Eigen::Matrix3d Rot(double angle, const Eigen::Vector3d& axis) {
  return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

TczFrame Frame(const Eigen::Vector3d& t, const Eigen::Matrix3d& r) {
  return TczFrame(t, r);
}

TEST(TczFrame, DefaultIsIdentity) {
  TczFrame f;
  // The default frame is compared exactly with the identity: zero translation, qw = 1, zero stored
  // angles and an identity homogeneous matrix.
  EXPECT_EQ(f.getPoseVec(), MakePose(0, 0, 0, 1, 0, 0, 0));
  EXPECT_EQ(f.getUserEulerAngleZYX(), Eigen::Vector3d::Zero());
  EXPECT_EQ(f.getHomo(), Eigen::Matrix4d::Identity());
}

TEST(TczFrame, ConstructorRefreshesUserAngles) {
  const TczFrame f = Frame({1, 2, 3}, Rot(30 * kDeg, {0, 0, 1}));
  // The constructor fills the degree angles from the rotation, Z angle first: a 30 degree turn
  // about Z reads (30, 0, 0).
  EXPECT_TRUE(f.userEulerAngleZYX.isApprox(Eigen::Vector3d(30, 0, 0), 1e-12));
  EXPECT_EQ(f.translation, Eigen::Vector3d(1, 2, 3));
}

TEST(TczFrame, SetPoseVecTable) {
  struct Case {
    Pose pose;
    Eigen::Matrix3d rotation;
  };
  // The matrix comes from the unnormalised formula with 1 - 2(...) on the diagonal: qz = 1 gives
  // diag(-1, -1, 1), and qx = 2 gives 1 - 2·4 = -7 for the Y and Z diagonal entries.
  const Case cases[] = {
      {MakePose(1, 2, 3, 0, 0, 0, 1), Eigen::Vector3d(-1, -1, 1).asDiagonal()},
      // The scalar part does not enter the diagonal, and nothing is normalised.
      {MakePose(0, 0, 0, 2, 0, 0, 0), Eigen::Matrix3d::Identity()},
      {MakePose(0, 0, 0, 0, 2, 0, 0), Eigen::Vector3d(1, -7, -7).asDiagonal()},
      {MakePose(0, 0, 0, std::sqrt(0.5), std::sqrt(0.5), 0, 0), Rot(kPi / 2, {1, 0, 0})},
  };
  for (const auto& c : cases) {
    TczFrame f;
    f.setPoseVec(c.pose);
    EXPECT_EQ(f.translation, c.pose.head<3>());
    EXPECT_TRUE(f.rotation.isApprox(c.rotation, 1e-12)) << c.pose.transpose() << "\n" << f.rotation;
    TczFrame g;
    // setRotVec takes the quaternion part alone and must build the same matrix as setPoseVec.
    g.setRotVec(c.pose.tail<4>());
    EXPECT_EQ(g.rotation, f.rotation);
    // Compared exactly, so the degree angles must be the radian angles multiplied by this very
    // constant.
    EXPECT_EQ(g.userEulerAngleZYX, f.getEulerAngleZYX() * 57.29577951308232);
  }
  TczFrame f;
  // A half turn about Z, from qz = 1, reads back as (180, 0, 0) degrees.
  f.setPoseVec(MakePose(1, 2, 3, 0, 0, 0, 1));
  EXPECT_NEAR(f.userEulerAngleZYX[0], 180.0, 1e-12);
  EXPECT_NEAR(f.userEulerAngleZYX[1], 0.0, 1e-12);
  EXPECT_NEAR(f.userEulerAngleZYX[2], 0.0, 1e-12);
}

TEST(TczFrame, PoseVecRoundTripKeepsScalarPositive) {
  const Eigen::Quaterniond q(Eigen::AngleAxisd(2.0, Eigen::Vector3d(1, -1, 2).normalized()));
  TczFrame f;
  // Same rotation given with the negative scalar.
  f.setPoseVec(MakePose(0.1, 0.2, 0.3, -q.w(), -q.x(), -q.y(), -q.z()));
  // q and -q give one rotation; getPoseVec returns the form with a positive scalar, so the negated
  // input comes back as q.
  const Pose back = f.getPoseVec();
  EXPECT_GT(back[3], 0.0);
  EXPECT_TRUE(back.isApprox(MakePose(0.1, 0.2, 0.3, q.w(), q.x(), q.y(), q.z()), 1e-12));
  EXPECT_TRUE(f.getQuatVec().isApprox(back.tail<4>()));
  // Eigen's coeffs() orders the quaternion x, y, z, w, unlike the pose vector.
  EXPECT_TRUE(f.getQuat().coeffs().isApprox(q.coeffs(), 1e-12));
}

TEST(TczFrame, EulerAnglesFirstNeverNegative) {
  TczFrame f;
  f.setUserEulerAngleZYX(-90, 0, 0);
  // The stored angles keep the caller's -90 as given, and the getter returns them as stored.
  EXPECT_EQ(f.userEulerAngleZYX, Eigen::Vector3d(-90, 0, 0));
  EXPECT_EQ(f.getUserEulerAngleZYX(), Eigen::Vector3d(-90, 0, 0));
  EXPECT_TRUE(f.rotation.isApprox(Rot(-kPi / 2, {0, 0, 1}), 1e-12));
  // Recomputed from the matrix, the same rotation comes out with a non-negative first angle:
  // Ry(180°)·Rx(180°) = diag(-1, -1, 1) = Rz(180°), so Rz(90°)·Ry(±180°)·Rx(±180°) equals
  // Rz(-90°).
  const Eigen::Vector3d e = f.getEulerAngleZYX();
  EXPECT_NEAR(e[0], kPi / 2, 1e-12);
  EXPECT_NEAR(std::abs(e[1]), kPi, 1e-12);
  EXPECT_NEAR(std::abs(e[2]), kPi, 1e-12);
}

TEST(TczFrame, EulerSettersMatchMatrixProduct) {
  const double z = 0.4, y = -0.7, x = 1.9;
  // ZYX means the product Rz(z)·Ry(y)·Rx(x), so the X turn acts on a vector first.
  const Eigen::Matrix3d expected = Rot(z, {0, 0, 1}) * Rot(y, {0, 1, 0}) * Rot(x, {1, 0, 0});
  TczFrame rad;
  rad.setEulerAngleZYX(z, y, x);
  EXPECT_TRUE(rad.rotation.isApprox(expected, 1e-12));
  EXPECT_EQ(rad.userEulerAngleZYX,
            Eigen::Vector3d(z * 57.29577951308232, y * 57.29577951308232, x * 57.29577951308232));
  // Here the recomputed radian triple equals the one set, unlike the -90 degree case above.
  EXPECT_TRUE(rad.getEulerAngleZYX().isApprox(Eigen::Vector3d(z, y, x), 1e-12));
  TczFrame deg;
  // Degrees given through setUserEulerAngleZYX build the same matrix as the radians.
  deg.setUserEulerAngleZYX(z / kDeg, y / kDeg, x / kDeg);
  EXPECT_TRUE(deg.rotation.isApprox(expected, 1e-12));
}

TEST(TczFrame, UserAnglesStaleOrZeroedAsDocumented) {
  TczFrame f;
  f.setUserEulerAngleZYX(10, 20, 30);
  // The argument is a rotation vector: its length, 1 here, is the angle in radians and its
  // direction is the axis.
  f.setAxisAngleRotation({0, 0, 1});
  EXPECT_EQ(f.userEulerAngleZYX, Eigen::Vector3d(10, 20, 30));
  EXPECT_TRUE(f.rotation.isApprox(Rot(1.0, {0, 0, 1}), 1e-12));
  f.orthonormalizeRotationMatrix();
  EXPECT_EQ(f.userEulerAngleZYX, Eigen::Vector3d(10, 20, 30));
  // updateUserEulerAngle is the explicit refresh after such setters: 1 rad about Z gives about
  // 57.3 degrees on Z.
  f.updateUserEulerAngle();
  EXPECT_TRUE(f.userEulerAngleZYX.isApprox(Eigen::Vector3d(1.0 / kDeg, 0, 0), 1e-12));
  // A zero rotation vector yields exactly the identity.
  f.setAxisAngleRotation(Eigen::Vector3d::Zero());
  EXPECT_EQ(f.rotation, Eigen::Matrix3d::Identity());

  f.setUserEulerAngleZYX(10, 20, 30);
  f.translation << 1, 2, 3;
  // clear resets translation, rotation and the stored angles together.
  f.clear();
  EXPECT_EQ(f.rotation, Eigen::Matrix3d::Identity());
  EXPECT_EQ(f.translation, Eigen::Vector3d::Zero());
  EXPECT_EQ(f.userEulerAngleZYX, Eigen::Vector3d::Zero());
}

TEST(TczFrame, ComposeAndInvert) {
  const TczFrame a = Frame({1, -2, 0.5}, Rot(0.8, {1, 2, 3}));
  const TczFrame b = Frame({0.3, 0.1, -4}, Rot(-1.4, {0, 1, -1}));
  const Eigen::Vector3d p(0.2, -0.7, 1.1);
  // Applying a frame to a point computes R·p + t.
  EXPECT_TRUE((a * p).isApprox(a.rotation * p + a.translation));
  const TczFrame ab = a * b;
  // Composition follows matrix order: (a·b) applied to p equals a applied to (b applied to p),
  // which is also the product of the homogeneous matrices.
  EXPECT_TRUE((ab * p).isApprox(a * (b * p), 1e-12));
  // The product's stored degree angles start at zero instead of being recomputed.
  EXPECT_EQ(ab.userEulerAngleZYX, Eigen::Vector3d::Zero());
  EXPECT_TRUE(ab.getHomo().isApprox(a.getHomo() * b.getHomo(), 1e-12));
  // Zeroed user angles read back as those of the rotation.
  TczFrame ab_copy = ab;
  // ab is const, so a copy is read: the getter, finding zero stored angles, computes them from the
  // rotation and writes them into the field, which the next line checks.
  EXPECT_EQ(ab_copy.getUserEulerAngleZYX(), ab.getEulerAngleZYX() * 57.29577951308232);
  EXPECT_EQ(ab_copy.userEulerAngleZYX, ab.getEulerAngleZYX() * 57.29577951308232);

  // a·a⁻¹ is the identity pose within 1e-12, and its recomputed angles are near zero, though its
  // stored ones start at zero.
  TczFrame id = a * a.inverse();
  EXPECT_EQ(a.inverse().userEulerAngleZYX, Eigen::Vector3d::Zero());
  EXPECT_EQ(id.userEulerAngleZYX, Eigen::Vector3d::Zero());
  EXPECT_TRUE(id.getPoseVec().isApprox(MakePose(0, 0, 0, 1, 0, 0, 0), 1e-12)) << id.getPoseVec();
  EXPECT_LT(id.getUserEulerAngleZYX().norm(), 1e-9);
  EXPECT_TRUE((a.inverse() * (a * p)).isApprox(p, 1e-12));
}

TEST(TczFrame, DifferenceIsRotationVectorInReferenceFrame) {
  const Eigen::Matrix3d base = Rot(0.9, {1, 0, 1});
  const Eigen::Vector3d axis_in_ref = Eigen::Vector3d(0.2, -1, 0.4).normalized();
  const TczFrame other = Frame({1, 1, 1}, base);
  const TczFrame self = Frame({1.5, 0, 2}, Rot(0.6, axis_in_ref) * base);
  const Vec6 d = self - other;
  // The first three components are self's translation minus other's: (1.5, 0, 2) - (1, 1, 1).
  EXPECT_TRUE(d.head<3>().isApprox(Eigen::Vector3d(0.5, -1, 1), 1e-12));
  // The rotation part is the rotation vector of self·otherᵀ, expressed in the reference frame
  // because the 0.6 rad turn was applied on the left of base.
  EXPECT_TRUE(d.tail<3>().isApprox(0.6 * axis_in_ref, 1e-12)) << d.transpose();
  // Angles above pi come back as the shorter rotation the other way.
  const TczFrame far = Frame({1, 1, 1}, Rot(1.5 * kPi, axis_in_ref) * base);
  // A turn of 1.5·pi about the axis becomes -0.5·pi about the same axis.
  EXPECT_TRUE((far - other).tail<3>().isApprox(-0.5 * kPi * axis_in_ref, 1e-12));
  EXPECT_EQ(other - other, Vec6::Zero());
}

TEST(TczFrame, RelativeVelocityInOwnAxes) {
  const TczFrame self = Frame({1, 2, 3}, Rot(kPi / 2, {0, 0, 1}));
  const TczFrame other = Frame({1, 0, 3}, Rot(kPi / 2 + 0.2, {0, 0, 1}));
  // Over dt = 0.1, self sits 2 units along world Y from other, which gives 20 per second, and the
  // two differ by 0.2 rad about Z, which gives 2 rad/s.
  const Vec6 v = self.computeRelativeVelocity(other, 0.1);
  Vec6 expected;
  // (0, 2, 0) seen from axes turned by 90 degrees about Z is (2, 0, 0).
  expected << 20, 0, 0, 0, 0, 2;
  EXPECT_TRUE(v.isApprox(expected, 1e-9)) << v.transpose();
  EXPECT_EQ(self.computeRelativeVelocity(self, 0.01), Vec6::Zero());
  // A zero time step yields non-finite components and no exception.
  EXPECT_FALSE(self.computeRelativeVelocity(other, 0.0).allFinite());
  // A rotation that is not orthonormal is inverted, not transposed.
  const TczFrame scaled = Frame({0, 0, 2}, 2.0 * Rot(kPi / 2, {0, 0, 1}));
  // Self's rotation is 2·Rz(90°) and the offset is (0, 0, 2); the inverse, Rᵀ/2, gives (0, 0, 1),
  // where a transpose would give (0, 0, 4).
  const Vec6 vs = scaled.computeRelativeVelocity(Frame({0, 0, 0}, scaled.rotation), 1.0);
  EXPECT_TRUE(vs.isApprox((Vec6() << 0, 0, 1, 0, 0, 0).finished(), 1e-12)) << vs.transpose();
}

TEST(TczFrame, EulerAngleDistanceWrapsOnce) {
  const TczFrame a = Frame({0, 0, 0}, Rot(170 * kDeg, {1, 0, 0}));
  const TczFrame b = Frame({0, 0, 0}, Rot(-170 * kDeg, {1, 0, 0}));
  // The distance is other's angles minus self's, wrapped once: -170 - 170 = -340 degrees, plus
  // 360, is 20 degrees, and the reverse order gives -20.
  const Eigen::Vector3d ab = a.computeEulerAngleDistance(b);
  const Eigen::Vector3d ba = b.computeEulerAngleDistance(a);
  EXPECT_NEAR(ab[0], 0.0, 1e-12);
  EXPECT_NEAR(ab[1], 0.0, 1e-12);
  EXPECT_NEAR(ab[2], 20 * kDeg, 1e-12);
  EXPECT_NEAR(ba[2], -20 * kDeg, 1e-12);
  EXPECT_NEAR(ba[0], 0.0, 1e-12);
  EXPECT_NEAR(ba[1], 0.0, 1e-12);
}

TEST(TczFrame, IsEqualTolerances) {
  const TczFrame a = Frame({1, 2, 3}, Rot(0.5, {1, 1, 0}));
  TczFrame copy = a;
  // Zero tolerances accept an exact copy, so a difference equal to the tolerance passes.
  EXPECT_TRUE(a.isEqual(copy, 0.0, 0.0));
  struct Case {
    Eigen::Vector3d shift;
    double turn;
    double pos_tol, rot_tol;
    bool equal;
  };
  // Each case shifts a's translation and turns it about world Z. Position and rotation must both
  // be within tolerance, as the case with a 0.099 bound and a generous rotation bound shows.
  const Case cases[] = {
      {{1e-12, 0, 0}, 0.0, 0.0, 0.0, false},
      {{0, 0.1, 0}, 0.0, 0.1 + 1e-12, 0.0, true},
      {{0, 0.1, 0}, 0.0, 0.099, 1.0, false},
      {{0, 0, 0}, 0.01, 0.0, 0.02, true},
      {{0, 0, 0}, 0.01, 0.0, 0.005, false},
      // Half a turn and a full turn more: the same rotation with the opposite quaternion sign.
      {{0, 0, 0}, 2 * kPi, 0.0, 1e-9, true},
  };
  for (const auto& c : cases) {
    const TczFrame b = Frame(a.translation + c.shift, Rot(c.turn, {0, 0, 1}) * a.rotation);
    EXPECT_EQ(a.isEqual(b, c.pos_tol, c.rot_tol), c.equal)
        << c.shift.transpose() << " turn " << c.turn;
  }
  // A frame holding NaN equals nothing, not everything.
  TczFrame broken = a;
  broken.translation[0] = std::numeric_limits<double>::quiet_NaN();
  // NaN fails the comparison in either argument order, whether it sits in the translation or in
  // the rotation.
  EXPECT_FALSE(a.isEqual(broken, 1.0, 1.0));
  EXPECT_FALSE(broken.isEqual(a, 1.0, 1.0));
  broken = a;
  broken.rotation(0, 0) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(a.isEqual(broken, 1.0, 1.0));
}

TEST(TczFrame, ExactEqualityIncludesUserAngles) {
  TczFrame a = Frame({1, 2, 3}, Rot(0.5, {1, 1, 0}));
  TczFrame b(a);
  EXPECT_TRUE(a == b);
  // == also compares the stored degree angles, with no tolerance: 1e-12 on one angle is enough to
  // differ.
  b.userEulerAngleZYX[1] += 1e-12;
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_TRUE(a == b);
  // A one-ulp change in the translation also breaks equality.
  b.translation[2] = std::nextafter(b.translation[2], 10.0);
  EXPECT_FALSE(a == b);
  TczFrame& self = a;
  // Self-assignment leaves the value intact.
  a = self;
  EXPECT_TRUE(a == TczFrame(a));
}

TEST(TczFrame, PosDistance) {
  // Only the translations count: the 3-4-5 triangle gives 5 although the rotations differ.
  EXPECT_DOUBLE_EQ(Frame({0, 0, 0}, Eigen::Matrix3d::Identity())
                       .computePosDistance(Frame({3, 4, 0}, Rot(1, {0, 1, 0}))),
                   5.0);
}

TEST(TczFrame, OrthonormalizeIsGramSchmidt) {
  Eigen::Matrix3d m = Rot(0.7, {1, 2, -1});
  // A fixed perturbation leaves the columns neither unit length nor orthogonal.
  m += 0.05 * (Eigen::Matrix3d() << 1, -2, 0.5, 0.3, 1, -1, 2, 0, 0.7).finished();
  // Gram-Schmidt of the columns in order.
  Eigen::Matrix3d g;
  g.col(0) = m.col(0).normalized();
  g.col(1) = (m.col(1) - m.col(1).dot(g.col(0)) * g.col(0)).normalized();
  g.col(2) = (m.col(2) - m.col(2).dot(g.col(0)) * g.col(0) - m.col(2).dot(g.col(1)) * g.col(1))
                 .normalized();
  TczFrame f = Frame({0, 0, 0}, m);
  f.orthonormalizeRotationMatrix();
  EXPECT_TRUE(f.rotation.isApprox(g, 1e-12)) << f.rotation << "\n\n" << g;
  // A reflection keeps its sign per column rather than being turned into a rotation.
  TczFrame r = Frame({0, 0, 0}, Eigen::Vector3d(1, -2, 3).asDiagonal());
  r.orthonormalizeRotationMatrix();
  // Each column is only scaled: -2 becomes -1, so the determinant stays -1.
  EXPECT_TRUE(r.rotation.isApprox(Eigen::Matrix3d(Eigen::Vector3d(1, -1, 1).asDiagonal())));
}

TEST(TczFrame, TextOutput) {
  TczFrame f;
  f.setPoseVec(MakePose(1, 2, 3, 0, 0, 0, 1));
  f.setUserEulerAngleZYX(5, 6, 7);  // stored angles are not printed
  // setPoseVec refreshes the stored angles to (180, 0, 0), and the next line then overwrites the
  // field directly without touching the rotation.
  f.setPoseVec(MakePose(1, 2, 3, 0, 0, 0, 1));
  f.userEulerAngleZYX << 5, 6, 7;
  // Each block is right-aligned to its widest entry and negative zero prints as -0; the last block
  // holds the rotation's angles in degrees.
  const std::string expected =
      "\ntranslation = 1\n2\n3"
      "\nrotation = \n-1  0  0\n 0 -1  0\n 0  0  1"
      "\nEulerAngleFromRot (rad) = \n3.14159\n     -0\n      0"
      "\nUserEulerAngle (deg) = \n180\n -0\n  0";
  EXPECT_EQ(f.str(), expected);
}

}  // namespace
}  // namespace base
}  // namespace norvax
