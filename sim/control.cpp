#include "control.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace norvax::sim {
namespace {

using Lines = std::vector<std::string>;

Lines Ok(const std::string& value = "") {
  return {value.empty() ? "ok" : "ok " + value};
}

std::vector<std::string> Tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

long long ToInt(const std::string& s) {
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0') throw std::invalid_argument("not an integer: " + s);
  return v;
}

double ToDouble(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0') throw std::invalid_argument("not a number: " + s);
  return v;
}

bool ToBool(const std::string& s) {
  if (s == "1" || s == "on" || s == "true") return true;
  if (s == "0" || s == "off" || s == "false") return false;
  throw std::invalid_argument("not a flag: " + s);
}

void Need(const std::vector<std::string>& t, std::size_t n) {
  if (t.size() < n) throw std::invalid_argument("missing arguments");
}

// The text after the first `words` words of the line and the one space after them.
std::string Rest(const std::string& line, int words) {
  std::size_t pos = 0;
  for (int w = 0; w < words; ++w) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string::npos) return "";
    pos = line.find(' ', pos);
    if (pos == std::string::npos) return "";
  }
  return line.substr(pos + 1);
}

template <class T>
std::string Join(const T& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : " ") + FormatNumber(v);
  return out;
}

// "urdf <file>": procedure 5 serves the file's text from now on; "urdf own": the model's again.
Lines ServeUrdf(SimRobot& robot, const std::vector<std::string>& t, const std::string& line) {
  Need(t, 2);
  const std::string path = Rest(line, 1);
  if (path == "own") {
    robot.ServeUrdf(std::nullopt);
    return Ok();
  }
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  if (!file || !(text << file.rdbuf())) throw std::invalid_argument("cannot read " + path);
  std::string urdf = text.str();
  const std::size_t size = urdf.size();
  robot.ServeUrdf(std::move(urdf));
  return Ok(std::to_string(size));
}

const char* kHelp[] = {
    "status | set <setting> <value...> | states on|off | float on|off | timeliness <n>",
    "log <level> <code> <text> | inject fault [code] [text]",
    "fault rpc|str <id> <count|*> <kind> [arg] | fault clear | faults",
    "device <name> <0|1> | plans [names...] | var <name> <value text> | rawvar <name> <text>",
    "ptstates auto|none | ptstate <line> | planinfo <0..7> <text> | planinfo clear",
    "files | file <name> | tool <name> <mass> <com x3> <inertia x6> <tcp x7>",
    "urdf <file> | urdf own",
    "journal [filter] | journal clear | count <filter> | wait <filter> <n> [timeout_ms] | quit",
    "filters: all rpc str motion gripper rpc:<id> str:<id> heartbeat (counts only)",
    "settings:",
    "  set safety <int> | set system <int> | set mode <int> | set dof <int>",
    "  set estop_released 0|1 | set enabling 0|1 | set program_running 0|1",
    "  set gripper <width> <force> <max_width> <moving> | set di <port> 0|1 | set loopback 0|1",
    "  set ext q|dq|tau [values...] | set joints <q...> | set wrench <6 values>",
    "  set version [text] | set limit q_min|q_max|dq_max|tau_max <joint> <value>",
    "  set watchdog 0|1 | set plan_node_ms <ms> | set primitive_ms <ms>",
};

}  // namespace

std::vector<std::string> ControlInterface::Execute(const std::string& line, bool& quit) {
  try {
    return Run(line, quit);
  } catch (const std::exception& e) {
    return {std::string("err ") + e.what()};
  }
}

