/*
 * Holds a fixed table of model profiles keyed by serial-number prefix and cuts that prefix out of
 * a serial number, so a serial can be passed through SerialPrefix and then looked up with
 * FindModelProfile.
 */
#include "robot_model.h"

#include <vector>

namespace norvax::sim {

std::optional<ModelProfile> FindModelProfile(const std::string& prefix) {
  // The table is built once, on the first call, as a function-local static. Prefixes that share
  // one model copy the same profile and differ only in name.
  static const std::vector<ModelProfile> kProfiles = [] {
    const ModelProfile small{"",
                             "vemor4.urdf",
                             {10000, 10000, 10000, 1500, 1500, 1500},
                             {6000, 6000, 4200, 4200, 1500, 1500, 1500},
                             false};
    const ModelProfile large{"",
                             "vemor10.urdf",
                             {20000, 20000, 20000, 3000, 3000, 3000},
                             {12000, 12000, 10000, 10000, 5000, 5000, 5000},
                             false};
    const ModelProfile dusk{
        "", "duskglade.urdf", {24000, 24000, 24000, 0, 0, 0}, {6000, 6000, 6000}, true};
    std::vector<ModelProfile> out;
    for (const char* n : {"Vemor4", "Vemor4s", "Vemor4R", "Vemor4sR", "Vemor4M"}) {
      out.push_back(small);
      out.back().name = n;
    }
    for (const char* n : {"Vemor10", "Vemor10s"}) {
      out.push_back(large);
      out.back().name = n;
    }
    out.push_back(dusk);
    out.back().name = "Duskglade";
    return out;
  }();
  for (const auto& p : kProfiles) {
    // The match is exact and case-sensitive, and it returns a copy. An empty prefix matches
    // nothing, because every name in the table is set.
    if (p.name == prefix) return p;
  }
  return std::nullopt;
}

std::string SerialPrefix(const std::string& serial) {
  std::string out;
  for (char c : serial) {
    // Scanning stops at the first separator and drops spaces before it. "AB 12-34" gives "AB12",
    // and an empty serial gives an empty prefix.
    if (c == '-' || c == '_') break;
    if (c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace norvax::sim
