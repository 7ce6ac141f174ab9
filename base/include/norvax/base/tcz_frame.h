#pragma once

#include <string>

#include <Eigen/Dense>

namespace norvax {
namespace base {

/// Rigid-body pose: rotation, translation and Z-Y-X Euler angles in degrees kept for the user.
/// Pose vectors are [x y z qw qx qy qz], quaternion vectors [qw qx qy qz].
class TczFrame {
 public:
  TczFrame();
  TczFrame(const Eigen::Vector3d& translation, const Eigen::Matrix3d& rotation);
  TczFrame(const TczFrame& other);
  TczFrame& operator=(const TczFrame& other);
  virtual ~TczFrame();

  /// Euler angles (z, y, x) in radians from the rotation; the first lies in [0, pi].
  Eigen::Vector3d getEulerAngleZYX() const;
  Eigen::Matrix<double, 7, 1> getPoseVec() const;
  Eigen::Matrix<double, 4, 1> getQuatVec() const;
  Eigen::Quaterniond getQuat() const;
  Eigen::Matrix4d getHomo() const;
  TczFrame inverse() const;

  Eigen::Vector3d operator*(const Eigen::Vector3d& p) const;
  TczFrame operator*(const TczFrame& other) const;
  /// [translation difference; rotation vector of this frame relative to other, in the reference
  /// frame].
  Eigen::Matrix<double, 6, 1> operator-(const TczFrame& other) const;
  /// Exact comparison of translation, rotation and user angles.
  bool operator==(const TczFrame& other) const;

  double computePosDistance(const TczFrame& other) const;
  /// Euler angles of other minus those of this frame, each wrapped once into [-pi, pi].
  Eigen::Vector3d computeEulerAngleDistance(const TczFrame& other) const;
  bool isEqual(const TczFrame& other, double posTol, double rotTol) const;
  /// [linear; angular] velocity over dt, both in this frame's axes.
  Eigen::Matrix<double, 6, 1> computeRelativeVelocity(const TczFrame& other, double dt) const;
  std::string str() const;

  void setPoseVec(const Eigen::Matrix<double, 7, 1>& pose);
  void setRotVec(const Eigen::Matrix<double, 4, 1>& quat);
  /// Radians.
  void setEulerAngleZYX(double z, double y, double x);
  /// Degrees, stored exactly as given.
  void setUserEulerAngleZYX(double z, double y, double x);
  /// Degrees; recomputed from the rotation first when not set (norm below 1e-9).
  Eigen::Vector3d getUserEulerAngleZYX();
  void updateUserEulerAngle();
  /// Rotation by |v| about v / |v|; the user angles are left as they were.
  void setAxisAngleRotation(const Eigen::Vector3d& v);
  /// Gram-Schmidt of the rotation's columns; the user angles are left as they were.
  void orthonormalizeRotationMatrix();
  void clear();

  Eigen::Matrix3d rotation;
  Eigen::Vector3d translation;
  Eigen::Vector3d userEulerAngleZYX;
};

}  // namespace base
}  // namespace norvax
