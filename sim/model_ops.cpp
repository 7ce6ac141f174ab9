// The robot's description: versions, robot information with its joint limits, the URDF,
// the reachability query; and the figures a test scripts (version, DoF, limits).
#include <utility>

#include "procedures.h"
#include "sim_robot.h"

namespace norvax::sim {
namespace {

constexpr std::size_t kUrdfPieceSize = 2048;

void Version(Controller& r, const RpcCall&, RpcAnswer& a) {
  a.strings = {r.state.version};
  a.success = true;
}

void Urdf(Controller& r, const RpcCall&, RpcAnswer& a) {
  const std::string& urdf = r.state.served_urdf ? *r.state.served_urdf : r.urdf_text();
  for (std::size_t i = 0; i < urdf.size(); i += kUrdfPieceSize) {
    a.strings.push_back(urdf.substr(i, kUrdfPieceSize));
  }
  a.success = true;
}

// The limit blocks follow the reported DoF, whatever it was scripted to.
void RobotInfo(Controller& r, const RpcCall&, RpcAnswer& a) {
  const RobotState& s = r.state;
  a.ints = {s.reported_dof};
  a.strings = {s.version};
  for (const auto* limits : {&s.q_max, &s.q_min, &s.dq_max, &s.tau_max}) {
    for (int32_t i = 0; i < s.reported_dof; ++i) {
      const std::size_t k = std::min<std::size_t>(i, limits->size() - 1);
      a.floats.push_back(static_cast<float>((*limits)[k]));
    }
  }
  a.success = true;
}

// Answers the solution, or the seed when the pose is out of reach.
void Reachability(Controller& r, const RpcCall& c, RpcAnswer& a) {
  if (c.ints.size() != 1 || c.floats.size() != 7 + r.kin().dof()) return;
  PoseVec goal{};
  for (int i = 0; i < 7; ++i) goal[i] = c.floats[i];
  // Flag 1: the pose is of the current TCP; 0: of the flange.
  if (c.ints[0] != 0) goal = ComposePoses(goal, InversePose(ToPose(r.CurrentTcp())));
  std::vector<double> seed(c.floats.begin() + 7, c.floats.end());
  std::vector<double> q;
  const bool reachable = r.kin().Inverse(goal, seed, q);
  a.ints = {reachable ? 1 : 0};
  for (double v : reachable ? q : seed) a.floats.push_back(static_cast<float>(v));
  a.success = true;
}

void KitVersion(Controller& r, StringAnswer& a) {
  a.strings = {r.state.kit_version};
  a.success = true;
}

}  // namespace

void AddModelOps(ProcTable& table) {
  table.Add(Proc::kVersion, Version);
  table.Add(Proc::kUrdf, Urdf);
  table.Add(Proc::kRobotInfo, RobotInfo);
  table.Add(Proc::kReachability, Reachability);
  table.Add(StrProc::kKitVersion, KitVersion);
}

std::string SimRobot::UrdfText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.urdf_text();
}

void SimRobot::ServeUrdf(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.served_urdf = std::move(text);
}

void SimRobot::SetVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.version = version;
}

void SimRobot::SetReportedDof(int32_t dof) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_.state.reported_dof = dof;
}

bool SimRobot::SetReportedLimit(JointLimit limit, long long joint, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  RobotState& s = core_.state;
  std::vector<double>& v = limit == JointLimit::kQMin    ? s.q_min
                           : limit == JointLimit::kQMax  ? s.q_max
                           : limit == JointLimit::kDqMax ? s.dq_max
                                                         : s.tau_max;
  if (joint < 0 || joint >= static_cast<long long>(v.size())) return false;
  v[static_cast<std::size_t>(joint)] = value;
  return true;
}

}  // namespace norvax::sim
