/*
 * Free functions on Eigen types: vector geometry, scalar rounding and wrapping, a cubic root
 * finder, quaternion arithmetic and interpolation, and extraction of sparse-matrix entries. The
 * quaternion operators work on Eigen's raw coefficient vectors without normalising. The logarithm,
 * exponential and power built on them feed the slerp, squad and squad-derivative functions. All
 * four rounding functions pass through one saturating conversion. No state is shared, and every
 * result depends only on the arguments.
 */
#include "norvax/base/math_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace norvax {
namespace base {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Converts an already rounded value to int without undefined behaviour outside its range.
template <typename T>
int SaturateToInt(T v) {
  // NaN has no integer value, so it maps to 0 before any comparison can let it through to the
  // cast.
  if (std::isnan(v)) {
    return 0;
  }
  // For float, the cast rounds INT_MAX up to 2^31, so >= catches exactly the values that cannot
  // convert; for double the bound is exact. For example, 3e9 gives INT_MAX.
  if (v >= static_cast<T>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  // INT_MIN is -2^31 and is exact in both types, so every value at or below it saturates.
  if (v <= static_cast<T>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(v);
}

template <typename T>
Eigen::Matrix<T, 3, 3> Skew(const Eigen::Matrix<T, 3, 1>& v) {
  Eigen::Matrix<T, 3, 3> s;
  // Row-major fill of the matrix whose product with u is v x u. For example, v = (1,2,3) gives
  // rows (0,-3,2), (3,0,-1), (-2,1,0).
  s << T(0), -v.z(), v.y(), v.z(), T(0), -v.x(), -v.y(), v.x(), T(0);
  return s;
}

}  // namespace

double _ComputeVectorAngle(const Eigen::Vector3d& vec1, const Eigen::Vector3d& vec2) {
  // A dot product of -0 would give pi.
  if (vec1.isZero(0.0) || vec2.isZero(0.0)) {
    return 0.0;
  }
  // atan2 of |a x b| and a.b needs no normalisation, because both scale by |a||b|. It also stays
  // accurate near 0 and pi, where acos of a cosine loses precision.
  return std::atan2(vec1.cross(vec2).norm(), vec1.dot(vec2));
}

Eigen::Matrix3d _ComputeRotationMatrix(const Eigen::Vector3d& vec1, const Eigen::Vector3d& vec2) {
  const Eigen::Vector3d n = vec1.cross(vec2);
  const double dot = vec1.dot(vec2);
  if (n.hasNaN() || std::isnan(dot)) {
    // Bad input must show in the result, not pass as "no rotation".
    return Eigen::Matrix3d::Constant(std::numeric_limits<double>::quiet_NaN());
  }
  // A non-zero cross product gives the axis directly. atan2 gives the angle in [0, pi] without
  // normalising either input.
  if (n.squaredNorm() > 0.0) {
    return Eigen::AngleAxisd(std::atan2(n.norm(), dot), n.normalized()).toRotationMatrix();
  }
  // Here the vectors are parallel, or one of them is zero. Only a strictly negative dot product
  // needs a turn; a zero vector falls through to identity.
  if (dot < 0.0) {
    // Antiparallel: half turn about an axis perpendicular to vec1, taken against the coordinate
    // axis least aligned with it.
    Eigen::Index least = 0;
    // On ties, minCoeff reports the first index. For example, vec1 = (0,0,2) picks x, and the axis
    // becomes (0,0,2) x (1,0,0) normalised to (0,1,0).
    vec1.cwiseAbs().minCoeff(&least);
    const Eigen::Vector3d axis = vec1.cross(Eigen::Vector3d::Unit(least)).normalized();
    return 2.0 * axis * axis.transpose() - Eigen::Matrix3d::Identity();
  }
  return Eigen::Matrix3d::Identity();
}

Eigen::Matrix3d _SkewSymmetricMatrix(const Eigen::Vector3d& v) {
  return Skew(v);
}

Eigen::Matrix3f _SkewSymmetricMatrix(const Eigen::Vector3f& v) {
  return Skew(v);
}

bool _Is3PtCollinear(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                     const Eigen::Vector3d& p3) {
  // The threshold is absolute, so the test depends on scale. Widely spaced points need a much
  // straighter line than points close together.
  return (p2 - p1).cross(p3 - p1).norm() < 1e-9;
}

bool _IsEqualWithinTolerance(const Eigen::VectorXd& a, const Eigen::VectorXd& b,
                             const double& tol) {
  if (a.size() != b.size()) {
    return false;
  }
  // Euclidean norm of the difference, with a strict comparison. A NaN entry always gives false.
  return (a - b).norm() < tol;
}

bool operator>(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs) {
  if (lhs.size() != rhs.size()) {
    throw std::invalid_argument("lhs and rhs cannot have different size");
  }
  for (Eigen::Index i = 0; i < lhs.size(); ++i) {
    // This checks lhs >= rhs element by element. A NaN on either side compares false, so it never
    // fails the test, and empty vectors give true.
    if (lhs[i] < rhs[i]) {
      return false;
    }
  }
  return true;
}

bool operator<(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs) {
  if (lhs.size() != rhs.size()) {
    throw std::invalid_argument("lhs and rhs cannot have different size");
  }
  for (Eigen::Index i = 0; i < lhs.size(); ++i) {
    // This checks lhs <= rhs element by element, with the same NaN and empty-vector behaviour as
    // operator>.
    if (lhs[i] > rhs[i]) {
      return false;
    }
  }
  return true;
}

int _RoundToInt(double x) {
  return SaturateToInt(std::round(x));
}

int _RoundToInt(float x) {
  return SaturateToInt(std::round(x));
}

int _FloorToInt(double x) {
  return SaturateToInt(std::floor(x));
}

int _FloorToInt(float x) {
  return SaturateToInt(std::floor(x));
}

double _Wrap(double x, double lo, double hi) {
  // The range is closed, so both bounds are returned unchanged.
  if (std::isnan(x) || (lo <= x && x <= hi)) {
    return x;
  }
  const double d = hi - lo;
  // Written with negations so that NaN bounds also reach the NaN result.
  if (!(lo < hi) || !std::isfinite(d) || std::isinf(x)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Step by step as long as that ends soon; a far-off x (or a period below its resolution)
  // takes the remainder instead.
  constexpr int kMaxSteps = 1024;
  double y = x;
  if (y > hi) {
    // For example, x = 7, lo = 0, hi = 5 gives 2. x = 10 gives 5, because hi is accepted, and x =
    // -1 gives 4 in the other loop.
    for (int i = 0; i < kMaxSteps; ++i) {
      y -= d;
      if (y <= hi) {
        return y;
      }
    }
  } else {
    for (int i = 0; i < kMaxSteps && y < lo; ++i) {
      y += d;
    }
    // If the steps did not reach the range (x too far off, or d too small to change y), control
    // falls through to the remainder formulas.
    if (y >= lo) {
      return y;
    }
  }
  // Remainders of x and the bound are exact, their difference keeps x - bound from overflowing.
  if (x > hi) {
    double r = std::fmod(std::fmod(x, d) - std::fmod(hi, d), d);
    r = r < 0.0 ? r + d : r;
    // A zero remainder means x is a whole number of periods from hi, so hi is returned. The clamp
    // guards against rounding in lo + r.
    return r == 0.0 ? hi : std::clamp(lo + r, lo, hi);
  }
  double r = std::fmod(std::fmod(lo, d) - std::fmod(x, d), d);
  r = r < 0.0 ? r + d : r;
  // A zero remainder here returns lo, which mirrors the upper case.
  return r == 0.0 ? lo : std::clamp(hi - r, lo, hi);
}

double _Smoothstep(double edge0, double edge1, double x) {
  // t is clamped to [0, 1], and the cubic 3t^2 - 2t^3 eases in and out. For example, edges 0 and
  // 10 with x = 2.5 give t = 0.25 and a result of 0.15625.
  double t = (x - edge0) / (edge1 - edge0);
  if (t < 0.0) {
    t = 0.0;
  } else if (t > 1.0) {
    t = 1.0;
  }
  return t * t * (3.0 - 2.0 * t);
}

unsigned int _Factorial(unsigned int n) {
  // From 34! on the product holds 2^32 and stays 0; stopping there also keeps i <= n from
  // looping forever at the largest n.
  unsigned int result = 1;
  for (unsigned int i = 2; i <= n && result != 0; ++i) {
    // Wraps modulo 2^32. For example, 13! = 6227020800 comes out as 1932053504.
    result *= i;
  }
  return result;
}

void _CubicEquationRealRoots(double a, double b, double c, std::vector<double>& roots) {
  roots.clear();
  // This is the depressed-cubic form: q and r are the standard terms of the trigonometric and
  // Cardano solutions, shifted by -a/3.
  const double q = (a * a - 3.0 * b) / 9.0;
  const double r = (2.0 * std::pow(a, 3) - 9.0 * a * b + 27.0 * c) / 54.0;
  const double q3 = std::pow(q, 3);
  // A non-positive discriminant means three real roots, which this branch returns. For example,
  // x^3 - 6x^2 + 11x - 6 gives q = 1/3, r = 0 and theta = pi/2, and the pushes yield 1, 2 and 3 in
  // that order. Roots are not sorted in general, and equal roots appear repeated.
  if (r * r - q3 <= 0.0) {
    const double sqrt_q3 = std::sqrt(q3);
    if (sqrt_q3 == 0.0) {
      // Triple root; the angle formula would divide by zero.
      roots.assign(3, -a / 3.0);
      return;
    }
    // Rounding can push the cosine just outside [-1, 1].
    const double theta = std::acos(std::clamp(r / sqrt_q3, -1.0, 1.0));
    const double m = -2.0 * std::sqrt(q);
    roots.push_back(m * std::cos(theta / 3.0) - a / 3.0);
    roots.push_back(m * std::cos((theta - 2.0 * kPi) / 3.0) - a / 3.0);
    roots.push_back(m * std::cos((theta + 2.0 * kPi) / 3.0) - a / 3.0);
    return;
  }
  // This branch has r^2 > q^3, so the base is positive and big_a is never zero. The q / big_a
  // division is therefore defined. The sign is flipped against r, and one real root is returned.
  double big_a = std::pow(std::abs(r) + std::sqrt(r * r - q3), 0.3333333333333333);
  if (r >= 0.0) {
    big_a = -big_a;
  }
  roots.push_back(big_a + q / big_a - a / 3.0);
}

Eigen::Quaterniond operator-(const Eigen::Quaterniond& q) {
  // Eigen builds a quaternion from a 4-vector in its own coefficient order (x, y, z, w). All five
  // operators therefore act component-wise, and none of them normalises.
  return Eigen::Quaterniond(-q.coeffs());
}

Eigen::Quaterniond operator+(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  return Eigen::Quaterniond(q1.coeffs() + q2.coeffs());
}

Eigen::Quaterniond operator-(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  return Eigen::Quaterniond(q1.coeffs() - q2.coeffs());
}

Eigen::Quaterniond operator*(const Eigen::Quaterniond& q, double s) {
  return Eigen::Quaterniond(q.coeffs() * s);
}

Eigen::Quaterniond operator/(const Eigen::Quaterniond& q, double s) {
  return Eigen::Quaterniond(q.coeffs() / s);
}

Eigen::Quaterniond _PureQuaternion(const Eigen::Vector3d& v) {
  return Eigen::Quaterniond(0.0, v.x(), v.y(), v.z());
}

bool _IsUnitQuaternion(const Eigen::Quaterniond& q) {
  return std::abs(q.norm() - 1.0) < 1e-9;
}

double _ComputeQuatDistance(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  return _ComputeQuatDistanceVec(q1.coeffs(), q2.coeffs());
}

double _ComputeQuatDistanceVec(const Eigen::Matrix<double, 4, 1>& q1,
                               const Eigen::Matrix<double, 4, 1>& q2) {
  // q and -q are the same rotation, so the nearer of the two signs is taken. For example,
  // (1,0,0,0) against (-1,0,0,0) gives 0, and against (0,1,0,0) gives 2*sqrt(2).
  const double sum = (q1 + q2).norm();
  const double diff = (q1 - q2).norm();
  // std::min may drop a NaN depending on argument order. A NaN in either input makes sum NaN, so
  // returning it keeps the NaN.
  if (std::isnan(sum) || std::isnan(diff)) {
    return 2.0 * sum;
  }
  return 2.0 * std::min(sum, diff);
}

Eigen::Quaterniond _QuaternionLogarithm(const Eigen::Quaterniond& q) {
  // This assumes a unit q. A w outside [-1, 1] makes acos NaN, and the NaN then passes to the
  // result.
  const double theta = std::acos(q.w());
  const double s = std::sin(theta);
  // When w is near +1 or -1, the vector part has no usable direction, so the zero quaternion is
  // returned. For example, (cos 0.5, sin 0.5, 0, 0) gives (0, 0.5, 0, 0).
  if (s > 1e-9) {
    return _PureQuaternion(q.vec() * (theta / s));
  }
  return Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0);
}

Eigen::Quaterniond _QuaternionExponential(const Eigen::Quaterniond& q) {
  // Only the vector part of q is used, and q.w() does not enter the result. The example above maps
  // back to (cos 0.5, sin 0.5, 0, 0).
  const double theta = q.vec().norm();
  if (theta > 1e-9) {
    const Eigen::Vector3d v = q.vec() * (std::sin(theta) / theta);
    return Eigen::Quaterniond(std::cos(theta), v.x(), v.y(), v.z());
  }
  return Eigen::Quaterniond(std::cos(theta), 0.0, 0.0, 0.0);
}

Eigen::Quaterniond _QuaternionPow(const Eigen::Quaterniond& q, double p) {
  // This computes exp(p log q). For a unit q that turns by angle a, the result turns by p*a about
  // the same axis, so p = 2 with a = 1 gives a 2-radian turn.
  return _QuaternionExponential(_QuaternionLogarithm(q) * p);
}

Eigen::Quaterniond _InterpolateQuaternion(const Eigen::Quaterniond& q1,
                                          const Eigen::Quaterniond& q2, const double& t) {
  // Eigen's slerp takes the shorter arc between q and -q.
  return q1.slerp(t, q2);
}

Eigen::Quaterniond _SlerpQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    double t, bool shortestPath) {
  double d = q1.dot(q2);
  // When the two quaternions are equal or opposite, they are the same rotation, so q1 is returned
  // for any t. A NaN dot product also returns q1.
  if (d > 0.999999999 || d < -0.999999999 || std::isnan(d)) {
    return q1;
  }
  Eigen::Quaterniond target = q2;
  if (shortestPath && d < 0.0) {
    target = -target;
    d = -d;
  }
  d = std::clamp(d, -1.0, 1.0);
  // Even without shortestPath, a nearly opposite target is flipped so that sin(theta) stays away
  // from zero.
  if (std::abs(d + 1.0) < 1e-6) {
    target = -target;
    d = -d;
  }
  if (std::abs(d - 1.0) < 1e-6) {
    // When the inputs are nearly equal, sin(theta) is close to zero, so a linear blend replaces
    // the division. This blend is not normalised.
    return q1 * (1.0 - t) + target * t;
  }
  const double theta = std::acos(d);
  const Eigen::Quaterniond r =
      (q1 * std::sin((1.0 - t) * theta) + target * std::sin(t * theta)) / std::sin(theta);
  const double n2 = r.squaredNorm();
  return n2 > 0.0 ? r / std::sqrt(n2) : r;
}

Eigen::Quaterniond _SquadQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                    const double& t) {
  // Squad blends two slerps with weight 2t(1-t). That weight is zero at t = 0 and at t = 1, so the
  // curve starts at q1 and ends at q2. The inner slerps do not flip signs, so the signs of the
  // inputs shape the path.
  return _SlerpQuaternion(_SlerpQuaternion(q1, q2, t, false), _SlerpQuaternion(s1, s2, t, false),
                          2.0 * t * (1.0 - t), false);
}