std::vector<std::string> ControlInterface::Status() {
  Lines out;
  robot_.WithState([&](RobotState& s) {
    out.push_back("= serial " + s.serial);
    out.push_back("= model " + s.profile.name);
    out.push_back("= version " + s.version);
    out.push_back("= dof " + std::to_string(s.reported_dof));
    out.push_back("= mode " + std::to_string(s.ctrl_mode));
    out.push_back("= safety " + std::to_string(s.safety_state));
    out.push_back("= system " + std::to_string(s.system_state));
    out.push_back("= estop_released " + std::to_string(s.estop_released));
    out.push_back("= enabling " + std::to_string(s.enabling_button_pressed));
    out.push_back("= brakes " + std::to_string(s.brakes_engaged));
    out.push_back("= velocity_scale " + std::to_string(s.velocity_scale));
    out.push_back("= q " + Join(s.q));
    out.push_back("= dq " + Join(s.dq));
    out.push_back("= q_target " + Join(s.q_target));
    out.push_back("= gripper " + FormatNumber(s.gripper_width) + " " +
                  FormatNumber(s.gripper_force) + " " + FormatNumber(s.gripper_max_width) + " " +
                  std::to_string(s.gripper_moving));
    std::string dout, din;
    for (int i = 0; i < 18; ++i) {
      dout += s.digital_outputs[i] ? '1' : '0';
      din += s.digital_inputs[i] ? '1' : '0';
    }
    out.push_back("= digital_outputs " + dout);
    out.push_back("= digital_inputs " + din);
    std::string tools;
    for (const auto& t : s.tools) tools += (tools.empty() ? "" : " ") + t.name;
    out.push_back("= tools " + tools);
    out.push_back("= tool " + s.current_tool);
    std::string wcs;
    for (const auto& w : s.work_coords) wcs += (wcs.empty() ? "" : " ") + w.first;
    out.push_back("= work_coords " + wcs);
    std::string devs;
    for (const auto& d : s.devices) {
      devs += (devs.empty() ? "" : " ") + d.first + ":" + (d.second ? "1" : "0");
    }
    out.push_back("= devices " + devs);
    out.push_back("= plan " + s.assigned_plan + " running=" + std::to_string(s.plan_running) +
                  " paused=" + std::to_string(s.plan_paused) +
                  " breakpoint=" + std::to_string(s.breakpoint_mode) +
                  " waiting=" + std::to_string(s.waiting_for_step));
    out.push_back("= primitive " + s.pt_name + " running=" + std::to_string(s.pt_running) +
                  " params=" + s.pt_params + " props=" + s.pt_props);
    for (const auto& [name, value] : s.global_vars) out.push_back("= var " + name + " = " + value);
    out.push_back("= joint_impedance " + Join(s.joint_impedance));
    out.push_back("= cartesian_impedance " + Join(s.cartesian_impedance));
    out.push_back("= max_contact_wrench " + Join(s.max_contact_wrench));
    out.push_back("= null_space_posture " + Join(s.null_space_posture));
    out.push_back("= null_space_objectives " + Join(s.null_space_objectives));
    out.push_back("= force_control_axes " + Join(s.force_control_axes));
    out.push_back("= force_control_frame " + s.force_control_root + " " +
                  Join(s.force_control_frame));
    out.push_back("= passive_force_control " + std::to_string(s.passive_force_control));
    out.push_back("= heartbeats " + std::to_string(s.heartbeats));
  });
  out.push_back("= journal_dropped " + std::to_string(journal_.Dropped()));
  const Journal::StreamCounts stream = journal_.MotionStream();
  out.push_back("= motion_lost " + std::to_string(stream.lost));
  out.push_back("= motion_reordered " + std::to_string(stream.reordered));
  out.push_back("ok");
  return out;
}

