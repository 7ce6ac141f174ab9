/*
 * Parses and runs the text commands of the control interface. Execute splits a line into words and
 * finds its row in kCommands, trying a two-word name before a one-word one. It then checks the
 * word count, parses the numeric words a row asks for, and calls the row's handler with a Target
 * that refers to the robot, journal, fault table and stream flags. A handler either returns "= "
 * data lines followed by one "ok" line, or throws; Execute turns any std::exception into a single
 * "err <reason>" line. Help prints the same table, so a row's name and usage are both its lookup
 * key and its documentation.
 */
#include "control.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace norvax::sim {
namespace {

using Lines = std::vector<std::string>;

// The status line that ends a successful reply: "ok" alone for an empty value, otherwise "ok 12",
// for example.
Lines Ok(const std::string& value = "") {
  return {value.empty() ? "ok" : "ok " + value};
}

// Splits on any run of whitespace, so leading, trailing and doubled spaces produce no empty words.
std::vector<std::string> Tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

// The whole word must parse: "12" gives 12, while "12x" or "" throws. Values outside long long are
// not checked here, and callers narrow the result with static_cast.
long long ToInt(const std::string& s) {
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0') throw std::invalid_argument("not an integer: " + s);
  return v;
}

// strtod rules apply, so "1e-3", "-0.5" and "inf" are accepted; trailing characters or an empty
// word throw.
double ToDouble(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0') throw std::invalid_argument("not a number: " + s);
  return v;
}

// Only these six exact, lower-case spellings are accepted; "On" or "yes" throws.
bool ToBool(const std::string& s) {
  if (s == "1" || s == "on" || s == "true") return true;
  if (s == "0" || s == "off" || s == "false") return false;
  throw std::invalid_argument("not a flag: " + s);
}

// The bytes that pairs of hex digits stand for: a text of any bytes on one line.
std::string FromHex(const std::string& hex) {
  // Each byte needs two digits, so an odd length is refused before anything is decoded. An empty
  // string gives an empty result.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
  const auto digit = [&hex](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not hex: " + hex);
  };
  // Byte i is built from digits 2i and 2i+1, high digit first: "ff" gives one byte of value 255.
  // Upper- and lower-case digits are both accepted.
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
  }
  return bytes;
}

// Counts all words of the line, including the command's own name.
void Need(const std::vector<std::string>& t, std::size_t n) {
  if (t.size() < n) throw std::invalid_argument("missing arguments");
}

// The text after the first `words` words of the line and the one space after them.
std::string Rest(const std::string& line, int words) {
  // For "var x hello  world" with words 2: the first word starts at 0 and ends at the space at 3,
  // and the second ends at 5. The result is substr(6), "hello  world", with its inner spaces kept.
  // If the line ends at or before the words' end, the result is "".
  std::size_t pos = 0;
  for (int w = 0; w < words; ++w) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string::npos) return "";
    pos = line.find(' ', pos);
    if (pos == std::string::npos) return "";
  }
  return line.substr(pos + 1);
}

// Numbers formatted by FormatNumber and separated by single spaces; an empty range gives "".
template <class T>
std::string Join(const T& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : " ") + FormatNumber(v);
  return out;
}

// What the commands act on.
struct Target {
  // Plain references, built anew by each Execute call from the interface's members.
  SimRobot& robot;
  Journal& journal;
  FaultTable& faults;
  StreamControl& streams;
};

// quit is a reference, so the quit handler can set the caller's flag even though handlers receive
// Args as const.
struct Args {
  const std::vector<std::string>& t;  // the words of the line
  const std::string& line;
  std::vector<double> values;  // a setting's numbers (see Command::numbers_from)
  bool& quit;
};

using Handler = Lines (*)(Target& x, const Args& a);

// One row per command. Find matches name against the line's first one or two words, and Help
// prints name and usage.
struct Command {
  const char* name;  // one word, or two ("set safety", "journal clear")
  const char* usage;
  Handler run;
  // For example, tool needs 19 words: the name at t[0], the tool name, mass, three com values, six
  // inertia values and seven tcp values.
  std::size_t min_words = 1;  // fewer words: "missing arguments"
  // Words from this one on are numbers, parsed into Args::values before the handler runs
  // (-1: none).
  int numbers_from = -1;
};

