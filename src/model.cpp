/*
 * Keeps a kinematic and dynamic model of the robot, built from the tree, joints and tool that the
 * client supplies, and answers J, dJ, M, C, g and c from it. The constructor takes the Robot's
 * client and loads the model at once. Reload fetches a fresh description and replaces the model.
 * Update checks the sizes of the joint positions and velocities before passing them on, and
 * link-based queries look the link up first. SyncURDF and reachable go straight to the client.
 */
#include "norvax/qmo/model.h"

#include <cstdint>
#include <stdexcept>

#include <spdlog/spdlog.h>
#include <kdl/tree.hpp>

#include "client_tables.h"
#include "kdl_model.h"
#include "operation.h"
#include "robot_impl.h"

namespace norvax::qmo {

class Model::Impl {
 public:
  Impl(const Robot& robot, const Eigen::Vector3d& gravity)
      : gravity_vector(gravity), client(detail::TakeClient(robot, "Model")) {
    // A model named Duskglade is refused with std::logic_error before anything is loaded.
    if (client->Robot_info_impl().model_name == "Duskglade") {
      qmo_client::Operation("Model").Fail<std::logic_error>("Duskglade is not supported");
    }
    // Loading here means model is set before any public query can reach it.
    Reload();
  }
  virtual ~Impl() = default;

  // The new model replaces the old one only once it is complete, so a failed reload leaves the
  // previous model (and its configuration) in use.
  void Reload() {
    KDL::Tree tree;
    urdf_kdl::MultiDofJoints multi_dof_joints;
    std::string tool_name;
    ToolParams tool_params;
    client->Model_Reload_impl(tree, multi_dof_joints, tool_name, tool_params);
    // Any tool name other than the client's default counts as an installed tool; only then are its
    // parameters passed to the model, otherwise a null pointer.
    const bool has_tool = tool_name != qmo_client::kDefaultToolName;
    // The DoF comes from a fresh info request, not from the tree.
    auto next = std::make_unique<qmo_client::KdlModel>(
        std::move(tree), client->Robot_info_impl().DoF, gravity_vector,
        has_tool ? &tool_params : nullptr, multi_dof_joints);
    model = std::move(next);
    if (has_tool) {
      spdlog::debug(
          qmo_client::Operation("Model").Text("Robot tool detected, including new tool model"));
    } else {
      spdlog::debug(qmo_client::Operation("Model").Text("No end-effector tool installed"));
    }
    spdlog::debug(qmo_client::Operation("Model").Text("Reload complete"));
  }

  void Update(const std::vector<double>& positions, const std::vector<double>& velocities) {
    const qmo_client::Operation op("Model::Update");
    const auto dof = static_cast<std::int32_t>(model->dof());
    // Both vectors must have exactly DoF entries, e.g. 7 positions for a 7-DoF model, or the call
    // fails with std::invalid_argument before the model is touched.
    if (static_cast<std::int32_t>(positions.size()) != dof) {
      op.Fail<std::invalid_argument>("Size of input vector [positions] does not match robot DoF");
    }
    if (static_cast<std::int32_t>(velocities.size()) != dof) {
      op.Fail<std::invalid_argument>("Size of input vector [velocities] does not match robot DoF");
    }
    model->Update(positions, velocities);
  }

  qmo_client::KdlModel::Link& FindLink(const std::string& link_name,
                                       const qmo_client::Operation& op, const char* unknown_text) {
    qmo_client::KdlModel::Link* link = model->FindLink(link_name);
    // An unknown link name fails with std::out_of_range, carrying the message the caller passes.
    if (link == nullptr) op.Fail<std::out_of_range>(unknown_text);
    return *link;
  }

  Eigen::Vector3d gravity_vector;
  std::unique_ptr<qmo_client::KdlModel> model;
  std::shared_ptr<qmo_client::QMOClient> client;
};

Model::Model(const Robot& robot, const Eigen::Vector3d& gravity_vector)
    : impl_(std::make_unique<Impl>(robot, gravity_vector)) {}

Model::~Model() = default;

void Model::Reload() {
  impl_->Reload();
}

void Model::Update(const std::vector<double>& positions, const std::vector<double>& velocities) {
  impl_->Update(positions, velocities);
}

Eigen::MatrixXd Model::J(const std::string& link_name) {
  return impl_->model->J(impl_->FindLink(link_name, qmo_client::Operation("Model::J"),
                                         "The specified link name does not exist"));
}

Eigen::MatrixXd Model::dJ(const std::string& link_name) {
  return impl_->model->dJ(impl_->FindLink(link_name, qmo_client::Operation("Model::dJ"),
                                          "the specified link_name does not exist"));
}

Eigen::MatrixXd Model::M() {
  return impl_->model->M();
}

Eigen::MatrixXd Model::C() {
  return impl_->model->C();
}

Eigen::VectorXd Model::g() {
  return impl_->model->g();
}

Eigen::VectorXd Model::c() {
  return impl_->model->c();
}

void Model::SyncURDF(const std::string& template_urdf_path) {
  impl_->client->Model_SyncURDF_impl(template_urdf_path);
}

std::pair<bool, std::vector<double>> Model::reachable(const std::array<double, 7>& pose,
                                                      const std::vector<double>& seed_positions,
                                                      bool flag) {
  // Starts as unreachable with no positions, which is what the caller gets for anything the client
  // leaves unset.
  std::pair<bool, std::vector<double>> result{false, {}};
  impl_->client->Model_reachable_impl(pose, seed_positions, flag, result);
  return result;
}

}  // namespace norvax::qmo