std::vector<std::string> ControlInterface::Set(const std::vector<std::string>& t,
                                               const std::string& line) {
  Need(t, 2);
  const std::string& what = t[1];
  if (what == "version") {
    const std::string text = Rest(line, 2);
    robot_.WithState([&](RobotState& s) { s.version = text; });
    return Ok();
  }
  Need(t, 3);
  const auto flag = [&] { return ToBool(t[2]); };
  const auto num = [&] { return ToInt(t[2]); };
  std::vector<double> values;
  for (std::size_t i = 2; i < t.size(); ++i) {
    if (what == "ext" && i == 2) continue;
    if (what == "limit" && i < 4) continue;
    values.push_back(ToDouble(t[i]));
  }
  return robot_.WithState([&](RobotState& s) -> Lines {
    if (what == "safety") {
      s.safety_state = static_cast<int16_t>(num());
    } else if (what == "system") {
      s.system_state = static_cast<uint16_t>(num());
    } else if (what == "estop_released") {
      s.estop_released = flag();
    } else if (what == "enabling") {
      s.enabling_button_pressed = flag();
    } else if (what == "program_running") {
      s.program_running_forced = flag();
    } else if (what == "mode") {
      s.ctrl_mode = static_cast<uint16_t>(num());
    } else if (what == "gripper") {
      Need(t, 6);
      s.gripper_width = s.gripper_target = values[0];
      s.gripper_force = values[1];
      s.gripper_max_width = values[2];
      s.gripper_moving = values[3] != 0.0;
    } else if (what == "di") {
      Need(t, 4);
      const long long port = num();
      if (port < 0 || port > 17) throw std::invalid_argument("port outside 0..17");
      s.digital_inputs[port] = ToBool(t[3]);
    } else if (what == "loopback") {
      s.loopback = flag();
    } else if (what == "ext") {
      std::vector<float> v(values.begin(), values.end());
      if (t[2] == "q") {
        s.ext_q = v;
      } else if (t[2] == "dq") {
        s.ext_dq = v;
      } else if (t[2] == "tau") {
        s.ext_tau = v;
      } else {
        throw std::invalid_argument("ext takes q, dq or tau");
      }
    } else if (what == "joints") {
      if (values.size() != s.q.size()) throw std::invalid_argument("wrong number of joints");
      s.q = s.q_target = values;
      std::fill(s.dq.begin(), s.dq.end(), 0.0);
      s.motion = RobotState::Motion::kHold;
    } else if (what == "wrench") {
      if (values.size() != 6) throw std::invalid_argument("a wrench has 6 values");
      std::copy(values.begin(), values.end(), s.wrench.begin());
    } else if (what == "dof") {
      s.reported_dof = static_cast<int32_t>(num());
    } else if (what == "limit") {
      Need(t, 5);
      std::vector<double>* v = t[2] == "q_min"     ? &s.q_min
                               : t[2] == "q_max"   ? &s.q_max
                               : t[2] == "dq_max"  ? &s.dq_max
                               : t[2] == "tau_max" ? &s.tau_max
                                                   : nullptr;
      const long long joint = ToInt(t[3]);
      if (v == nullptr || joint < 0 || joint >= static_cast<long long>(v->size())) {
        throw std::invalid_argument("unknown limit or joint");
      }
      (*v)[joint] = values[0];
    } else if (what == "moving") {
      s.motor_drift = values[0];
    } else if (what == "watchdog") {
      s.watchdog = flag();
    } else if (what == "plan_node_ms") {
      s.plan_node_duration = num() / 1000.0;
    } else if (what == "primitive_ms") {
      s.pt_duration = num() / 1000.0;
    } else {
      throw std::invalid_argument("unknown setting: " + what + " (help lists them)");
    }
    return Ok();
  });
}