// Reads everything from one Snapshot copy, so these lines describe a single moment. The journal
// counters at the end are read afterwards and are not part of that copy.
Lines Status(Target& x) {
  const RobotState s = x.robot.Snapshot();
  Lines out;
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
  out.push_back("= gripper " + FormatNumber(s.gripper_width) + " " + FormatNumber(s.gripper_force) +
                " " + FormatNumber(s.gripper_max_width) + " " + std::to_string(s.gripper_moving));
  std::string dout, din;
  // One character per port, port 0 first; 1 means set.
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
  // Work coordinates are listed by name only; devices follow as name:1 or name:0.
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
  // One line per global variable, in the order the map yields them.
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
  out.push_back("= journal_dropped " + std::to_string(x.journal.Dropped()));
  const Journal::StreamCounts stream = x.journal.MotionStream();
  out.push_back("= motion_lost " + std::to_string(stream.lost));
  out.push_back("= motion_reordered " + std::to_string(stream.reordered));
  out.push_back("ok");
  return out;
}

AxisQuantity AxisQuantityNamed(const std::string& name) {
  if (name == "q") return AxisQuantity::kPosition;
  if (name == "dq") return AxisQuantity::kVelocity;
  if (name == "tau") return AxisQuantity::kTorque;
  throw std::invalid_argument("ext takes q, dq or tau");
}

// Returns no value instead of throwing, so set limit can report an unknown limit name and an
// unknown joint with one message.
std::optional<JointLimit> JointLimitNamed(const std::string& name) {
  if (name == "q_min") return JointLimit::kQMin;
  if (name == "q_max") return JointLimit::kQMax;
  if (name == "dq_max") return JointLimit::kDqMax;
  if (name == "tau_max") return JointLimit::kTauMax;
  return std::nullopt;
}

Lines SetTool(Target& x, const Args& a) {
  const auto& t = a.t;
  // The tool named Flange is refused before any number is parsed.
  if (t[1] == "Flange") throw std::invalid_argument("Flange cannot be changed");
  ToolRecord tool;
  tool.name = t[1];
  // Word positions follow from the layout: mass at 2, com at 3..5, inertia at 6..11, tcp at
  // 12..18. Each value is narrowed to float.
  tool.mass = static_cast<float>(ToDouble(t[2]));
  for (std::size_t i = 0; i < 3; ++i) tool.com[i] = static_cast<float>(ToDouble(t[3 + i]));
  for (std::size_t i = 0; i < 6; ++i) tool.inertia[i] = static_cast<float>(ToDouble(t[6 + i]));
  for (std::size_t i = 0; i < 7; ++i) tool.tcp[i] = static_cast<float>(ToDouble(t[12 + i]));
  x.robot.PutTool(tool);
  return Ok();
}

Lines AddFault(Target& x, const Args& a) {
  const auto& t = a.t;
  // Word layout: t[1] is the service, t[2] the id, t[3] the count or "*", t[4] the kind, and t[5]
  // the optional argument. For example, "fault rpc 12 3 delay 200" gives service rpc, id 12, count
  // 3 and argument 200.
  if (t[1] != "rpc" && t[1] != "str") throw std::invalid_argument("service is rpc or str");
  const auto kind = FaultTable::ParseKind(t[4]);
  if (!kind) throw std::invalid_argument("unknown fault kind: " + t[4]);
  // The argument defaults to 0, and a count of "*" becomes -1. Only an explicit 0 is refused
  // below.
  FaultRule rule{*kind, t.size() > 5 ? ToInt(t[5]) : 0,
                 t[3] == "*" ? -1 : static_cast<int>(ToInt(t[3]))};
  if (rule.remaining == 0) throw std::invalid_argument("count must not be 0");
  if ((*kind == FaultKind::kDelay || *kind == FaultKind::kWrongId) && t.size() < 6) {
    throw std::invalid_argument("this fault needs an argument");
  }
  // Device-list kinds are accepted only for service rpc with id 40. Short-circuiting skips parsing
  // the id when the service is str.
  if (IsDeviceListFault(*kind) && (t[1] != "rpc" || ToInt(t[2]) != 40)) {
    throw std::invalid_argument(t[4] + " is a fault of the device list only (rpc 40)");
  }
  x.faults.Add(t[1], static_cast<int>(ToInt(t[2])), rule);
  return Ok();
}

