// The local model's remote side: tool and URDF for Model::Reload, URDF synchronisation and
// the reachability query.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <norvax/urdf_kdl/urdf_to_kdl.h>
#include <spdlog/spdlog.h>
#include <tinyxml2.h>
#include <kdl/tree.hpp>

#include "local_files.h"
#include "log_event_sub.h"
#include "operation.h"
#include "procedure_ids.h"
#include "qmo_client.h"
#include "xml_content.h"

namespace norvax::qmo_client {

namespace {

// A name from the robot's URDF as an exception text may hold it.
constexpr std::size_t kMaxNameInText = 128;

std::string PrintableName(const std::string& name) {
  return EscapeControlCharacters(
      name.size() <= kMaxNameInText ? name : name.substr(0, kMaxNameInText) + "...");
}

// First element "robot" of the document; null when it has none.
tinyxml2::XMLElement* RobotElement(tinyxml2::XMLDocument& doc) {
  return doc.FirstChildElement("robot");
}

// First direct child "joint" of `robot` whose name is `name`, skipping joints without a name.
tinyxml2::XMLElement* FindJoint(tinyxml2::XMLElement* robot, const char* name) {
  for (auto* joint = robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* joint_name = joint->Attribute("name");
    if (joint_name != nullptr && std::string(joint_name) == name) return joint;
  }
  return nullptr;
}

// The element after `element` in document order, the first one after null.
tinyxml2::XMLElement* NextElement(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* element) {
  if (element == nullptr) return doc.FirstChildElement();
  if (auto* child = element->FirstChildElement()) return child;
  for (tinyxml2::XMLNode* node = element; node != &doc; node = node->Parent()) {
    if (auto* sibling = node->NextSiblingElement()) return sibling;
  }
  return nullptr;
}

// tinyxml2 drops white space that is all the text of an element, also where xml:space makes it
// content: it goes back as the text of an element that holds nothing else. White space among
// children stays dropped, and the comparison with the printed text refuses it.
void KeepPreservedWhiteSpace(tinyxml2::XMLDocument& doc, const std::vector<XmlPiece>& content) {
  tinyxml2::XMLElement* element = nullptr;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i].kind != XmlPiece::Kind::kStart) continue;
    element = NextElement(doc, element);
    // Read otherwise than expat read it: the comparison refuses it.
    if (element == nullptr || content[i].name != element->Name()) return;
    if (i + 2 < content.size() && content[i + 1].kind == XmlPiece::Kind::kText &&
        content[i + 2].kind == XmlPiece::Kind::kEnd && element->FirstChild() == nullptr) {
      element->InsertEndChild(doc.NewText(content[i + 1].text.c_str()));
    }
  }
}

std::string Printed(const tinyxml2::XMLDocument& doc) {
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

// The "rpy" and "xyz" of the origins of the robot's joints are what the synchronisation
// writes; every other piece of the document stays as it was.
bool SameApartFromJointOrigins(const std::vector<XmlPiece>& before,
                               const std::vector<XmlPiece>& after) {
  if (before.size() != after.size()) return false;
  const auto others = [](std::vector<std::pair<std::string, std::string>> attributes) {
    attributes.erase(
        std::remove_if(attributes.begin(), attributes.end(),
                       [](const auto& a) { return a.first == "rpy" || a.first == "xyz"; }),
        attributes.end());
    return attributes;
  };
  std::size_t depth = 0;
  bool robot = false;  // the document's element is "robot"
  bool joint = false;  // within one of its "joint" elements
  for (std::size_t i = 0; i < before.size(); ++i) {
    const XmlPiece& a = before[i];
    const XmlPiece& b = after[i];
    if (a.kind == XmlPiece::Kind::kStart) {
      ++depth;
      if (depth == 1) robot = a.name == "robot";
      if (depth == 2) joint = robot && a.name == "joint";
      if (depth == 3 && joint && a.name == "origin" && b.kind == a.kind && b.name == a.name) {
        if (others(a.attributes) != others(b.attributes)) return false;
        continue;
      }
    } else if (a.kind == XmlPiece::Kind::kEnd) {
      --depth;
    }
    if (!(a == b)) return false;
  }
  return true;
}

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// What an origin's "xyz" or "rpy" holds: three finite numbers apart by white space, each in any
// length. The whole attribute is bounded far above what three numbers of a real robot need.
bool IsThreeNumbers(const char* text) {
  constexpr std::size_t kMaxAttributeLength = 4096;
  if (std::strlen(text) > kMaxAttributeLength) return false;
  int count = 0;
  for (const char* p = text;;) {
    while (IsXmlSpace(*p)) ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && !IsXmlSpace(*p)) ++p;
    if (++count > 3) return false;
    std::istringstream number(std::string(start, p));
    number.imbue(std::locale::classic());
    double value = 0.0;
    if (!(number >> value) || number.peek() != std::char_traits<char>::eof() ||
        !std::isfinite(value)) {
      return false;
    }
  }
  return count == 3;
}

