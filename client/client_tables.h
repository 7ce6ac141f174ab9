#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace norvax::qmo_client {

/// The default tool; it can never be removed.
extern const std::string kDefaultToolName;

/// Nominal stiffness of one robot model family.
struct NominalStiffness {
  std::array<double, 6> K_x_nom;  // translational x, y, z, then rotational
  std::vector<double> K_q_nom;    // one value per joint of the model
};

extern const NominalStiffness kNominalStiffnessVemor4;     // models 1 to 5
extern const NominalStiffness kNominalStiffnessVemor10;    // models 6 and 7
extern const NominalStiffness kNominalStiffnessDuskglade;  // model 8

/// Nominal stiffness of a QMOClient::RobotModel value, or nullptr for 0 ("Unknown") and any
/// value outside the model table.
const NominalStiffness* FindNominalStiffness(int robot_model);

/// Texts sent in the long string argument of a procedure are at most this long; files travel
/// in pieces of this size.
inline constexpr std::size_t kMaxLongStringBytes = 10240;

/// Longest wait for the reply of a remote procedure.
inline constexpr double kReplyTimeoutSeconds = 2.0;

/// Pause after creating each DDS writer and reader, so that discovery settles before use.
inline constexpr std::chrono::milliseconds kEndpointPause{100};

// Topic bases; each endpoint appends the topic suffix of the serial number.
extern const std::string kHeartbeatTopicBase;
extern const std::string kOperationsRpcTopicBase;
extern const std::string kMotionCommandsTopicBase;
extern const std::string kGripperCommandsTopicBase;
extern const std::string kServerStatesTopicBase;
extern const std::string kFloatDataTopicBase;
extern const std::string kRobotLogTopicBase;
extern const std::string kStringDataTopicBase;

}  // namespace norvax::qmo_client