Lines SetVariable(Target& x, const Args& a, bool raw) {
  // The text after the name. rawvar stores it unchanged; var stores whatever NormaliseValueText
  // writes into value, and refuses the line when that call returns false.
  std::string value = Rest(a.line, 2);
  if (!raw && !NormaliseValueText(Rest(a.line, 2), value)) {
    throw std::invalid_argument("bad value text");
  }
  x.robot.SetGlobalVariable(a.t[1], value);
  return Ok();
}

Lines ShowFile(Target& x, const Args& a) {
  // Works on a copy of the file map returned by Files().
  const std::map<std::string, std::string> files = x.robot.Files();
  const auto it = files.find(a.t[1]);
  if (it == files.end()) throw std::invalid_argument("no such file");
  // Hex keeps any byte on one line.
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : it->second) {
    // The byte is unsigned char, so both indices stay within 0..15. A 3-byte file gives six hex
    // digits and "ok 3".
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  return {"= " + hex, "ok " + std::to_string(it->second.size())};
}

// "urdf <file>": procedure 5 serves the file's text from now on; "urdf own": the model's again.
Lines ServeUrdf(Target& x, const Args& a) {
  // Everything after "urdf", so a path may contain spaces. The word own resets serving and never
  // names a file.
  const std::string path = Rest(a.line, 1);
  if (path == "own") {
    x.robot.ServeUrdf(std::nullopt);
    return Ok();
  }
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  // The file is read in binary mode, and the reply carries its size in bytes.
  if (!file || !(text << file.rdbuf())) throw std::invalid_argument("cannot read " + path);
  std::string urdf = text.str();
  const std::size_t size = urdf.size();
  x.robot.ServeUrdf(std::move(urdf));
  return Ok(std::to_string(size));
}

Lines ShowJournal(Target& x, const Args& a) {
  Lines out;
  // The filter defaults to "all" when none is given.
  for (const auto& e : x.journal.Entries(a.t.size() > 1 ? a.t[1] : "all")) {
    out.push_back("= " + std::to_string(e.seq) + " " + e.kind + " " + e.text);
  }
  // Counted before "ok" is appended, so the value is the number of entries shown.
  out.push_back("ok " + std::to_string(out.size()));
  return out;
}

// Declared ahead because kCommands names Help, and Help walks kCommands.
Lines Help(Target&, const Args&);

// A setting, "set <name> <value...>": its words from `numbers_from` on are numbers.
Command Setting(const char* name, const char* usage, Handler run, int numbers_from = 2) {
  return {name, usage, run, 3, numbers_from};
}

