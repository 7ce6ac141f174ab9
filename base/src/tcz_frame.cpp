/*
 * TczFrame holds a rotation matrix, a translation and a separately stored set of Z-Y-X Euler
 * angles in degrees. Conversions between matrices, quaternions, angle vectors and rotation vectors
 * go through the helpers in the anonymous namespace. The pose setters refresh the stored angles
 * from the new rotation. setAxisAngleRotation and orthonormalizeRotationMatrix leave the stored
 * angles as they were. inverse and operator* return frames whose stored angles are zero, which
 * getUserEulerAngleZYX treats as unset and recomputes on first read.
 */
#include "norvax/base/tcz_frame.h"

#include <cmath>
#include <sstream>

#include "norvax/base/math_utils.h"

namespace norvax {
namespace base {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;

// Z-Y-X angles with the first one in [0, pi], whatever the Eigen version does.
Eigen::Vector3d EulerZYXFromMatrix(const Eigen::Matrix3d& r) {
  // For R = Rz(a) Ry(b) Rx(x), the first column is (cos a cos b, sin a cos b, -sin b). At cos b =
  // 0, atan2(0, 0) gives a = 0.
  double a = std::atan2(r(1, 0), r(0, 0));
  double c = std::sqrt(r(2, 2) * r(2, 2) + r(2, 1) * r(2, 1));
  // When a is negative, pi is added to it, and negating the cosine term moves b to the equivalent
  // solution. For example, Rz(-pi/2) comes out as (pi/2, pi, pi), which is the same matrix.
  if (a < 0.0) {
    a += kPi;
    c = -c;
  }
  const double b = std::atan2(-r(2, 0), c);
  const double s = std::sin(a);
  const double k = std::cos(a);
  // x is found from the second and third columns after removing the z turn, so it does not depend
  // on b.
  const double x = std::atan2(s * r(0, 2) - k * r(1, 2), k * r(1, 1) - s * r(0, 1));
  return Eigen::Vector3d(a, b, x);
}

Eigen::Matrix3d MatrixFromEulerZYX(double z, double y, double x) {
  // The product Rz * Ry * Rx means x is applied first to a vector and z last.
  const Eigen::Quaterniond q = Eigen::AngleAxisd(z, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(y, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(x, Eigen::Vector3d::UnitX());
  return q.toRotationMatrix();
}

// Eigen's conversion does not normalise, so a non-unit quaternion gives a non-orthonormal matrix.
Eigen::Matrix3d MatrixFromQuat(double qw, double qx, double qy, double qz) {
  return Eigen::Quaterniond(qw, qx, qy, qz).toRotationMatrix();
}

Eigen::Matrix<double, 4, 1> QuatVec(const Eigen::Matrix3d& r) {
  const Eigen::Quaterniond q(r);
  // The vector is ordered [w x y z], unlike Eigen's coefficient storage (x, y, z, w).
  return Eigen::Matrix<double, 4, 1>(q.w(), q.x(), q.y(), q.z());
}

Eigen::Vector3d RotationVector(const Eigen::Matrix3d& m) {
  const Eigen::AngleAxisd aa{Eigen::Quaterniond(m)};
  // The result is the rotation vector, angle times unit axis, found through a quaternion. Identity
  // gives the zero vector.
  return aa.angle() * aa.axis();
}

}  // namespace

TczFrame::TczFrame()
    : rotation(Eigen::Matrix3d::Identity()),
      translation(Eigen::Vector3d::Zero()),
      userEulerAngleZYX(Eigen::Vector3d::Zero()) {}

TczFrame::TczFrame(const Eigen::Vector3d& translation, const Eigen::Matrix3d& rotation)
    : rotation(rotation),
      translation(translation),
      userEulerAngleZYX(EulerZYXFromMatrix(rotation) * kRadToDeg) {}

TczFrame::TczFrame(const TczFrame& other) = default;

TczFrame& TczFrame::operator=(const TczFrame& other) = default;

TczFrame::~TczFrame() = default;

Eigen::Vector3d TczFrame::getEulerAngleZYX() const {
  return EulerZYXFromMatrix(rotation);
}

Eigen::Matrix<double, 7, 1> TczFrame::getPoseVec() const {
  Eigen::Matrix<double, 7, 1> pose;
  pose << translation, QuatVec(rotation);
  return pose;
}

Eigen::Matrix<double, 4, 1> TczFrame::getQuatVec() const {
  return QuatVec(rotation);
}

Eigen::Quaterniond TczFrame::getQuat() const {
  return Eigen::Quaterniond(rotation);
}

Eigen::Matrix4d TczFrame::getHomo() const {
  Eigen::Matrix4d homo = Eigen::Matrix4d::Identity();
  homo.topLeftCorner<3, 3>() = rotation;
  homo.topRightCorner<3, 1>() = translation;
  return homo;
}

TczFrame TczFrame::inverse() const {
  TczFrame result;
  // The transpose serves as the inverse, which assumes an orthonormal rotation. The stored angles
  // of the result stay zero.
  result.rotation = rotation.transpose();
  result.translation = -(result.rotation * translation);
  return result;
}

Eigen::Vector3d TczFrame::operator*(const Eigen::Vector3d& p) const {
  return rotation * p + translation;
}

TczFrame TczFrame::operator*(const TczFrame& other) const {
  TczFrame result;
  // This frame is applied after other: a point p maps to R(R_o p + t_o) + t. The stored angles of
  // the result stay zero.
  result.rotation = rotation * other.rotation;
  result.translation = rotation * other.translation + translation;
  return result;
}

Eigen::Matrix<double, 6, 1> TczFrame::operator-(const TczFrame& other) const {
  Eigen::Matrix<double, 6, 1> diff;
  diff << translation - other.translation,
      other.rotation * RotationVector(other.rotation.transpose() * rotation);
  return diff;
}

bool TczFrame::operator==(const TczFrame& other) const {
  return translation == other.translation && rotation == other.rotation &&
         userEulerAngleZYX == other.userEulerAngleZYX;
}

double TczFrame::computePosDistance(const TczFrame& other) const {
  return (translation - other.translation).norm();
}

Eigen::Vector3d TczFrame::computeEulerAngleDistance(const TczFrame& other) const {
  // The z angles lie in [0, pi] and the y and x angles within [-pi, pi]. Each difference therefore
  // lies in [-2pi, 2pi], and one step of 2pi is enough.
  Eigen::Vector3d d = other.getEulerAngleZYX() - getEulerAngleZYX();
  for (Eigen::Index i = 0; i < 3; ++i) {
    if (d[i] > kPi) {
      d[i] -= 2.0 * kPi;
    } else if (d[i] < -kPi) {
      d[i] += 2.0 * kPi;
    }
  }
  return d;
}

bool TczFrame::isEqual(const TczFrame& other, double posTol, double rotTol) const {
  // Written so that a NaN distance counts as a difference.
  if (!(computePosDistance(other) <= posTol)) {
    return false;
  }
  // rotTol is compared with the quaternion distance 2*min(|q1+q2|, |q1-q2|), not with an angle.
  return _ComputeQuatDistanceVec(getQuatVec(), other.getQuatVec()) <= rotTol;
}

Eigen::Matrix<double, 6, 1> TczFrame::computeRelativeVelocity(const TczFrame& other,
                                                              double dt) const {
  const Eigen::Matrix3d inv = rotation.inverse();
  Eigen::Matrix<double, 6, 1> vel;
  // The linear part is the displacement from other to this frame, in this frame's axes. The
  // angular part is the rotation vector of this^-1 * other. Both are divided by dt, so dt = 0
  // gives infinities or NaN.
  vel << inv * (translation - other.translation) / dt, RotationVector(inv * other.rotation) / dt;
  return vel;
}

std::string TczFrame::str() const {
  const Eigen::Vector3d euler = getEulerAngleZYX();
  std::ostringstream out;
  out << "\ntranslation = " << translation << "\nrotation = \n"
      << rotation << "\nEulerAngleFromRot (rad) = \n"
      << euler << "\nUserEulerAngle (deg) = \n"
      << euler * kRadToDeg;
  return out.str();
}

void TczFrame::setPoseVec(const Eigen::Matrix<double, 7, 1>& pose) {
  translation = pose.head<3>();
  rotation = MatrixFromQuat(pose[3], pose[4], pose[5], pose[6]);
  // The quaternion is not normalised here, and the angles are then read back from the resulting
  // matrix.
  updateUserEulerAngle();
}

void TczFrame::setRotVec(const Eigen::Matrix<double, 4, 1>& quat) {
  rotation = MatrixFromQuat(quat[0], quat[1], quat[2], quat[3]);
  updateUserEulerAngle();
}

void TczFrame::setEulerAngleZYX(double z, double y, double x) {
  rotation = MatrixFromEulerZYX(z, y, x);
  // The given radians are stored in degrees without being normalised, so they can differ from what
  // getEulerAngleZYX returns for the same matrix.
  userEulerAngleZYX = Eigen::Vector3d(z, y, x) * kRadToDeg;
}

void TczFrame::setUserEulerAngleZYX(double z, double y, double x) {
  userEulerAngleZYX = Eigen::Vector3d(z, y, x);
  rotation = MatrixFromEulerZYX(z * kDegToRad, y * kDegToRad, x * kDegToRad);
}

Eigen::Vector3d TczFrame::getUserEulerAngleZYX() {
  // A near-zero vector counts as unset, which includes a genuine zero pose. This caching is why
  // the method is not const.
  if (userEulerAngleZYX.norm() < 1e-9) {
    updateUserEulerAngle();
  }
  return userEulerAngleZYX;
}

void TczFrame::updateUserEulerAngle() {
  userEulerAngleZYX = EulerZYXFromMatrix(rotation) * kRadToDeg;
}

void TczFrame::setAxisAngleRotation(const Eigen::Vector3d& v) {
  const double angle = v.norm();
  // A zero vector has no axis, so identity is used instead of dividing by zero.
  if (angle == 0.0) {
    rotation.setIdentity();
    return;
  }
  rotation = Eigen::AngleAxisd(angle, v / angle).toRotationMatrix();
}

void TczFrame::orthonormalizeRotationMatrix() {
  // Householder QR gives an orthonormal Q whose leading columns span the same subspaces as those
  // of the rotation, which is the Gram-Schmidt result up to column signs.
  const Eigen::HouseholderQR<Eigen::Matrix3d> qr(rotation);
  Eigen::Matrix3d q = qr.householderQ();
  for (Eigen::Index i = 0; i < 3; ++i) {
    // QR fixes each column only up to sign. Each column is flipped to point the same way as the
    // original column.
    if (q.col(i).dot(rotation.col(i)) < 0.0) {
      q.col(i) = -q.col(i);
    }
  }
  rotation = q;
}

void TczFrame::clear() {
  rotation.setIdentity();
  translation.setZero();
  userEulerAngleZYX.setZero();
}

}  // namespace base
}  // namespace norvax