Eigen::Quaterniond _SquadFirstDerivative(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                         const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                         const double& t) {
  const Eigen::Quaterniond u = _SlerpQuaternion(q1, q2, t, false);
  const Eigen::Quaterniond v = _SlerpQuaternion(s1, s2, t, false);
  const Eigen::Quaterniond l1 = _QuaternionLogarithm(q1.conjugate() * q2);
  const Eigen::Quaterniond l2 = _QuaternionLogarithm(s1.conjugate() * s2);
  // For unit inputs, the derivative of slerp(a, b, t) is slerp(a, b, t) * log(a* b). du and dv
  // apply this to the two inner curves.
  const Eigen::Quaterniond du = u * l1;
  const Eigen::Quaterniond dv = v * l2;
  // The squad value is treated as u * w^h with w = u* v, and the result is the product rule: du *
  // w^h + u * d(w^h)/dt.
  const Eigen::Quaterniond w = u.conjugate() * v;
  const Eigen::Quaterniond dw = u.conjugate() * dv - (_QuaternionPow(u, -2.0) * du) * v;
  const double h = 2.0 * t * (1.0 - t);
  const double dh = 2.0 - 4.0 * t;
  const Eigen::Quaterniond pow_w_h = _QuaternionPow(w, h);
  // d(w^h)/dt combines a term from dh with a term from dw, weighted by h.
  const Eigen::Quaterniond dd =
      (pow_w_h * _QuaternionLogarithm(w)) * dh + (_QuaternionPow(w, h - 1.0) * dw) * h;
  return du * pow_w_h + u * dd;
}