std::vector<std::string> ControlInterface::Run(const std::string& line, bool& quit) {
  const std::vector<std::string> t = Tokens(line);
  if (t.empty()) return Ok();
  const std::string& cmd = t[0];
  if (cmd == "help") {
    Lines out;
    for (const char* h : kHelp) out.push_back(std::string("= ") + h);
    out.push_back("ok");
    return out;
  }
  if (cmd == "quit") {
    quit = true;
    return Ok();
  }
  if (cmd == "status") return Status();
  if (cmd == "set") return Set(t, line);
  if (cmd == "states" || cmd == "float") {
    Need(t, 2);
    (cmd == "states" ? streams_.states_paused : streams_.float_paused).store(!ToBool(t[1]));
    return Ok();
  }
  if (cmd == "timeliness") {
    Need(t, 2);
    streams_.timeliness_pending.store(static_cast<int>(ToInt(t[1])));
    return Ok();
  }
  if (cmd == "log") {
    Need(t, 3);
    const auto level = static_cast<uint16_t>(ToInt(t[1]));
    const auto code = static_cast<uint32_t>(ToInt(t[2]));
    const std::string text = Rest(line, 3);
    robot_.WithState([&](RobotState& s) { s.log_outbox.push_back({level, code, text}); });
    return Ok();
  }
  if (cmd == "inject") {
    Need(t, 2);
    if (t[1] != "fault") throw std::invalid_argument("inject takes: fault");
    const uint32_t code = t.size() > 2 ? static_cast<uint32_t>(ToInt(t[2])) : 3101;
    std::string text = Rest(line, 3);
    if (text.empty()) text = "Joint fault detected";
    robot_.WithState([&](RobotState& s) {
      s.system_state = 14;
      s.ctrl_mode = 1;
      s.plan_running = s.pt_running = false;
      s.motion = RobotState::Motion::kHold;
      s.q_target = s.q;
      s.log_outbox.push_back({40, code, text});
    });
    return Ok();
  }
  if (cmd == "fault") {
    Need(t, 2);
    if (t[1] == "clear") {
      faults_.Clear();
      return Ok();
    }
    Need(t, 5);
    if (t[1] != "rpc" && t[1] != "str") throw std::invalid_argument("service is rpc or str");
    const auto kind = FaultTable::ParseKind(t[4]);
    if (!kind) throw std::invalid_argument("unknown fault kind: " + t[4]);
    FaultRule rule{*kind, t.size() > 5 ? ToInt(t[5]) : 0,
                   t[3] == "*" ? -1 : static_cast<int>(ToInt(t[3]))};
    if (rule.remaining == 0) throw std::invalid_argument("count must not be 0");
    if ((*kind == FaultKind::kDelay || *kind == FaultKind::kWrongId) && t.size() < 6) {
      throw std::invalid_argument("this fault needs an argument");
    }
    if (IsDeviceListFault(*kind) && (t[1] != "rpc" || ToInt(t[2]) != 40)) {
      throw std::invalid_argument(t[4] + " is a fault of the device list only (rpc 40)");
    }
    faults_.Add(t[1], static_cast<int>(ToInt(t[2])), rule);
    return Ok();
  }
  if (cmd == "faults") {
    Lines out;
    for (const auto& d : faults_.Describe()) out.push_back("= " + d);
    out.push_back("ok");
    return out;
  }
  if (cmd == "device") {
    Need(t, 3);
    const bool enabled = ToBool(t[2]);
    robot_.WithState([&](RobotState& s) {
      auto it = std::find_if(s.devices.begin(), s.devices.end(),
                             [&](const auto& d) { return d.first == t[1]; });
      if (it == s.devices.end()) {
        s.devices.emplace_back(t[1], enabled);
      } else {
        it->second = enabled;
      }
    });
    return Ok();
  }
  if (cmd == "tool") {
    Need(t, 19);
    if (t[1] == "Flange") throw std::invalid_argument("Flange cannot be changed");
    ToolRecord tool;
    tool.name = t[1];
    tool.mass = static_cast<float>(ToDouble(t[2]));
    for (std::size_t i = 0; i < 3; ++i) tool.com[i] = static_cast<float>(ToDouble(t[3 + i]));
    for (std::size_t i = 0; i < 6; ++i) tool.inertia[i] = static_cast<float>(ToDouble(t[6 + i]));
    for (std::size_t i = 0; i < 7; ++i) tool.tcp[i] = static_cast<float>(ToDouble(t[12 + i]));
    robot_.WithState([&](RobotState& s) {
      auto it = std::find_if(s.tools.begin(), s.tools.end(),
                             [&](const ToolRecord& r) { return r.name == tool.name; });
      if (it == s.tools.end()) {
        s.tools.push_back(tool);
      } else {
        *it = tool;
      }
      s.current_tool = tool.name;
    });
    return Ok();
  }
  if (cmd == "urdf") return ServeUrdf(robot_, t, line);
  if (cmd == "plans") {
    robot_.WithState([&](RobotState& s) { s.plans.assign(t.begin() + 1, t.end()); });
    return Ok();
  }
  if (cmd == "var" || cmd == "rawvar") {
    Need(t, 2);
    std::string value = Rest(line, 2);
    if (cmd == "var" && !NormaliseValueText(Rest(line, 2), value)) {
      throw std::invalid_argument("bad value text");
    }
    robot_.WithState([&](RobotState& s) {
      auto it = std::find_if(s.global_vars.begin(), s.global_vars.end(),
                             [&](const auto& v) { return v.first == t[1]; });
      if (it == s.global_vars.end()) {
        s.global_vars.emplace_back(t[1], value);
      } else {
        it->second = value;
      }
    });
    return Ok();
  }
  if (cmd == "ptstates") {
    Need(t, 2);
    if (t[1] != "auto" && t[1] != "none") throw std::invalid_argument("ptstates takes auto|none");
    robot_.WithState([&](RobotState& s) {
      s.pt_states_scripted = t[1] == "none";
      s.pt_states_script.clear();
    });
    return Ok();
  }
  if (cmd == "ptstate") {
    const std::string text = Rest(line, 1);
    robot_.WithState([&](RobotState& s) {
      s.pt_states_scripted = true;
      s.pt_states_script.push_back(text);
    });
    return Ok();
  }
  if (cmd == "planinfo") {
    Need(t, 2);
    if (t[1] == "clear") {
      robot_.WithState([&](RobotState& s) { s.plan_info_script.clear(); });
      return Ok();
    }
    const long long index = ToInt(t[1]);
    if (index < 0 || index > 7) throw std::invalid_argument("plan information has texts 0 to 7");
    const std::string text = Rest(line, 2);
    robot_.WithState([&](RobotState& s) { s.plan_info_script[static_cast<int>(index)] = text; });
    return Ok();
  }
  if (cmd == "files") {
    Lines out;
    robot_.WithState([&](RobotState& s) {
      for (const auto& [name, content] : s.files) {
        out.push_back("= " + name + " " + std::to_string(content.size()));
      }
    });
    out.push_back("ok");
    return out;
  }
  if (cmd == "file") {
    Need(t, 2);
    std::string content;
    const bool found = robot_.WithState([&](RobotState& s) {
      auto it = s.files.find(t[1]);
      if (it == s.files.end()) return false;
      content = it->second;
      return true;
    });
    if (!found) throw std::invalid_argument("no such file");
    // Hex keeps any byte on one line.
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : content) {
      hex.push_back(kHex[c >> 4]);
      hex.push_back(kHex[c & 15]);
    }
    return {"= " + hex, "ok " + std::to_string(content.size())};
  }
  if (cmd == "journal") {
    const std::string filter = t.size() > 1 ? t[1] : "all";
    if (filter == "clear") {
      journal_.Clear();
      return Ok();
    }
    Lines out;
    for (const auto& e : journal_.Entries(filter)) {
      out.push_back("= " + std::to_string(e.seq) + " " + e.kind + " " + e.text);
    }
    out.push_back("ok " + std::to_string(out.size()));
    return out;
  }
  if (cmd == "count") {
    Need(t, 2);
    return Ok(std::to_string(journal_.Count(t[1])));
  }
  if (cmd == "wait") {
    Need(t, 3);
    const auto n = static_cast<std::size_t>(ToInt(t[2]));
    const auto timeout = std::chrono::milliseconds(t.size() > 3 ? ToInt(t[3]) : 5000);
    const std::size_t seen = journal_.WaitFor(t[1], n, timeout);
    if (seen < n) return {"err timeout " + std::to_string(seen)};
    return Ok(std::to_string(seen));
  }
  throw std::invalid_argument("unknown command: " + cmd + " (help lists them)");
}

}  // namespace norvax::sim