// Every command, in the order help lists them. A new command is one more row.
const Command kCommands[] = {
    {"status", "", [](Target& x, const Args&) { return Status(x); }},
    // Any other setting: its numbers are checked before it is refused.
    Setting("set", "<setting> <value...>",
            [](Target&, const Args& a) -> Lines {
              // Reached only when no two-word row matches, for example "set foo 1".
              throw std::invalid_argument("unknown setting: " + a.t[1] + " (help lists them)");
            }),
    Setting("set safety", "<int>",
            [](Target& x, const Args& a) {
              // The parsed value is narrowed by static_cast to the setter's integer width, with no
              // range check here.
              x.robot.SetSafetyState(static_cast<int16_t>(ToInt(a.t[2])));
              return Ok();
            }),
    Setting("set system", "<int>",
            [](Target& x, const Args& a) {
              x.robot.SetSystemState(static_cast<uint16_t>(ToInt(a.t[2])));
              return Ok();
            }),
    Setting("set mode", "<0..65535>",
            [](Target& x, const Args& a) {
              x.robot.ForceControlMode(static_cast<uint16_t>(ToInt(a.t[2])));
              return Ok();
            }),
    Setting("set dof", "<int>",
            [](Target& x, const Args& a) {
              x.robot.SetReportedDof(static_cast<int32_t>(ToInt(a.t[2])));
              return Ok();
            }),
    Setting("set estop_released", "0|1",
            [](Target& x, const Args& a) {
              x.robot.SetEstopReleased(ToBool(a.t[2]));
              return Ok();
            }),
    Setting("set enabling", "0|1",
            [](Target& x, const Args& a) {
              x.robot.SetEnablingButton(ToBool(a.t[2]));
              return Ok();
            }),
    Setting("set program_running", "0|1",
            [](Target& x, const Args& a) {
              x.robot.ForceProgramRunning(ToBool(a.t[2]));
              return Ok();
            }),
    Setting("set gripper", "<width> <force> <max_width> <moving>",
            [](Target& x, const Args& a) {
              // Needs four values, giving six words in total. The fourth value counts as moving
              // when it is non-zero.
              Need(a.t, 6);
              const auto& v = a.values;
              x.robot.SetGripper(v[0], v[1], v[2], v[3] != 0.0);
              return Ok();
            }),
    Setting("set di", "<port> 0|1",
            [](Target& x, const Args& a) {
              // The port is checked here against 0..17 before the robot is called.
              Need(a.t, 4);
              const long long port = ToInt(a.t[2]);
              if (port < 0 || port > 17) throw std::invalid_argument("port outside 0..17");
              x.robot.SetDigitalInput(static_cast<int>(port), ToBool(a.t[3]));
              return Ok();
            }),
    Setting("set loopback", "0|1",
            [](Target& x, const Args& a) {
              x.robot.SetLoopback(ToBool(a.t[2]));
              return Ok();
            }),
    Setting(
        "set ext", "q|dq|tau [values...]",
        [](Target& x, const Args& a) {
          // numbers_from is 3 here, so t[2] holds the quantity name and every later word is a
          // value. No values at all gives an empty vector.
          x.robot.SetExternalAxes(AxisQuantityNamed(a.t[2]),
                                  std::vector<float>(a.values.begin(), a.values.end()));
          return Ok();
        },
        3),
    Setting("set joints", "<q...>",
            [](Target& x, const Args& a) {
              // SetJoints returns false when the value count does not match what it expects.
              if (!x.robot.SetJoints(a.values)) {
                throw std::invalid_argument("wrong number of joints");
              }
              return Ok();
            }),
    Setting("set moving", "<rad/s>",
            [](Target& x, const Args& a) {
              // Always present, because min_words guarantees t[2], and numbers_from 2 has parsed
              // it.
              x.robot.SetMotorDrift(a.values[0]);
              return Ok();
            }),
    Setting("set wrench", "<6 values>",
            [](Target& x, const Args& a) {
              // Exactly six values are required; fewer or more are both refused.
              if (a.values.size() != 6) throw std::invalid_argument("a wrench has 6 values");
              std::array<double, 6> wrench{};
              std::copy(a.values.begin(), a.values.end(), wrench.begin());
              x.robot.SetWrench(wrench);
              return Ok();
            }),
    {"set version", "[text]",
     [](Target& x, const Args& a) {
       // A plain row, not a Setting, so the text is free-form and never parsed as numbers. "set
       // version" alone sets an empty text.
       x.robot.SetVersion(Rest(a.line, 2));
       return Ok();
     },
     2},
    Setting(
        "set limit", "q_min|q_max|dq_max|tau_max <joint> <value>",
        [](Target& x, const Args& a) {
          // t[2] is the limit name and t[3] the joint, parsed by ToInt. The value at t[4] is the
          // only word in values, because numbers_from is 4.
          Need(a.t, 5);
          const long long joint = ToInt(a.t[3]);
          const std::optional<JointLimit> limit = JointLimitNamed(a.t[2]);
          if (!limit || !x.robot.SetReportedLimit(*limit, joint, a.values[0])) {
            throw std::invalid_argument("unknown limit or joint");
          }
          return Ok();
        },
        4),
    Setting("set watchdog", "0|1",
            [](Target& x, const Args& a) {
              x.robot.SetWatchdog(ToBool(a.t[2]));
              return Ok();
            }),
    Setting("set plan_node_ms", "<ms>",
            [](Target& x, const Args& a) {
              // Whole milliseconds converted to seconds: 250 gives 0.25.
              x.robot.SetPlanNodeDuration(static_cast<double>(ToInt(a.t[2])) / 1000.0);
              return Ok();
            }),
    Setting("set primitive_ms", "<ms>",
            [](Target& x, const Args& a) {
              x.robot.SetPrimitiveDuration(static_cast<double>(ToInt(a.t[2])) / 1000.0);
              return Ok();
            }),
    {"states", "on|off",
     [](Target& x, const Args& a) {
       // The flag stores the opposite of the word: "states on" clears states_paused.
       x.streams.states_paused.store(!ToBool(a.t[1]));
       return Ok();
     },
     2},
    {"float", "on|off",
     [](Target& x, const Args& a) {
       x.streams.float_paused.store(!ToBool(a.t[1]));
       return Ok();
     },
     2},
    {"timeliness", "<n>",
     [](Target& x, const Args& a) {
       // Stores n into timeliness_pending as given, narrowed to int.
       x.streams.timeliness_pending.store(static_cast<int>(ToInt(a.t[1])));
       return Ok();
     },
     2},
    {"log", "<level> <code> <text>",
     [](Target& x, const Args& a) {
       const auto level = static_cast<uint16_t>(ToInt(a.t[1]));
       const auto code = static_cast<uint32_t>(ToInt(a.t[2]));
       // The text is everything after the code and may be empty.
       x.robot.PublishLog(level, code, Rest(a.line, 3));
       return Ok();
     },
     3},
    {"loghex", "<level> <code> <hex>",
     [](Target& x, const Args& a) {
       const auto level = static_cast<uint16_t>(ToInt(a.t[1]));
       const auto code = static_cast<uint32_t>(ToInt(a.t[2]));
       // Lets a log text contain any byte, including spaces and line breaks.
       x.robot.PublishLog(level, code, FromHex(a.t[3]));
       return Ok();
     },
     4},
    {"logfill", "<level> <code> <characters> [count]",
     [](Target& x, const Args& a) {
       const auto level = static_cast<uint16_t>(ToInt(a.t[1]));
       const auto code = static_cast<uint32_t>(ToInt(a.t[2]));
       const long long characters = ToInt(a.t[3]);
       if (characters < 0) throw std::invalid_argument("characters must not be negative");
       const long long count = a.t.size() > 4 ? ToInt(a.t[4]) : 1;
       if (count < 1) throw std::invalid_argument("count must be positive");
       std::string text(static_cast<std::size_t>(characters), ' ');
       // The letters a to z repeat: 30 characters give the alphabet followed by "abcd".
       for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
       // count defaults to 1 and is passed to PublishLog as the last argument.
       x.robot.PublishLog(level, code, text, static_cast<std::size_t>(count));
       return Ok();
     },
     4},
    {"inject", "fault [code] [text]",
     [](Target& x, const Args& a) {
       if (a.t[1] != "fault") throw std::invalid_argument("inject takes: fault");
       // A text can only follow an explicit code. In "inject fault hello", t[2] is parsed as the
       // code and the line is refused. Without a code, Rest finds no text and the default text is
       // used.
       const uint32_t code = a.t.size() > 2 ? static_cast<uint32_t>(ToInt(a.t[2])) : 3101;
       std::string text = Rest(a.line, 3);
       if (text.empty()) text = "Joint fault detected";
       x.robot.InjectFault(code, text);
       return Ok();
     },
     2},
    {"fault", "rpc|str <id> <count|*> <kind> [arg]", AddFault, 5},
    {"fault clear", "",
     [](Target& x, const Args&) {
       // Found before the fault row by the two-word lookup; otherwise it would fail fault's
       // five-word minimum.
       x.faults.Clear();
       return Ok();
     }},
    {"faults", "",
     [](Target& x, const Args&) {
       Lines out;
       for (const auto& d : x.faults.Describe()) out.push_back("= " + d);
       out.push_back("ok");
       return out;
     }},
    {"device", "<name> 0|1",
     [](Target& x, const Args& a) {
       x.robot.SetDevice(a.t[1], ToBool(a.t[2]));
       return Ok();
     },
     3},
    {"tool", "<name> <mass> <com x3> <inertia x6> <tcp x7>", SetTool, 19},
    {"urdf", "<file> | urdf own", ServeUrdf, 2},
    {"plans", "[names...]",
     [](Target& x, const Args& a) {
       // Every word after "plans" is a name; no words give an empty list.
       x.robot.SetPlans(std::vector<std::string>(a.t.begin() + 1, a.t.end()));
       return Ok();
     }},
    {"var", "<name> <value text>",
     [](Target& x, const Args& a) { return SetVariable(x, a, false); }, 2},
    {"rawvar", "<name> <text>", [](Target& x, const Args& a) { return SetVariable(x, a, true); },
     2},
    {"ptstates", "auto|none",
     [](Target& x, const Args& a) {
       if (a.t[1] != "auto" && a.t[1] != "none") {
         throw std::invalid_argument("ptstates takes auto|none");
       }
       // none passes true and auto passes false.
       x.robot.ScriptPrimitiveStates(a.t[1] == "none");
       return Ok();
     },
     2},
    {"ptstate", "<line>",
     [](Target& x, const Args& a) {
       x.robot.AddPrimitiveStateLine(Rest(a.line, 1));
       return Ok();
     }},
    {"planinfo", "<0..7> <text>",
     [](Target& x, const Args& a) {
       // The index must be within 0..7, and ScriptPlanInfo must also accept the text. Both
       // failures give the same message.
       const long long index = ToInt(a.t[1]);
       if (index < 0 || index > 7 ||
           !x.robot.ScriptPlanInfo(static_cast<int>(index), Rest(a.line, 2))) {
         throw std::invalid_argument("plan information has texts 0 to 7");
       }
       return Ok();
     },
     2},
    {"planinfo clear", "",
     [](Target& x, const Args&) {
       x.robot.ClearPlanInfoScript();
       return Ok();
     }},
    {"files", "",
     [](Target& x, const Args&) {
       Lines out;
       for (const auto& [name, content] : x.robot.Files()) {
         out.push_back("= " + name + " " + std::to_string(content.size()));
       }
       out.push_back("ok");
       return out;
     }},
    {"file", "<name>", ShowFile, 2},
    {"journal", "[filter]", ShowJournal},
    {"journal clear", "",
     [](Target& x, const Args&) {
       x.journal.Clear();
       return Ok();
     }},
    {"count", "<filter>",
     [](Target& x, const Args& a) { return Ok(std::to_string(x.journal.Count(a.t[1]))); }, 2},
    {"wait", "<filter> <n> [timeout_ms]",
     [](Target& x, const Args& a) {
       // Blocks in WaitFor until n entries match the filter or the timeout passes. The timeout
       // defaults to 5000 ms. Fewer than n entries is reported as "err timeout <seen>".
       const auto n = static_cast<std::size_t>(ToInt(a.t[2]));
       const auto timeout = std::chrono::milliseconds(a.t.size() > 3 ? ToInt(a.t[3]) : 5000);
       const std::size_t seen = x.journal.WaitFor(a.t[1], n, timeout);
       if (seen < n) return Lines{"err timeout " + std::to_string(seen)};
       return Ok(std::to_string(seen));
     },
     3},
    {"help", "", Help},
    {"quit", "",
     [](Target&, const Args& a) {
       // Sets the caller's flag through the reference in Args; the reply is still "ok".
       a.quit = true;
       return Ok();
     }},
};

