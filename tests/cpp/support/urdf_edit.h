// Edits of one joint of a URDF text, for tests that compare an unusual URDF with the same arm
// written out plainly.
#pragma once

#include <stdexcept>
#include <string>

namespace norvax::testing {

// `urdf` with the first `from` inside the element of joint `joint` replaced by `to` (the start
// tag included, so the type can be changed).
inline std::string EditJoint(std::string urdf, const std::string& joint, const std::string& from,
                             const std::string& to) {
  const std::size_t start = urdf.find("<joint name=\"" + joint + "\"");
  const std::size_t end = urdf.find("</joint>", start);
  const std::size_t at = urdf.find(from, start);
  if (start == std::string::npos || end == std::string::npos || at == std::string::npos ||
      at + from.size() > end) {
    throw std::logic_error("no [" + from + "] in joint [" + joint + "]");
  }
  return urdf.replace(at, from.size(), to);
}

}  // namespace norvax::testing
