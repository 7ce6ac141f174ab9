// Files read whole, and the stand-in's URDF files, for tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace norvax::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifdef NORVAX_SIM_URDF_DIR
// A URDF the stand-in serves, by file name.
inline std::string ReadSimUrdf(const std::string& file) {
  return ReadFile(std::string(NORVAX_SIM_URDF_DIR) + "/" + file);
}
#endif

}  // namespace norvax::testing
