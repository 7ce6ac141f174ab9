// The local model's remote side: tool and URDF for Model::Reload, URDF synchronisation and
// the reachability query.
#include <iostream>
#include <stdexcept>

#include <norvax/urdf_kdl/urdf_to_kdl.h>
#include <spdlog/spdlog.h>
#include <tinyxml2.h>
#include <kdl/tree.hpp>

#include "operation.h"
#include "procedure_ids.h"
#include "qmo_client.h"

namespace norvax::qmo_client {

namespace {

// First element "robot" of the document; null when it has none.
tinyxml2::XMLElement* RobotElement(tinyxml2::XMLDocument& doc) {
  return doc.FirstChildElement("robot");
}

// First direct child "joint" of `robot` whose name is `name`, skipping joints without a name.
tinyxml2::XMLElement* FindJoint(tinyxml2::XMLElement* robot, const char* name) {
  for (auto* joint = robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* joint_name = joint->Attribute("name");
    if (joint_name != nullptr && std::string(joint_name) == name) return joint;
  }
  return nullptr;
}

}  // namespace

TczState QMOClient::GetUrdfContent(std::string& urdf) {
  std::vector<std::string> pieces;
  const TczState state = operations_rpc.RequestStringList(ProcedureId::kRobotUrdf, pieces);
  if (state.code > 299999) return state;
  urdf.clear();
  for (const auto& piece : pieces) urdf += piece;
  return _MakeTczState(OK);
}

void QMOClient::Model_Reload_impl(KDL::Tree& result, std::string& tool_name,
                                  qmo::ToolParams& tool_params) {
  if (operations_rpc.RequestToolParams("", tool_name, tool_params).code != OK) {
    throw std::runtime_error("[norvax::qmo::Model] Failed to sync tool model data from server");
  }
  spdlog::debug("[norvax::qmo::Model::Reload] Synced tool model data from server");
  std::string urdf;
  if (GetUrdfContent(urdf).code != OK) {
    throw std::runtime_error("[norvax::qmo::Model] Failed to sync robot model data from server");
  }
  spdlog::debug("[norvax::qmo::Model::Reload] Synced robot model data from server");
  std::string error;
  if (!urdf_kdl::UrdfTextToKdlTree(urdf, result, &error)) {
    throw std::runtime_error(
        "[norvax::qmo::Model] Failed to parse the URDF obtained from server: " + error);
  }
}

void QMOClient::Model_SyncURDF_impl(const std::string& template_urdf_path) {
  tinyxml2::XMLDocument actual;
  tinyxml2::XMLDocument templ;
  // A document without a robot element is no template either: refuse it before the robot is
  // asked and before anything is written.
  if (templ.LoadFile(template_urdf_path.c_str()) != tinyxml2::XML_SUCCESS ||
      RobotElement(templ) == nullptr) {
    std::cerr << "Error loading template URDF" << std::endl;
    throw std::invalid_argument("[norvax::qmo::Model::SyncURDF] Failed to load template URDF at [" +
                                template_urdf_path + "]");
  }
  std::string urdf;
  if (GetUrdfContent(urdf).code != OK) {
    throw std::runtime_error(
        "[norvax::qmo::Model::SyncURDF] Failed to obtain the actual URDF from server");
  }
  if (actual.Parse(urdf.c_str(), urdf.size()) != tinyxml2::XML_SUCCESS ||
      RobotElement(actual) == nullptr) {
    throw std::runtime_error(
        "[norvax::qmo::Model::SyncURDF] Failed to parse the actual URDF obtained from server");
  }
  tinyxml2::XMLElement* template_robot = RobotElement(templ);
  for (auto* joint = RobotElement(actual)->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* name = joint->Attribute("name");
    if (name == nullptr) continue;
    tinyxml2::XMLElement* match = FindJoint(template_robot, name);
    if (match == nullptr) continue;
    const tinyxml2::XMLElement* origin = joint->FirstChildElement("origin");
    tinyxml2::XMLElement* template_origin = match->FirstChildElement("origin");
    if (origin == nullptr || template_origin == nullptr) continue;
    const char* rpy = origin->Attribute("rpy");
    const char* xyz = origin->Attribute("xyz");
    if (rpy == nullptr || xyz == nullptr) continue;
    template_origin->SetAttribute("rpy", rpy);
    template_origin->SetAttribute("xyz", xyz);
  }
  if (templ.SaveFile(template_urdf_path.c_str()) != tinyxml2::XML_SUCCESS) {
    throw std::runtime_error("[norvax::qmo::Model::SyncURDF] Failed to save updated URDF to [" +
                             template_urdf_path + "]");
  }
}

void QMOClient::Model_reachable_impl(const std::array<double, 7>& pose,
                                     const std::vector<double>& seed_positions, bool flag,
                                     std::pair<bool, std::vector<double>>& result) {
  const Operation op("Model::reachable");
  RequireDoF(op, "seed_positions", seed_positions.size());
  op.RequireFinite("pose", std::vector<float>(pose.begin(), pose.end()));
  op.RequireFinite("seed_positions",
                   std::vector<float>(seed_positions.begin(), seed_positions.end()));
  op.Answered(operations_rpc.RequestReachability(pose, seed_positions, flag, result));
}

}  // namespace norvax::qmo_client
