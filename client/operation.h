#pragma once

#include <cmath>
#include <initializer_list>
#include <string>

#include <norvax/base/state.h>
#include <norvax/qmo/mode.h>

namespace norvax::qmo_client {

class QMOClient;

/// One operation of the client: carries its public name and raises its exceptions, so that
/// the texts every operation shares are written once.
///
///   const Operation op("Robot::SetVelocityScale");
///   op.RequireMode(*this, {ExtCtrlMode::NRT_PLAN_EXECUTION});
///   op.Delivered(operations_rpc.GeneralCall(...));
class Operation {
 public:
  /// `name` is the public class and method, e.g. "Tool::Switch".
  explicit Operation(const char* name) : name_(name) {}

  /// "[norvax::qmo::<name>] <message>"
  std::string Text(const std::string& message) const;

  template <class Exception>
  [[noreturn]] void Fail(const std::string& message) const {
    throw Exception(Text(message));
  }

  /// std::invalid_argument "... Input parameter [<name>] holds a value that is not finite"
  /// unless every value is finite. Called on the values as they go onto the wire (after the
  /// narrowing to float where there is one), so that NaN and infinity never reach the robot.
  /// Takes the name as a plain pointer: the streaming commands check every cycle.
  template <class Values>
  void RequireFinite(const char* name, const Values& values) const {
    for (const auto value : values) {
      if (!std::isfinite(value)) {
        FailNotFinite(name);
      }
    }
  }
  void RequireFinite(const char* name, std::initializer_list<double> values) const {
    RequireFinite<std::initializer_list<double>>(name, values);
  }
  [[noreturn]] void FailNotFinite(const char* name) const;

  /// std::logic_error "... Robot is not in IDLE mode" unless the stored control mode is IDLE.
  void RequireIdle(const QMOClient& client) const;
  /// std::logic_error "... Robot is not in an applicable control mode" unless the stored
  /// control mode is one of `modes`.
  void RequireMode(const QMOClient& client,
                   std::initializer_list<qmo::tcz::ExtCtrlMode> modes) const;
  /// std::runtime_error "... <failure>" unless the state is OK.
  void Succeeded(const TczState& state, const std::string& failure) const;
  /// std::runtime_error "... Failed to deliver the request" unless the state is OK.
  void Delivered(const TczState& state) const;
  /// std::runtime_error "... No reply from the robot" unless the state is OK.
  void Answered(const TczState& state) const;

 private:
  const char* name_;
};

}  // namespace norvax::qmo_client
