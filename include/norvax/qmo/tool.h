#pragma once

#include <memory>
#include <string>
#include <vector>

#include <norvax/qmo/data.h>
#include <norvax/qmo/robot.h>

namespace norvax::qmo {

/// The tools that the robot keeps. Changes need the IDLE mode; the default tool "Flange"
/// cannot be removed.
class Tool {
 public:
  /// Shares the connection of `robot`, which stays open while this object lives.
  explicit Tool(const Robot& robot);
  virtual ~Tool();
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;
  Tool(Tool&&) = delete;
  Tool& operator=(Tool&&) = delete;

  /// Names of the tools on the robot.
  std::vector<std::string> list() const;
  /// Name of the current tool.
  std::string name() const;
  /// Whether the robot has a tool of this name (case-sensitive).
  bool exist(const std::string& name) const;
  /// Parameters of the current tool.
  ToolParams params() const;
  /// Parameters of the named tool.
  ToolParams params(const std::string& name) const;
  /// Adds a tool under a new name.
  void Add(const std::string& name, const ToolParams& params);
  /// Makes the named tool the current one.
  void Switch(const std::string& name);
  /// Replaces the parameters of an existing tool.
  void Update(const std::string& name, const ToolParams& params);
  /// Removes an existing tool.
  void Remove(const std::string& name);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvax::qmo
