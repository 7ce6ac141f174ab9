// The robot models the stand-in controller can pose as, by serial-number prefix.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace norvax::sim {

struct ModelProfile {
  std::string name;       // the serial-number prefix, e.g. "Vemor4"
  std::string urdf_file;  // file name under the URDF directory
  // Cartesian and joint nominal stiffness, bounds of the impedance procedures;
  // one joint value per joint of the model's URDF.
  double k_x_nom[6];
  std::vector<double> k_q_nom;
  bool refuses_joint_modes;  // modes 2 to 6 unsupported
};

// Profile of a known prefix; empty for any other.
std::optional<ModelProfile> FindModelProfile(const std::string& prefix);

// Prefix of a serial number: the text before its first "-" or "_" (spaces dropped).
std::string SerialPrefix(const std::string& serial);

}  // namespace norvax::sim
