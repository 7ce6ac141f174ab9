#pragma once

#include <array>
#include <string>

#include "common/message.h"

namespace qmo_msgs::msg {

// Tool description carried by both remote-procedure messages; never a topic type of its own.
class ToolParams : public norvax::msgs::Message<ToolParams> {
 public:
  NORVAX_MSGS_OBJECT_FIELD(name, std::string)
  NORVAX_MSGS_VALUE_FIELD(mass, float)
  NORVAX_MSGS_OBJECT_FIELD(CoM, std::array<float, 3>)
  NORVAX_MSGS_OBJECT_FIELD(inertia, std::array<float, 6>)
  // Pose vector [x y z qw qx qy qz].
  NORVAX_MSGS_OBJECT_FIELD(tcp_location, std::array<float, 7>)

 private:
  friend class norvax::msgs::Message<ToolParams>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.name_, m.mass_, m.CoM_, m.inertia_, m.tcp_location_);
  }

  std::string name_;
  float mass_{0.0f};
  std::array<float, 3> CoM_{};
  std::array<float, 6> inertia_{};
  std::array<float, 7> tcp_location_{};
};

}  // namespace qmo_msgs::msg