// One "= name usage" line per row, in table order, followed by a line naming the filters.
Lines Help(Target&, const Args&) {
  Lines out;
  for (const Command& c : kCommands) {
    out.push_back(std::string("= ") + c.name + (*c.usage != '\0' ? " " : "") + c.usage);
  }
  out.push_back("= filters: all rpc str motion gripper rpc:<id> str:<id> heartbeat (counts only)");
  out.push_back("ok");
  return out;
}

// The row of a command line: its first two words if a row has them, else its first.
const Command* Find(const std::vector<std::string>& t) {
  // Exact comparison against each row's name; the first equal row wins.
  const auto named = [](const std::string& name) -> const Command* {
    for (const Command& c : kCommands) {
      if (name == c.name) return &c;
    }
    return nullptr;
  };
  // Two words are tried first, so "set safety 3" reaches its own row and not the catch-all "set".
  // "journal rpc" has no two-word row and falls back to "journal".
  if (t.size() >= 2) {
    if (const Command* c = named(t[0] + " " + t[1])) return c;
  }
  return named(t[0]);
}

}  // namespace

std::vector<std::string> ControlInterface::Execute(const std::string& line, bool& quit) {
  try {
    const std::vector<std::string> t = Tokens(line);
    // A blank line replies "ok" without running anything.
    if (t.empty()) return Ok();
    const Command* command = Find(t);
    if (command == nullptr) {
      throw std::invalid_argument("unknown command: " + t[0] + " (help lists them)");
    }
    // Steps run in this order: lookup, word count, number parsing, handler. A bad number is
    // therefore reported before the handler can change any state.
    Need(t, command->min_words);
    Args args{t, line, {}, quit};
    if (command->numbers_from >= 0) {
      for (std::size_t i = static_cast<std::size_t>(command->numbers_from); i < t.size(); ++i) {
        args.values.push_back(ToDouble(t[i]));
      }
    }
    Target target{robot_, journal_, faults_, streams_};
    return command->run(target, args);
  } catch (const std::exception& e) {
    // Any std::exception from parsing or from a handler becomes one "err" line, so no exception
    // leaves Execute.
    return {std::string("err ") + e.what()};
  }
}

}  // namespace norvax::sim
