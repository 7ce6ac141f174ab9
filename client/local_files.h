// Checks on the user's own files before the client opens them.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace norvax::qmo_client {

/// True for a path that names a regular file. A FIFO or a device would block or never end, so
/// only regular files are opened.
inline bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return path.find('\0') == std::string::npos && std::filesystem::is_regular_file(path, error);
}

}  // namespace norvax::qmo_client