void LogParserMessage(const Operation& op, const urdf_kdl::ParserMessage& message) {
  const std::string text = op.Text("URDF parser: " + EscapeControlCharacters(message.text));
  switch (message.level) {
    case urdf_kdl::ParserMessage::Level::kDebug:
      spdlog::debug(text);
      break;
    case urdf_kdl::ParserMessage::Level::kInfo:
      spdlog::info(text);
      break;
    case urdf_kdl::ParserMessage::Level::kWarning:
      spdlog::warn(text);
      break;
    case urdf_kdl::ParserMessage::Level::kError:
      spdlog::error(text);
      break;
  }
}

}  // namespace

TczState QMOClient::GetUrdfContent(std::string& urdf) {
  std::vector<std::string> pieces;
  const TczState state = operations_rpc.RequestStringList(ProcedureId::kRobotUrdf, pieces);
  if (state.code > 299999) return state;
  urdf.clear();
  for (const auto& piece : pieces) urdf += piece;
  return _MakeTczState(OK);
}

void QMOClient::Model_Reload_impl(KDL::Tree& result, urdf_kdl::MultiDofJoints& multi_dof_joints,
                                  std::string& tool_name, qmo::ToolParams& tool_params) {
  const Operation model("Model");
  const Operation reload("Model::Reload");
  if (operations_rpc.RequestToolParams("", tool_name, tool_params).code != OK) {
    model.Fail<std::runtime_error>("Failed to sync tool model data from server");
  }
  spdlog::debug(reload.Text("Synced tool model data from server"));
  std::string urdf;
  if (GetUrdfContent(urdf).code != OK) {
    model.Fail<std::runtime_error>("Failed to sync robot model data from server");
  }
  spdlog::debug(reload.Text("Synced robot model data from server"));
  // The text comes from the robot: it is bounded before it is parsed, and what the parser or
  // the conversion says about it is escaped before it reaches a console or an exception.
  std::string error;
  std::vector<urdf_kdl::ParserMessage> messages;
  const bool converted =
      urdf_kdl::UrdfTextToKdlTree(urdf, result, &error, &messages, {}, &multi_dof_joints);
  for (const auto& message : messages) LogParserMessage(reload, message);
  if (!converted) {
    model.Fail<std::runtime_error>("Failed to parse the URDF obtained from server: " +
                                   EscapeControlCharacters(error));
  }
}

