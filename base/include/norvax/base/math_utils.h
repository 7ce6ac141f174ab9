#pragma once

#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

namespace norvax {
namespace base {

// Geometry and comparison

/// Angle between two vectors in [0, pi]; 0 when either is zero.
double _ComputeVectorAngle(const Eigen::Vector3d& vec1, const Eigen::Vector3d& vec2);
/// Rotation that turns the direction of vec1 onto that of vec2.
Eigen::Matrix3d _ComputeRotationMatrix(const Eigen::Vector3d& vec1, const Eigen::Vector3d& vec2);
/// Cross-product matrix: S(v) * u = v x u.
Eigen::Matrix3d _SkewSymmetricMatrix(const Eigen::Vector3d& v);
Eigen::Matrix3f _SkewSymmetricMatrix(const Eigen::Vector3f& v);
/// Absolute threshold 1e-9 on |(p2 - p1) x (p3 - p1)|.
bool _Is3PtCollinear(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                     const Eigen::Vector3d& p3);
bool _IsEqualWithinTolerance(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const double& tol);
/// Element-wise all greater or equal; throws std::invalid_argument on different sizes.
bool operator>(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs);
/// Element-wise all less or equal; throws std::invalid_argument on different sizes.
bool operator<(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs);

// Scalars

/// Nearest integer, halves away from zero; saturates at the int range, NaN gives 0.
int _RoundToInt(double x);
int _RoundToInt(float x);
/// Largest integer not above x; saturates at the int range, NaN gives 0.
int _FloorToInt(double x);
int _FloorToInt(float x);
/// Wraps x into [lo, hi] by steps of hi - lo. An x in range or NaN is returned unchanged;
/// otherwise an infinite x, a bound or width that is not finite, or lo >= hi gives NaN.
double _Wrap(double x, double lo, double hi);
double _Smoothstep(double edge0, double edge1, double x);
/// n! modulo 2^32.
unsigned int _Factorial(unsigned int n);
/// Real roots of x^3 + a x^2 + b x + c = 0, replacing the contents of roots.
void _CubicEquationRealRoots(double a, double b, double c, std::vector<double>& roots);

// Quaternions, written (w, x, y, z)

Eigen::Quaterniond operator-(const Eigen::Quaterniond& q);
Eigen::Quaterniond operator+(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
Eigen::Quaterniond operator-(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
Eigen::Quaterniond operator*(const Eigen::Quaterniond& q, double s);
Eigen::Quaterniond operator/(const Eigen::Quaterniond& q, double s);
Eigen::Quaterniond _PureQuaternion(const Eigen::Vector3d& v);
bool _IsUnitQuaternion(const Eigen::Quaterniond& q);
/// 2 * min(|q1 + q2|, |q1 - q2|): q and -q are at distance 0.
double _ComputeQuatDistance(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
double _ComputeQuatDistanceVec(const Eigen::Matrix<double, 4, 1>& q1,
                               const Eigen::Matrix<double, 4, 1>& q2);
Eigen::Quaterniond _QuaternionLogarithm(const Eigen::Quaterniond& q);
Eigen::Quaterniond _QuaternionExponential(const Eigen::Quaterniond& q);
Eigen::Quaterniond _QuaternionPow(const Eigen::Quaterniond& q, double p);
/// Eigen's slerp (not normalised).
Eigen::Quaterniond _InterpolateQuaternion(const Eigen::Quaterniond& q1,
                                          const Eigen::Quaterniond& q2, const double& t);
Eigen::Quaterniond _SlerpQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    double t, bool shortestPath);
Eigen::Quaterniond _SquadQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                    const double& t);
/// Derivative of _SquadQuaternion with respect to t.
Eigen::Quaterniond _SquadFirstDerivative(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                         const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                         const double& t);

// Sparse and vector utilities

/// Rows, columns and values of the stored entries of m, column by column.
void _FindNonZeroElements(const Eigen::SparseMatrix<double, 0, int>& m, Eigen::VectorXi* vr,
                          Eigen::VectorXi* vc, Eigen::VectorXd* vs);
/// v divided by a smooth norm of v that stays positive at v = 0.
Eigen::VectorXd _SoftNorm(const Eigen::VectorXd& v, double k);

}  // namespace base
}  // namespace norvax
