#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <unordered_map>

#include <norvax/qmo/mode.h>

namespace norvax::qmo_client {

inline const std::string kClientVersion = "v1.5.1";

/// Names of tcz::ExtCtrlMode, indexed by its value: the Mode names, then the robot's own
/// automatic recovery.
inline const std::array<std::string, 12> kExtCtrlModeNames = [] {
  std::array<std::string, 12> names;
  std::copy(qmo::kModeNames.begin(), qmo::kModeNames.end(), names.begin());
  names[11] = "AUTO_RECOVERY";
  return names;
}();

/// Safety-board states carried by the server states; the codes are sparse.
inline const std::map<int, std::string> kSafetyStateNames = {
    {-1, "UNKNOWN"},    {0, "STARTUP"},     {8, "SYNC"},         {9, "RECOVERY"},
    {10, "REDUCED"},    {12, "NORMAL"},     {14, "TRANSITION"},  {24, "RELEASE_BRAKE"},
    {40, "CAT_0_STOP"}, {72, "CAT_1_STOP"}, {136, "CAT_2_STOP"},
};

/// System states carried by the float data. The numbering does not follow the grouping of
/// the names (5 and 8 are external-auto states).
inline const std::unordered_map<int, std::string> kSystemStateNames = {
    {0, "UNKNOWN"},
    {1, "INIT"},
    {2, "STOPPED_MANUAL"},
    {3, "STOPPED_AUTO"},
    {4, "STOPPED_EXTERNAL_AUTO"},
    {5, "WORKING_EXTERNAL_AUTO"},
    {6, "WORKING_MANUAL_EXECUTE"},
    {7, "WORKING_AUTO_EXECUTE"},
    {8, "REWIND_EXTERNAL_AUTO"},
    {9, "REWIND_MANUAL"},
    {10, "REWIND_AUTO"},
    {11, "FREEDRIVE_MANUAL"},
    {12, "FREEDRIVE_AUTO"},
    {13, "FAULT_MANUAL"},
    {14, "FAULT_AUTO"},
    {15, "FAULT_EXTERNAL_AUTO"},
    {16, "RECOVERY_MANUAL"},
    {17, "RECOVERY_AUTO"},
    {18, "RECOVERY_EXTERNAL_AUTO"},
};

/// Values one Coord occupies in the robot's value text: 3 position, 3 orientation, 2 frame
/// names, 7 reference joint positions, 6 reference external-axis positions.
inline constexpr int kElementsPerCoord = 21;

}  // namespace norvax::qmo_client
