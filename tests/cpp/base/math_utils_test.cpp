/*
 * Tests the base math helpers, mostly as tables of inputs and expected outputs: vector geometry,
 * scalar rounding, wrapping and cubic roots, quaternion algebra and interpolation, sparse-matrix
 * scanning and a soft normalization. Edge cases sit beside ordinary ones: zero, NaN and infinite
 * inputs, saturation, near-equality shortcuts and exact error messages. Calls that might not
 * return run through ResultWithinDeadline, so they fail their own case instead of stalling the
 * run. ThrownText turns an expected std::invalid_argument into its message for comparison.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "norvax/base/math_utils.h"

namespace norvax {
namespace base {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Normalizes the axis first because Eigen's AngleAxis assumes a unit axis, so tests can write axes
// such as {1, 2, 3} directly.
Eigen::Quaterniond AxisAngle(double angle, const Eigen::Vector3d& axis) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// Compares raw coefficients, so q and -q count as different and the sign of a result is checked.
// The absolute-norm branch covers expected values with zero coefficients, where the relative
// isApprox test alone fails.
void ExpectQuatNear(const Eigen::Quaterniond& actual, const Eigen::Quaterniond& expected,
                    double tol) {
  EXPECT_TRUE(actual.coeffs().isApprox(expected.coeffs(), tol) ||
              (actual.coeffs() - expected.coeffs()).norm() < tol)
      << "actual " << actual.coeffs().transpose() << " expected " << expected.coeffs().transpose();
}

// Runs body on a detached thread: a call that never returns fails the test (nullopt) instead of
// hanging it, which a std::async future would do in its destructor. body must own its data.
template <typename F>
auto ResultWithinDeadline(F body) -> std::optional<decltype(body())> {
  using R = decltype(body());
  // Shared ownership keeps the task alive inside the detached thread after this function has
  // already returned on a timeout.
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(body));
  auto future = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return std::nullopt;
  }
  // get() rethrows any exception body threw, so it reaches the test as it would from a direct
  // call.
  return future.get();
}

template <typename T>
std::string ThrownText(T&& call) {
  // Only std::invalid_argument is caught, and any other exception propagates and fails the test. A
  // call that returns normally yields a sentinel text that matches none of the expected messages.
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// ---------------------------------------------------------------- geometry

TEST(VectorAngle, Table) {
  // Angles are in radians. A zero-length vector on either side gives 0 rather than NaN.
  struct Case {
    Eigen::Vector3d v1, v2;
    double angle;
  };
  const Case cases[] = {
      {{1, 0, 0}, {0, 2, 0}, kPi / 2},
      {{1, 2, 3}, {1, 2, 3}, 0.0},
      {{1, 0, 0}, {-3, 0, 0}, kPi},
      {{1, 0, 0}, {1, 1, 0}, kPi / 4},
      {{1, 2, 3}, {0, 0, 0}, 0.0},
      {{0, 0, 0}, {1, 2, 3}, 0.0},
      // A dot product of -0 must not read as pi.
      {{1, 1, 1}, {-0.0, -0.0, -0.0}, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(_ComputeVectorAngle(c.v1, c.v2), c.angle, 1e-12)
        << c.v1.transpose() << " / " << c.v2.transpose();
  }
}

TEST(RotationMatrix, TurnsFirstDirectionOntoSecond) {
  // Each case must give a proper rotation (orthogonal, determinant 1) taking the direction of v1
  // onto that of v2. The antiparallel pairs have a zero cross product, which offers no rotation
  // axis, and {-1, 1e-9, 0} sits just off that case.
  const std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> cases = {
      {{1, 0, 0}, {0, 1, 0}},
      {{0, 0, 2}, {1, 1, 1}},
      {{1, 2, 3}, {-3, 0.5, 2}},
      {{1, 0, 0}, {-1, 1e-9, 0}},
      // Antiparallel pairs, along and off the coordinate axes.
      {{1, 0, 0}, {-1, 0, 0}},
      {{0, 3, 0}, {0, -1, 0}},
      {{0, 0, 1}, {0, 0, -5}},
      {{1, 2, 3}, {-2, -4, -6}},
      {{-0.3, 0.1, 0.9}, {0.3, -0.1, -0.9}},
  };
  for (const auto& [v1, v2] : cases) {
    const Eigen::Matrix3d r = _ComputeRotationMatrix(v1, v2);
    EXPECT_TRUE((r * r.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-9))
        << v1.transpose() << " -> " << v2.transpose();
    EXPECT_NEAR(r.determinant(), 1.0, 1e-9);
    EXPECT_TRUE((r * v1.normalized()).isApprox(v2.normalized(), 1e-9))
        << v1.transpose() << " -> " << v2.transpose() << "\n"
        << r;
  }
}

TEST(RotationMatrix, QuarterTurnAboutZAndDegenerateInputs) {
  const Eigen::Matrix3d expected =
      Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  // (1, 0, 0) onto (0, 1, 0) is a quarter turn about z. Parallel inputs of different lengths, and
  // a zero vector on either side, return exactly the identity.
  EXPECT_TRUE(_ComputeRotationMatrix({1, 0, 0}, {0, 1, 0}).isApprox(expected, 1e-12));
  const Eigen::Matrix3d identity = Eigen::Matrix3d::Identity();
  EXPECT_EQ(_ComputeRotationMatrix({1, 2, 3}, {2, 4, 6}), identity);
  EXPECT_EQ(_ComputeRotationMatrix({0, 0, 0}, {1, 0, 0}), identity);
  EXPECT_EQ(_ComputeRotationMatrix({1, 0, 0}, {0, 0, 0}), identity);
  // Non-finite input gives a non-finite result, never a silent identity.
  const std::pair<Eigen::Vector3d, Eigen::Vector3d> bad[] = {
      {{kNaN, 0, 0}, {1, 0, 0}},
      {{1, 0, 0}, {0, kNaN, 0}},
      {{kInf, 0, 0}, {0, 1, 0}},
  };
  for (const auto& [v1, v2] : bad) {
    EXPECT_TRUE(_ComputeRotationMatrix(v1, v2).hasNaN())
        << v1.transpose() << " / " << v2.transpose();
  }
}

TEST(SkewSymmetricMatrix, ActsAsCrossProduct) {
  const Eigen::Vector3d v(1, -2, 3), u(0.5, 4, -1);
  EXPECT_TRUE((_SkewSymmetricMatrix(v) * u).isApprox(v.cross(u)));
  EXPECT_EQ(_SkewSymmetricMatrix(v).transpose(), -_SkewSymmetricMatrix(v));
  const Eigen::Vector3f vf(1, -2, 3), uf(0.5f, 4, -1);
  EXPECT_TRUE((_SkewSymmetricMatrix(vf) * uf).isApprox(vf.cross(uf)));
  // For v = (1, -2, 3) the rows are (0, -3, -2), (3, 0, -1), (2, 1, 0): the layout that makes S(v)
  // u equal v x u, checked above for double and float.
  Eigen::Matrix3d expected;
  expected << 0, -3, -2, 3, 0, -1, 2, 1, 0;
  EXPECT_EQ(_SkewSymmetricMatrix(Eigen::Vector3d(1, -2, 3)), expected);
}

TEST(Is3PtCollinear, AbsoluteThreshold) {
  struct Case {
    Eigen::Vector3d p1, p2, p3;
    bool collinear;
  };
  // The threshold does not scale with the points. Points a million units apart on one line pass,
  // coincident points pass, and a third point 1e-10 off the line passes while 1e-6 off fails.
  const Case cases[] = {
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, true},     {{0, 0, 0}, {1e6, 0, 0}, {-3e6, 0, 0}, true},
      {{1, 2, 3}, {1, 2, 3}, {5, 5, 5}, true},     {{0, 0, 0}, {1, 0, 0}, {0, 1e-6, 0}, false},
      {{0, 0, 0}, {1, 0, 0}, {0, 1e-10, 0}, true}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_Is3PtCollinear(c.p1, c.p2, c.p3), c.collinear)
        << c.p1.transpose() << " | " << c.p2.transpose() << " | " << c.p3.transpose();
  }
}

TEST(IsEqualWithinTolerance, Table) {
  struct Case {
    Eigen::VectorXd a, b;
    double tol;
    bool equal;
  };
  // The test against tol is strict: empty vectors, which differ by nothing, are equal under 1e-9
  // but not under 0. (0, 0) against (3, 4), a gap of 5, fails under tol 5. Vectors of different
  // sizes compare unequal even under tol 10.
  const Case cases[] = {
      {Eigen::Vector2d(1, 2), Eigen::Vector2d(1, 2), 1e-12, true},
      {Eigen::Vector2d(1, 2), Eigen::Vector2d(1, 2.1), 0.05, false},
      {Eigen::Vector2d(1, 2), Eigen::Vector2d(1, 2.1), 0.2, true},
      {Eigen::Vector2d(0, 0), Eigen::Vector2d(3, 4), 5.0, false},
      {Eigen::Vector2d(1, 2), Eigen::Vector3d(1, 2, 0), 10.0, false},
      {Eigen::VectorXd(), Eigen::VectorXd(), 1e-9, true},
      {Eigen::VectorXd(), Eigen::VectorXd(), 0.0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_IsEqualWithinTolerance(c.a, c.b, c.tol), c.equal)
        << c.a.transpose() << " / " << c.b.transpose() << " tol " << c.tol;
  }
}

TEST(VectorComparison, ElementWise) {
  struct Case {
    Eigen::VectorXd lhs, rhs;
    bool greater, less;
  };
  // Element-wise and non-strict: lhs > rhs holds when no element of lhs is below its counterpart.
  // So equal vectors and empty vectors satisfy both relations, and (2, 1) against (1, 2) satisfies
  // neither. In (NaN, 1) against (0, 0), the NaN blocks neither relation, and 1 above 0 alone
  // rules out <.
  const Case cases[] = {
      {Eigen::Vector2d(1, 2), Eigen::Vector2d(1, 3), false, true},
      {Eigen::Vector2d(1, 2), Eigen::Vector2d(1, 2), true, true},
      {Eigen::Vector2d(2, 3), Eigen::Vector2d(1, 2), true, false},
      {Eigen::Vector2d(2, 1), Eigen::Vector2d(1, 2), false, false},
      {Eigen::Vector2d(kNaN, 1), Eigen::Vector2d(0, 0), true, false},
      {Eigen::VectorXd(), Eigen::VectorXd(), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.lhs > c.rhs, c.greater) << c.lhs.transpose() << " > " << c.rhs.transpose();
    EXPECT_EQ(c.lhs < c.rhs, c.less) << c.lhs.transpose() << " < " << c.rhs.transpose();
  }
  const Eigen::VectorXd two = Eigen::Vector2d(1, 2), three = Eigen::Vector3d(1, 2, 3);
  // Vectors of different sizes throw std::invalid_argument with this exact message from either
  // operator.
  EXPECT_EQ(ThrownText([&] { (void)(two > three); }), "lhs and rhs cannot have different size");
  EXPECT_EQ(ThrownText([&] { (void)(two < three); }), "lhs and rhs cannot have different size");
}

// ---------------------------------------------------------------- scalars

TEST(RoundAndFloor, Table) {
  struct Case {
    double x;
    int round, floor;
  };
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  // Rounding is half away from zero (2.5 to 3, -2.5 to -3, -0.5 to -1). Values beyond the int
  // range, infinities included, saturate at INT_MAX or INT_MIN, and NaN maps to 0. Each case also
  // runs through the float overloads.
  const Case cases[] = {
      {2.5, 3, 2},         {-2.5, -3, -3},     {2.4999, 2, 2},      {-0.5, -1, -1},
      {0.0, 0, 0},         {7.0, 7, 7},        {-7.0, -7, -7},      {1e12, kMax, kMax},
      {-1e12, kMin, kMin}, {kInf, kMax, kMax}, {-kInf, kMin, kMin}, {kNaN, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_RoundToInt(c.x), c.round) << c.x;
    EXPECT_EQ(_FloorToInt(c.x), c.floor) << c.x;
    EXPECT_EQ(_RoundToInt(static_cast<float>(c.x)), c.round) << c.x;
    EXPECT_EQ(_FloorToInt(static_cast<float>(c.x)), c.floor) << c.x;
  }
}

TEST(Wrap, Table) {
  struct Case {
    double x, lo, hi, expected;
  };
  // The interval is closed at both ends, and an overshoot lands on the matching end: 720 in [0,
  // 360] gives 360 while -360 gives 0. 190 in [-180, 180] comes out 360 lower, at -170.
  const Case cases[] = {
      {370, 0, 360, 10},
      {-10, 0, 360, 350},
      {360, 0, 360, 360},
      {0, 0, 360, 0},
      {720, 0, 360, 360},
      {-360, 0, 360, 0},
      {190, -180, 180, -170},
      {-190, -180, 180, 170},
      // Beyond the step-by-step range the remainder is taken.
      {10000.5, 0, 1, 0.5},
      {-10000.25, 0, 1, 0.75},
      {5000, 0, 1, 1},
      {-5000, 0, 1, 0},
      // In range even when the bounds make no interval.
      {5, 5, 5, 5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(_Wrap(c.x, c.lo, c.hi), c.expected) << c.x << " in " << c.lo << ", " << c.hi;
  }
}

TEST(Wrap, DegenerateInputEndsWithNaNOrInRange) {
  struct Case {
    double x, lo, hi;
  };
  // None of these has an answer in range: a NaN or infinite x, a NaN bound, an x outside an empty
  // or reversed interval, and bounds whose width of 2e308 overflows a double. Each must come back
  // as NaN before the deadline.
  const Case nan_cases[] = {
      {kNaN, 0, 360}, {kInf, 0, 360}, {-kInf, 0, 360},
      {4, 5, 5},      {400, 360, 0},  {-1, 360, 0},
      {1, kNaN, 2},   {5, 0, kNaN},   {1.5e308, -1e308, 1e308},
  };
  // Finite x many periods away from the interval, including 1.7e308 against a width of 1e-300,
  // must still land inside [lo, hi].
  const Case far_cases[] = {{1e300, 0, 1}, {-1e300, 0, 1}, {1e20, -kPi, kPi}, {1.7e308, 0, 1e-300}};
  for (const auto& c : nan_cases) {
    // c is captured by value, as ResultWithinDeadline requires, since the thread may outlive this
    // loop iteration.
    const auto w = ResultWithinDeadline([c] { return _Wrap(c.x, c.lo, c.hi); });
    ASSERT_TRUE(w.has_value()) << c.x << " in " << c.lo << ", " << c.hi;
    EXPECT_TRUE(std::isnan(*w)) << c.x << " in " << c.lo << ", " << c.hi;
  }
  for (const auto& c : far_cases) {
    const auto w = ResultWithinDeadline([c] { return _Wrap(c.x, c.lo, c.hi); });
    ASSERT_TRUE(w.has_value()) << c.x;
    EXPECT_GE(*w, c.lo) << c.x;
    EXPECT_LE(*w, c.hi) << c.x;
  }
}

TEST(Smoothstep, Table) {
  struct Case {
    double e0, e1, x, expected;
  };
  // Smoothstep is 3t^2 - 2t^3 of t clamped to [0, 1]: t = 0.25 gives 0.1875 - 0.03125 = 0.15625.
  // With equal edges, an x below gives 0 and an x above gives 1.
  const Case cases[] = {
      {0, 1, 0.5, 0.5}, {0, 1, -1, 0},  {0, 1, 2, 1},   {0, 1, 0.25, 0.15625},
      {2, 4, 3, 0.5},   {1, 1, 0.5, 0}, {1, 1, 1.5, 1},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(_Smoothstep(c.e0, c.e1, c.x), c.expected) << c.e0 << " " << c.e1 << " " << c.x;
  }
  // An x equal to both edges, and a NaN x, give NaN instead of a clamped value.
  EXPECT_TRUE(std::isnan(_Smoothstep(1, 1, 1)));
  EXPECT_TRUE(std::isnan(_Smoothstep(0, 1, kNaN)));
}

TEST(Factorial, WrapsModulo2To32) {
  // Results are unsigned int, wrapping modulo 2^32. 13! = 6227020800 leaves 1932053504. 33! holds
  // 31 factors of two, so it reduces to 2^31. 34! gains a 32nd factor and becomes 0, as does
  // UINT_MAX.
  const std::pair<unsigned int, unsigned int> cases[] = {
      {0, 1},
      {1, 1},
      {2, 2},
      {5, 120},
      {12, 479001600u},
      {13, 1932053504u},
      {33, 2147483648u},  // 2^31 times an odd number
      {34, 0},
      {std::numeric_limits<unsigned int>::max(), 0},
  };
  for (const auto& [n, expected] : cases) {
    // The largest n once looped forever.
    const auto f = ResultWithinDeadline([n = n] { return _Factorial(n); });
    ASSERT_TRUE(f.has_value()) << n;
    EXPECT_EQ(*f, expected) << n;
  }
}

TEST(CubicEquationRealRoots, Table) {
  struct Case {
    double a, b, c;
    std::vector<double> roots;
  };
  // Roots of the monic cubic x^3 + a x^2 + b x + c, in ascending order, with a repeated root
  // listed once per multiplicity. (-6, 11, -6) is (x - 1)(x - 2)(x - 3); x^3 - 8 has the single
  // real root 2, and x^3 + 3x only 0.
  const Case cases[] = {
      {-6, 11, -6, {1, 2, 3}},
      {0, 0, -8, {2}},
      {0, 3, 0, {0}},
      {0, -1, 0, {-1, 0, 1}},
      // Triple roots: (x - 2)^3, x^3.
      {-6, 12, -8, {2, 2, 2}},
      {0, 0, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<double> roots = {42.0};  // stale content is cleared
    _CubicEquationRealRoots(c.a, c.b, c.c, roots);
    ASSERT_EQ(roots.size(), c.roots.size()) << c.a << " " << c.b << " " << c.c;
    for (size_t i = 0; i < roots.size(); ++i) {
      EXPECT_NEAR(roots[i], c.roots[i], 1e-9) << c.a << " " << c.b << " " << c.c << " #" << i;
    }
  }
}

TEST(CubicEquationRealRoots, RepeatedRootsStayFinite) {
  // (x - r)^2 (x - s): the discriminant sits on zero, where rounding may fall either way.
  const std::pair<double, double> cases[] = {{1, 2}, {0.1, -0.3}, {-7.3, 2.9}, {1e-3, 5}, {3, 3}};
  for (const auto& [r, s] : cases) {
    // Expanding gives these coefficients; for r = 1, s = 2 that is x^3 - 4x^2 + 5x - 2.
    const double a = -(2 * r + s), b = r * r + 2 * r * s, c = -r * r * s;
    std::vector<double> roots;
    _CubicEquationRealRoots(a, b, c, roots);
    // Only that some root comes back is required, not how many. Each root must be finite and
    // within 1e-4 of r or s, a loose bound because a double root shifts far more than the rounding
    // of the coefficients.
    ASSERT_FALSE(roots.empty());
    for (const double x : roots) {
      ASSERT_TRUE(std::isfinite(x)) << r << " " << s;
      EXPECT_NEAR(std::min(std::abs(x - r), std::abs(x - s)), 0.0, 1e-4) << r << " " << s;
    }
  }
}

// ---------------------------------------------------------------- quaternions

TEST(QuaternionArithmetic, CoefficientWise) {
  // Eigen's constructor takes (w, x, y, z), but coeffs() lists (x, y, z, w), so q1 has
  // coefficients (2, 3, 4, 1). Each operator acts on all four, e.g. q1 + q2 is (2 - 1, 3 + 2, 4 -
  // 3, 1 + 0.5).
  const Eigen::Quaterniond q1(1, 2, 3, 4), q2(0.5, -1, 2, -3);
  EXPECT_EQ((-q1).coeffs(), Eigen::Vector4d(-2, -3, -4, -1));
  EXPECT_EQ((q1 + q2).coeffs(), Eigen::Vector4d(1, 5, 1, 1.5));
  EXPECT_EQ((q1 - q2).coeffs(), Eigen::Vector4d(3, 1, 7, 0.5));
  EXPECT_EQ((q1 * 2.0).coeffs(), Eigen::Vector4d(4, 6, 8, 2));
  EXPECT_EQ((q1 / 2.0).coeffs(), Eigen::Vector4d(1, 1.5, 2, 0.5));
  EXPECT_EQ(_PureQuaternion({1, 2, 3}).coeffs(), Eigen::Vector4d(1, 2, 3, 0));
  EXPECT_TRUE(_IsUnitQuaternion(AxisAngle(1.0, {1, 2, 3})));
  // A norm off by 1e-6 is already rejected.
  EXPECT_FALSE(_IsUnitQuaternion(Eigen::Quaterniond(1.0 + 1e-6, 0, 0, 0)));
}

TEST(QuatDistance, SignInsensitive) {
  const Eigen::Quaterniond id = Eigen::Quaterniond::Identity();
  const Eigen::Quaterniond q = AxisAngle(0.7, {1, -2, 0.5});
  // q and -q are the same rotation and lie 0 apart. A half turn about either tested axis lies 2√2
  // from the identity.
  EXPECT_DOUBLE_EQ(_ComputeQuatDistance(q, -q), 0.0);
  EXPECT_DOUBLE_EQ(_ComputeQuatDistance(q, q), 0.0);
  for (const Eigen::Vector3d& axis : {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 1)}) {
    EXPECT_NEAR(_ComputeQuatDistance(id, AxisAngle(kPi, axis)), 2 * std::sqrt(2.0), 1e-12);
  }
  const Eigen::Matrix<double, 4, 1> v1(1, 0, 0, 0), v2(-1, 0, 0, 0);
  // The 4-vector overload is sign-insensitive too, and a NaN input propagates to the result.
  EXPECT_DOUBLE_EQ(_ComputeQuatDistanceVec(v1, v2), 0.0);
  EXPECT_TRUE(std::isnan(_ComputeQuatDistanceVec(v1, {kNaN, 0, 0, 0})));
}

TEST(QuaternionLogExp, ThresholdsAndRoundTrip) {
  // A purely real input of 5 exponentiates to the identity, not to e^5.
  ExpectQuatNear(_QuaternionExponential(Eigen::Quaterniond(5, 0, 0, 0)),
                 Eigen::Quaterniond::Identity(), 1e-15);
  // The logarithm is zero for the identity, for -1, and for a real quaternion of 1.5 that is not
  // even unit length.
  EXPECT_EQ(_QuaternionLogarithm(Eigen::Quaterniond::Identity()).coeffs(), Eigen::Vector4d::Zero());
  EXPECT_EQ(_QuaternionLogarithm(Eigen::Quaterniond(-1, 0, 0, 0)).coeffs(),
            Eigen::Vector4d::Zero());
  EXPECT_EQ(_QuaternionLogarithm(Eigen::Quaterniond(1.5, 0, 0, 0)).coeffs(),
            Eigen::Vector4d::Zero());
  const Eigen::Quaterniond q = AxisAngle(1.2, {0, 0, 1});
  const Eigen::Quaterniond log_q = _QuaternionLogarithm(q);
  // For a rotation of 1.2 rad about z, the logarithm is half the angle times the axis, (0, 0, 0,
  // 0.6), and exponentiating it restores q. Powers scale the angle: 0.5 gives 0.6 rad and -2 gives
  // -2.4 rad.
  ExpectQuatNear(log_q, Eigen::Quaterniond(0, 0, 0, 0.6), 1e-12);
  ExpectQuatNear(_QuaternionExponential(log_q), q, 1e-12);
  ExpectQuatNear(_QuaternionPow(q, 0.5), AxisAngle(0.6, {0, 0, 1}), 1e-12);
  ExpectQuatNear(_QuaternionPow(q, -2.0), AxisAngle(-2.4, {0, 0, 1}), 1e-12);
}

TEST(InterpolateQuaternion, EigenSlerp) {
  const Eigen::Quaterniond q1 = AxisAngle(0.2, {0, 1, 0}), q2 = AxisAngle(1.0, {0, 1, 0});
  // Halfway between rotations of 0.2 and 1.0 rad about one axis is the 0.6 rad rotation.
  ExpectQuatNear(_InterpolateQuaternion(q1, q2, 0.5), AxisAngle(0.6, {0, 1, 0}), 1e-12);
  // A negative dot product interpolates towards -q2.
  ExpectQuatNear(_InterpolateQuaternion(q1, -q2, 1.0), q2, 1e-12);
}

TEST(SlerpQuaternion, NearlyEqualReturnsFirstExactly) {
  const Eigen::Quaterniond q1 = AxisAngle(0.3, {1, 1, 0});
  const Eigen::Quaterniond close = AxisAngle(0.3 + 1e-5, {1, 1, 0});
  for (const double t : {0.0, 0.3, 1.0, 5.0}) {
    for (const bool shortest : {false, true}) {
      // Rotations 1e-5 rad apart count as nearly equal. The result is q1 bit for bit for any t, 5
      // included, with either path flag and either sign of the second quaternion.
      EXPECT_EQ(_SlerpQuaternion(q1, close, t, shortest).coeffs(), q1.coeffs());
      EXPECT_EQ(_SlerpQuaternion(q1, -close, t, shortest).coeffs(), q1.coeffs());
    }
  }
  // With shortest set, a NaN second quaternion also yields q1 unchanged.
  EXPECT_EQ(_SlerpQuaternion(q1, Eigen::Quaterniond(kNaN, 0, 0, 0), 0.5, true).coeffs(),
            q1.coeffs());
}

TEST(SlerpQuaternion, Paths) {
  const Eigen::Quaterniond q1 = Eigen::Quaterniond::Identity();
  const Eigen::Quaterniond q2 = AxisAngle(2 * kPi / 3, {0, 0, 1});  // dot 0.5
  // With a positive dot, both modes agree: halfway to a 2pi/3 turn is the pi/3 turn, and t = 0 and
  // 1 reproduce the end points.
  ExpectQuatNear(_SlerpQuaternion(q1, q2, 0.5, false), AxisAngle(kPi / 3, {0, 0, 1}), 1e-12);
  ExpectQuatNear(_SlerpQuaternion(q1, q2, 0.0, true), q1, 1e-12);
  ExpectQuatNear(_SlerpQuaternion(q1, q2, 1.0, true), q2, 1e-12);
  // Dot -0.5: the shortest path heads to -q2, the other one to q2 the long way.
  const Eigen::Quaterniond far = -q2;
  ASSERT_NEAR(q1.dot(far), -0.5, 1e-12);
  ExpectQuatNear(_SlerpQuaternion(q1, far, 1.0, true), q2, 1e-12);
  ExpectQuatNear(_SlerpQuaternion(q1, far, 0.5, true), AxisAngle(kPi / 3, {0, 0, 1}), 1e-12);
  // Without shortest, the path ends at far itself, and points along it stay unit length.
  ExpectQuatNear(_SlerpQuaternion(q1, far, 1.0, false), far, 1e-12);
  EXPECT_TRUE(_IsUnitQuaternion(_SlerpQuaternion(q1, far, 0.37, false)));
}

TEST(SquadQuaternion, EndPoints) {
  const Eigen::Quaterniond q1 = AxisAngle(0.3, {1, 0, 0}), q2 = AxisAngle(1.1, {0, 1, 1});
  const Eigen::Quaterniond s1 = AxisAngle(0.8, {0, 0, 1}), s2 = AxisAngle(-0.9, {1, 1, 0});
  // Guards that each pair is well apart, with |dot| below 0.99.
  ASSERT_LT(std::abs(q1.dot(q2)), 0.99);
  ASSERT_LT(std::abs(s1.dot(s2)), 0.99);
  // s1 and s2 shape the curve in between, but at t = 0 and t = 1 squad returns q1 and q2.
  ExpectQuatNear(_SquadQuaternion(q1, q2, s1, s2, 0.0), q1, 1e-12);
  ExpectQuatNear(_SquadQuaternion(q1, q2, s1, s2, 1.0), q2, 1e-12);
}

TEST(SquadFirstDerivative, MatchesNumericDerivativeOnCommonAxis) {
  // All four rotations share one axis, so they commute.
  const Eigen::Vector3d axis(1, -2, 0.5);
  const Eigen::Quaterniond q1 = AxisAngle(0.1, axis), q2 = AxisAngle(1.3, axis);
  const Eigen::Quaterniond s1 = AxisAngle(0.5, axis), s2 = AxisAngle(2.0, axis);
  // A central difference with h = 1e-6 has truncation error near h^2 = 1e-12 and rounding error
  // near 1e-16 / h = 1e-10, both far inside the 1e-6 tolerance.
  const double h = 1e-6;
  for (const double t : {0.1, 0.35, 0.5, 0.8}) {
    const Eigen::Vector4d numeric = (_SquadQuaternion(q1, q2, s1, s2, t + h).coeffs() -
                                     _SquadQuaternion(q1, q2, s1, s2, t - h).coeffs()) /
                                    (2 * h);
    const Eigen::Vector4d analytic = _SquadFirstDerivative(q1, q2, s1, s2, t).coeffs();
    EXPECT_LT((numeric - analytic).norm(), 1e-6) << "t " << t << "\n"
                                                 << numeric.transpose() << "\n"
                                                 << analytic.transpose();
  }
}

// ---------------------------------------------------------------- sparse and vector

TEST(FindNonZeroElements, ColumnOrder) {
  // Option 0 is column-major, so entries come out column by column: (2, 0) in column 0 before (0,
  // 1) in column 1, whatever the insertion order.
  Eigen::SparseMatrix<double, 0, int> m(3, 3);
  m.insert(2, 0) = 4.5;
  m.insert(0, 1) = -1.5;
  m.makeCompressed();
  Eigen::VectorXi vr, vc;
  Eigen::VectorXd vs;
  _FindNonZeroElements(m, &vr, &vc, &vs);
  EXPECT_EQ(vr, Eigen::Vector2i(2, 0));
  EXPECT_EQ(vc, Eigen::Vector2i(0, 1));
  EXPECT_EQ(vs, Eigen::Vector2d(4.5, -1.5));
}

TEST(FindNonZeroElements, UncompressedAndExplicitZeros) {
  Eigen::SparseMatrix<double, 0, int> m(4, 3);
  m.reserve(Eigen::VectorXi::Constant(3, 4));  // leaves room: not compressed
  m.insert(3, 2) = 1.0;
  // An explicitly stored zero is still reported, so entries are found by storage, not by value.
  m.insert(1, 0) = 0.0;
  m.insert(0, 2) = 2.0;
  ASSERT_FALSE(m.isCompressed());
  // vr starts with nine elements and must be resized to the three stored entries. Within column 2,
  // row 0 comes before row 3, and the gaps left by reserve are skipped.
  Eigen::VectorXi vr = Eigen::VectorXi::Constant(9, -1), vc;
  Eigen::VectorXd vs;
  _FindNonZeroElements(m, &vr, &vc, &vs);
  EXPECT_EQ(vr, Eigen::Vector3i(1, 0, 3));
  EXPECT_EQ(vc, Eigen::Vector3i(0, 2, 2));
  EXPECT_EQ(vs, Eigen::Vector3d(0.0, 2.0, 1.0));
}

TEST(FindNonZeroElements, NullOutputsThrowAndLeaveOthersAlone) {
  Eigen::SparseMatrix<double, 0, int> m(2, 2);
  m.insert(0, 0) = 1.0;
  const Eigen::VectorXi before_i = Eigen::Vector3i(7, 8, 9);
  const Eigen::VectorXd before_d = Eigen::Vector3d(7, 8, 9);
  Eigen::VectorXi vr = before_i, vc = before_i;
  Eigen::VectorXd vs = before_d;
  // Each null output throws std::invalid_argument naming the first null one, in the order vr, vc,
  // vs. The check precedes any write, so the other outputs keep their prior contents.
  EXPECT_EQ(ThrownText([&] { _FindNonZeroElements(m, nullptr, &vc, &vs); }),
            "Input param <vr> is nullptr");
  EXPECT_EQ(ThrownText([&] { _FindNonZeroElements(m, &vr, nullptr, &vs); }),
            "Input param <vc> is nullptr");
  EXPECT_EQ(ThrownText([&] { _FindNonZeroElements(m, &vr, &vc, nullptr); }),
            "Input param <vs> is nullptr");
  EXPECT_EQ(ThrownText([&] { _FindNonZeroElements(m, nullptr, nullptr, nullptr); }),
            "Input param <vr> is nullptr");
  EXPECT_EQ(vr, before_i);
  EXPECT_EQ(vc, before_i);
  EXPECT_EQ(vs, before_d);
}

TEST(SoftNorm, Table) {
  // A zero vector and an empty vector come back unchanged. A large gain of either sign normalizes
  // (3, 4) to (0.6, 0.8).
  EXPECT_EQ(_SoftNorm(Eigen::Vector3d::Zero(), 5.0), Eigen::VectorXd(Eigen::Vector3d::Zero()));
  EXPECT_EQ(_SoftNorm(Eigen::VectorXd(), 1.0).size(), 0);
  EXPECT_TRUE(_SoftNorm(Eigen::Vector2d(3, 4), 1000).isApprox(Eigen::Vector2d(0.6, 0.8), 1e-6));
  EXPECT_TRUE(_SoftNorm(Eigen::Vector2d(3, 4), -1000).isApprox(Eigen::Vector2d(0.6, 0.8), 1e-6));
  // Small vectors are scaled by about k / ln 2 rather than blown up to unit length.
  const Eigen::VectorXd tiny = _SoftNorm(Eigen::Vector2d(1e-6, 0), 1.0);
  EXPECT_NEAR(tiny[0], 1e-6 / std::log(2.0), 1e-9);
  // A zero gain still gives a finite result.
  EXPECT_TRUE(_SoftNorm(Eigen::Vector2d(1e-3, 0), 0.0).allFinite());
}

}  // namespace
}  // namespace base
}  // namespace norvax