void _FindNonZeroElements(const Eigen::SparseMatrix<double, 0, int>& m, Eigen::VectorXi* vr,
                          Eigen::VectorXi* vc, Eigen::VectorXd* vs) {
  // Each null check throws before any output is touched.
  if (vr == nullptr) {
    throw std::invalid_argument("Input param <vr> is nullptr");
  }
  if (vc == nullptr) {
    throw std::invalid_argument("Input param <vc> is nullptr");
  }
  if (vs == nullptr) {
    throw std::invalid_argument("Input param <vs> is nullptr");
  }
  // nonZeros counts stored entries, including stored zeros. The outputs are resized to exactly
  // that count and fully overwritten.
  const Eigen::Index count = m.nonZeros();
  vr->resize(count);
  vc->resize(count);
  vs->resize(count);
  Eigen::Index i = 0;
  // Option 0 is column-major, so the outer index runs over columns. Entries come out column by
  // column, in storage order within each column.
  for (int col = 0; col < m.outerSize(); ++col) {
    for (Eigen::SparseMatrix<double, 0, int>::InnerIterator it(m, col); it; ++it, ++i) {
      (*vr)[i] = it.row();
      (*vc)[i] = it.col();
      (*vs)[i] = it.value();
    }
  }
}

Eigen::VectorXd _SoftNorm(const Eigen::VectorXd& v, double k) {
  const double n = v.norm();
  // The 1e-9 keeps k = 0 from dividing by zero.
  const double kappa = std::abs(k) + 1e-9;
  // s tends to |v| for large |v| and is ln2/kappa at v = 0. For example, k = 1 with v = 0 gives s
  // of about 0.693 and a zero result, and v = (3,4) gives s of about 5.0000454.
  const double s = n + std::log1p(std::exp(-2.0 * kappa * n)) / kappa;
  return v / s;
}

}  // namespace base
}  // namespace norvax
