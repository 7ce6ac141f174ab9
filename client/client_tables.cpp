/*
 * Defines the constants declared in the header: the default tool name, the nominal stiffness
 * tables, the lookup from a robot model number to its table, and the topic base strings that
 * endpoints extend with a serial-number suffix. Each table holds six Cartesian values and one
 * value per joint.
 */
#include "client_tables.h"

namespace norvax::qmo_client {

const std::string kDefaultToolName = "Flange";

// Seven joint values here against three in the last table: the vector length follows the joint
// count of the model.
const NominalStiffness kNominalStiffnessVemor4 = {
    {10000, 10000, 10000, 1500, 1500, 1500},
    {6000, 6000, 4200, 4200, 1500, 1500, 1500},
};
const NominalStiffness kNominalStiffnessVemor10 = {
    {20000, 20000, 20000, 3000, 3000, 3000},
    {12000, 12000, 10000, 10000, 5000, 5000, 5000},
};
// Three joints and no rotational Cartesian stiffness.
const NominalStiffness kNominalStiffnessDuskglade = {
    {24000, 24000, 24000, 0, 0, 0},
    {6000, 6000, 6000},
};

// Several model numbers share one table, so the pointer identifies a family rather than a model;
// for example, 3 and 5 both yield the first table. Any unlisted number, including 0 and negatives,
// yields nullptr, which callers must check before dereferencing. The tables have static storage,
// so the pointer stays valid for the life of the program.
const NominalStiffness* FindNominalStiffness(int robot_model) {
  switch (robot_model) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      return &kNominalStiffnessVemor4;
    case 6:
    case 7:
      return &kNominalStiffnessVemor10;
    case 8:
      return &kNominalStiffnessDuskglade;
    default:
      return nullptr;
  }
}

const std::string kHeartbeatTopicBase = "norvax_qmo/heartbeat/";
const std::string kOperationsRpcTopicBase = "norvax_qmo/RPC/";
const std::string kMotionCommandsTopicBase = "norvax_qmo/rt_commands/motion/";
const std::string kGripperCommandsTopicBase = "norvax_qmo/rt_commands/gripper/";
const std::string kServerStatesTopicBase = "norvax_qmo/rt_states/";
const std::string kFloatDataTopicBase = "norvax_wyt/float_data/";
const std::string kRobotLogTopicBase = "norvax_wyt/robot_log/";
const std::string kStringDataTopicBase = "norvax_wyt/string_data/";

}  // namespace norvax::qmo_client
