#pragma once

#include <string>

namespace norvax::testing {

constexpr int kChainJoints = 7;

// A URDF chain of `links` light links, seven of them on revolute joints spread along it,
// the last named "flange": an arm described by many small parts.
inline std::string ChainUrdf(int links) {
  std::string text = "<?xml version=\"1.0\"?>\n<robot name=\"chain\">\n<link name=\"base\"/>\n";
  const int step = (links - 1) / kChainJoints;
  std::string parent = "base";
  int moving = 0;
  for (int i = 1; i < links; ++i) {
    const std::string name = i == links - 1 ? "flange" : "l" + std::to_string(i);
    const bool turns = moving < kChainJoints && i % step == 0;
    moving += turns ? 1 : 0;
    text += "<joint name=\"j" + std::to_string(i) + "\" type=\"" + (turns ? "revolute" : "fixed") +
            "\"><parent link=\"" + parent + "\"/><child link=\"" + name +
            "\"/><origin xyz=\"0 0.001 0.002\" rpy=\"0.01 0 0\"/>" +
            (turns ? "<axis xyz=\"0 0 1\"/><limit lower=\"-3\" upper=\"3\" effort=\"1\" "
                     "velocity=\"1\"/>"
                   : "") +
            "</joint>\n<link name=\"" + name +
            "\"><inertial><origin xyz=\"0 0 0.001\" rpy=\"0 0 0\"/><mass value=\"0.01\"/>"
            "<inertia ixx=\"1e-6\" ixy=\"0\" ixz=\"0\" iyy=\"1e-6\" iyz=\"0\" izz=\"1e-6\"/>"
            "</inertial></link>\n";
    parent = name;
  }
  return text + "</robot>\n";
}

}  // namespace norvax::testing