void QMOClient::Model_SyncURDF_impl(const std::string& template_urdf_path) {
  const Operation op("Model::SyncURDF");
  tinyxml2::XMLDocument actual;
  tinyxml2::XMLDocument templ;
  // Only a regular file is read (a FIFO would block for ever), and a document without a robot
  // element is no template either. tinyxml2 does not read every XML as XML does (a document
  // type ends at its first '>', and an unknown entity is kept as text), so the template must
  // read back as the same document once tinyxml2 has printed it. Anything else is refused
  // before the robot is asked.
  RegularFile file(template_urdf_path);
  std::string template_text;
  std::vector<XmlPiece> template_content;
  std::vector<XmlPiece> printed_content;
  const std::string template_refusal = [&]() -> std::string {
    std::string why;
    if (!file.is_open() || !file.Read(template_text)) return file.failure();
    if (!ReadXmlContent(template_text, template_content, &why)) return why;
    if (templ.Parse(template_text.c_str(), template_text.size()) != tinyxml2::XML_SUCCESS) {
      return std::string("cannot be written back faithfully: the XML library refuses it (") +
             templ.ErrorName() + ") at line " + std::to_string(templ.ErrorLineNum());
    }
    if (RobotElement(templ) == nullptr) return "has no robot element";
    KeepPreservedWhiteSpace(templ, template_content);
    if (!ReadXmlContent(Printed(templ), printed_content)) {
      return "cannot be written back faithfully: the XML library would print it otherwise";
    }
    const auto differ = std::mismatch(template_content.begin(), template_content.end(),
                                      printed_content.begin(), printed_content.end());
    if (differ.first != template_content.end() || differ.second != printed_content.end()) {
      // The template holds at least its robot element.
      const XmlPiece& changed =
          differ.first != template_content.end() ? *differ.first : template_content.back();
      return "cannot be written back faithfully: the XML library would change it at line " +
             std::to_string(changed.line);
    }
    return {};
  }();
  if (!template_refusal.empty()) {
    spdlog::warn(op.Text("Template URDF at [" + EscapeControlCharacters(template_urdf_path) + "] " +
                         template_refusal));
    std::cerr << "Error loading template URDF" << std::endl;
    op.Fail<std::invalid_argument>("Failed to load template URDF at [" + template_urdf_path + "]");
  }
  std::string urdf;
  if (GetUrdfContent(urdf).code != OK) {
    op.Fail<std::runtime_error>("Failed to obtain the actual URDF from server");
  }
  // Read once within the bounds; tinyxml2 compares each attribute with those before it, so it
  // gets only the text printed from that reading.
  std::string printed;
  std::string refusal;
  const urdf_kdl::UrdfReading reading = urdf_kdl::ReadUrdfWithinBounds(urdf, printed, {}, &refusal);
  if (reading == urdf_kdl::UrdfReading::kBeyondBounds) {
    op.Fail<std::runtime_error>("Failed to parse the actual URDF obtained from server: " + refusal);
  }
  if (reading != urdf_kdl::UrdfReading::kWithinBounds ||
      actual.Parse(printed.c_str(), printed.size()) != tinyxml2::XML_SUCCESS ||
      RobotElement(actual) == nullptr) {
    op.Fail<std::runtime_error>("Failed to parse the actual URDF obtained from server");
  }
  tinyxml2::XMLElement* template_robot = RobotElement(templ);
  for (auto* joint = RobotElement(actual)->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* name = joint->Attribute("name");
    if (name == nullptr) continue;
    tinyxml2::XMLElement* match = FindJoint(template_robot, name);
    if (match == nullptr) continue;
    const tinyxml2::XMLElement* origin = joint->FirstChildElement("origin");
    tinyxml2::XMLElement* template_origin = match->FirstChildElement("origin");
    if (origin == nullptr || template_origin == nullptr) continue;
    const char* rpy = origin->Attribute("rpy");
    const char* xyz = origin->Attribute("xyz");
    if (rpy == nullptr || xyz == nullptr) continue;
    // Copied into the user's file as they are: nothing but numbers may pass.
    if (!IsThreeNumbers(rpy) || !IsThreeNumbers(xyz)) {
      op.Fail<std::runtime_error>("Invalid origin of joint [" + PrintableName(name) +
                                  "] in the actual URDF obtained from server");
    }
    template_origin->SetAttribute("rpy", rpy);
    template_origin->SetAttribute("xyz", xyz);
  }
  // What is written is checked once more: it reads as the template with the origins changed.
  const std::string updated = Printed(templ);
  if (!ReadXmlContent(updated, printed_content) ||
      !SameApartFromJointOrigins(template_content, printed_content) || !file.Save(updated)) {
    const std::string why = file.failure().empty()
                                ? "cannot be saved: the XML library would change more than the "
                                  "joint origins"
                                : file.failure();
    spdlog::warn(
        op.Text("Template URDF at [" + EscapeControlCharacters(template_urdf_path) + "] " + why));
    op.Fail<std::runtime_error>("Failed to save updated URDF to [" + template_urdf_path + "]");
  }
}

void QMOClient::Model_reachable_impl(const std::array<double, 7>& pose,
                                     const std::vector<double>& seed_positions, bool flag,
                                     std::pair<bool, std::vector<double>>& result) {
  const Operation op("Model::reachable");
  RequireDoF(op, "seed_positions", seed_positions.size());
  op.RequireFinite("pose", std::vector<float>(pose.begin(), pose.end()));
  op.RequireFinite("seed_positions",
                   std::vector<float>(seed_positions.begin(), seed_positions.end()));
  op.Answered(operations_rpc.RequestReachability(pose, seed_positions, flag, result));
}

}  // namespace norvax::qmo_client
