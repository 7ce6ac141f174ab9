#include "norvax/urdf_kdl/urdf_to_kdl.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include <console_bridge/console.h>
#include <tinyxml2.h>
#include <urdf_parser/urdf_parser.h>
#include <kdl/frames.hpp>
#include <kdl/joint.hpp>
#include <kdl/rigidbodyinertia.hpp>
#include <kdl/rotationalinertia.hpp>
#include <kdl/segment.hpp>

namespace norvax::urdf_kdl {
namespace {

// Names and parser messages come from the URDF: one of them must not fill an error text.
constexpr std::size_t kMaxNameInText = 128;
constexpr std::size_t kMaxMessageBytes = 512;

std::string Clipped(const std::string& text, std::size_t max) {
  return text.size() <= max ? text : text.substr(0, max) + "...";
}

std::string Quoted(const std::string& name) {
  return "[" + Clipped(name, kMaxNameInText) + "]";
}

KDL::Vector ToKdl(const urdf::Vector3& v) {
  return KDL::Vector(v.x, v.y, v.z);
}

KDL::Frame ToKdl(const urdf::Pose& p) {
  return KDL::Frame(
      KDL::Rotation::Quaternion(p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w),
      ToKdl(p.position));
}

bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// The joint lives in the parent link's frame: its origin is the joint frame's
// position and its axis is rotated into the parent frame. A zero axis gives a joint that moves
// nothing and still counts as a degree of freedom (any axis, scale zero): KDL would divide it
// by its zero norm.
bool ToKdlJoint(const urdf::Joint& joint, KDL::Joint& out, std::string* error,
                std::size_t* floating_joints) {
  const KDL::Frame parent_to_joint = ToKdl(joint.parent_to_joint_origin_transform);
  const bool still = joint.axis.x == 0.0 && joint.axis.y == 0.0 && joint.axis.z == 0.0;
  const KDL::Vector axis = parent_to_joint.M * (still ? KDL::Vector(0, 0, 1) : ToKdl(joint.axis));
  const double scale = still ? 0.0 : 1.0;
  switch (joint.type) {
    case urdf::Joint::FIXED:
      out = KDL::Joint(joint.name, KDL::Joint::Fixed);
      return true;
    case urdf::Joint::REVOLUTE:
    case urdf::Joint::CONTINUOUS:
      out = KDL::Joint(joint.name, parent_to_joint.p, axis, KDL::Joint::RotAxis, scale);
      return true;
    case urdf::Joint::PRISMATIC:
      out = KDL::Joint(joint.name, parent_to_joint.p, axis, KDL::Joint::TransAxis, scale);
      return true;
    case urdf::Joint::FLOATING:
      if (floating_joints == nullptr) break;
      ++*floating_joints;
      out = KDL::Joint(joint.name, KDL::Joint::Fixed);
      return true;
    default:
      break;
  }
  return Fail(error, "joint " + Quoted(joint.name) + " has a type that KDL cannot represent");
}

// URDF gives the inertia about the centre of mass in the inertial frame; KDL wants
// it about the link origin, in the link frame.
KDL::RigidBodyInertia ToKdlInertia(const urdf::Link& link) {
  if (!link.inertial) return KDL::RigidBodyInertia::Zero();
  const urdf::Inertial& in = *link.inertial;
  const KDL::Frame com = ToKdl(in.origin);
  const KDL::RotationalInertia about_com_local(in.ixx, in.iyy, in.izz, in.ixy, in.ixz, in.iyz);
  // Rotate the tensor into the link frame (a zero-mass body carries it unchanged).
  const KDL::RigidBodyInertia rotated =
      com.M * KDL::RigidBodyInertia(0.0, KDL::Vector::Zero(), about_com_local);
  return KDL::RigidBodyInertia(in.mass, com.p, rotated.getRotationalInertia());
}

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Every character either parser may take as the start of an element name, and more.
bool MayStartName(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalpha(u) != 0 || c == '_' || c == ':' || u >= 0x7f;
}

bool StartsWith(const std::string& text, std::size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// Routes the parser's messages of a thread that is parsing into that parse's list; the
// messages of other threads go where they went before.
class MessageRouter : public console_bridge::OutputHandler {
 public:
  void log(const std::string& text, console_bridge::LogLevel level, const char* filename,
           int line) override {
    if (capture_ != nullptr) {
      capture_->push_back({ToLevel(level), Clipped(text, kMaxMessageBytes)});
      return;
    }
    if (OutputHandler* previous = previous_.load()) previous->log(text, level, filename, line);
  }

  // Captures this thread's messages while it lives.
  class Capture {
   public:
    explicit Capture(std::vector<ParserMessage>& messages) {
      Instance().Install();
      capture_ = &messages;
    }
    ~Capture() { capture_ = nullptr; }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
  };

 private:
  static MessageRouter& Instance() {
    static MessageRouter router;
    return router;
  }

  // Again before every parse, in case another component installed its own handler since.
  void Install() {
    std::lock_guard<std::mutex> lock(install_mutex_);
    OutputHandler* current = console_bridge::getOutputHandler();
    if (current == this) return;
    previous_.store(current);
    console_bridge::useOutputHandler(this);
  }

  static ParserMessage::Level ToLevel(console_bridge::LogLevel level) {
    switch (level) {
      case console_bridge::CONSOLE_BRIDGE_LOG_DEBUG:
        return ParserMessage::Level::kDebug;
      case console_bridge::CONSOLE_BRIDGE_LOG_INFO:
        return ParserMessage::Level::kInfo;
      case console_bridge::CONSOLE_BRIDGE_LOG_WARN:
        return ParserMessage::Level::kWarning;
      default:
        return ParserMessage::Level::kError;
    }
  }

  static thread_local std::vector<ParserMessage>* capture_;
  std::atomic<OutputHandler*> previous_{nullptr};
  std::mutex install_mutex_;
};

thread_local std::vector<ParserMessage>* MessageRouter::capture_ = nullptr;

// The links own their children: released from the root, a chain would be destroyed one
// nested call per link. Dropping those references first leaves the links to the model's map.
class ModelTeardown {
 public:
  explicit ModelTeardown(urdf::ModelInterfaceSharedPtr& model) : model_(model) {}
  ~ModelTeardown() {
    if (!model_) return;
    for (auto& [name, link] : model_->links_) {
      if (link) link->child_links.clear();
    }
  }
  ModelTeardown(const ModelTeardown&) = delete;
  ModelTeardown& operator=(const ModelTeardown&) = delete;

 private:
  urdf::ModelInterfaceSharedPtr& model_;
};

// The joints as the model's reference reads them, where urdfdom reads them otherwise: a moving
// joint without an axis turns about z (urdfdom: x); a planar joint, or one of a type the reference
// does not know (urdfdom refuses the whole text), is fixed.
void ReadJointsAsTheModel(tinyxml2::XMLDocument& doc) {
  tinyxml2::XMLElement* robot = doc.FirstChildElement("robot");
  if (robot == nullptr) return;
  for (auto* joint = robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* type = joint->Attribute("type");
    if (type == nullptr) continue;
    const std::string kind = type;
    if (kind == "revolute" || kind == "continuous" || kind == "prismatic") {
      if (joint->FirstChildElement("axis") == nullptr) {
        tinyxml2::XMLElement* axis = doc.NewElement("axis");
        axis->SetAttribute("xyz", "0 0 1");
        joint->InsertEndChild(axis);
      }
    } else if (kind != "fixed" && kind != "floating") {
      joint->SetAttribute("type", "fixed");
    }
  }
}

// `text` with its joints read as the model reads them, printed back for urdfdom.
bool JointsAsTheModelReadsThem(const std::string& text, std::string& out, std::string* error) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
    return Fail(error, "URDF text cannot be parsed: " + Clipped(doc.ErrorStr(), kMaxMessageBytes));
  }
  ReadJointsAsTheModel(doc);
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  out.assign(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
  return true;
}

}  // namespace

bool CheckUrdfBounds(const std::string& text, const UrdfBounds& bounds, std::string* error) {
  if (text.size() > bounds.max_bytes) {
    return Fail(error, "URDF text is larger than " + std::to_string(bounds.max_bytes) + " bytes");
  }
  const std::size_t n = text.size();
  std::size_t depth = 0;
  std::size_t elements = 0;
  std::size_t links = 0;
  std::size_t i = 0;
  // Each construct ends where the parsers end it, or earlier: ending one early only means more
  // text is scanned for elements.
  while ((i = text.find('<', i)) != std::string::npos) {
    std::size_t end = std::string::npos;
    if (StartsWith(text, i, "<!--")) {
      end = text.find("-->", i + 4);
      if (end != std::string::npos) end += 2;
    } else if (StartsWith(text, i, "<![CDATA[")) {
      end = text.find("]]>", i + 9);
      if (end != std::string::npos) end += 2;
    } else if (i + 1 < n && MayStartName(text[i + 1])) {
      std::size_t j = i + 1;
      while (j < n && !IsXmlSpace(text[j]) && text[j] != '/' && text[j] != '>') ++j;
      const bool is_link = j - i - 1 == 4 && text.compare(i + 1, 4, "link") == 0;
      char quote = 0;
      for (; j < n; ++j) {
        if (quote != 0) {
          if (text[j] == quote) quote = 0;
        } else if (text[j] == '"' || text[j] == '\'') {
          quote = text[j];
        } else if (text[j] == '>') {
          break;
        }
      }
      if (++elements > bounds.max_elements) {
        return Fail(error,
                    "URDF has more than " + std::to_string(bounds.max_elements) + " elements");
      }
      if (depth + 1 > bounds.max_depth) {
        return Fail(error, "URDF elements are nested deeper than " +
                               std::to_string(bounds.max_depth) + " levels");
      }
      if (is_link && depth == 1 && ++links > bounds.max_links) {
        return Fail(error, "URDF has more than " + std::to_string(bounds.max_links) + " links");
      }
      if (j >= n) break;
      if (text[j - 1] != '/') ++depth;
      end = j;
    } else {
      // End tags, declarations, document types and anything unknown: up to the first '>'.
      if (i + 1 < n && text[i + 1] == '/' && depth > 0) --depth;
      end = text.find('>', i + 1);
    }
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return true;
}

bool UrdfModelToKdlTree(const urdf::ModelInterface& model, KDL::Tree& tree, std::string* error,
                        std::size_t* floating_joints) {
  const urdf::LinkConstSharedPtr root = model.getRoot();
  if (!root) return Fail(error, "URDF model has no root link");
  tree = KDL::Tree(root->name);
  if (floating_joints != nullptr) *floating_joints = 0;
  // Depth first with a stack of its own: a chain of links is as deep as it is long.
  std::vector<const urdf::Link*> pending{root.get()};
  while (!pending.empty()) {
    const urdf::Link& parent = *pending.back();
    pending.pop_back();
    for (const auto& child : parent.child_links) {
      if (!child || !child->parent_joint) continue;
      KDL::Joint joint;
      if (!ToKdlJoint(*child->parent_joint, joint, error, floating_joints)) return false;
      const KDL::Frame tip = ToKdl(child->parent_joint->parent_to_joint_origin_transform);
      // Fails for a name already in the tree, so a link is never visited twice.
      if (!tree.addSegment(KDL::Segment(child->name, joint, tip, ToKdlInertia(*child)),
                           parent.name)) {
        return Fail(error,
                    "cannot attach link " + Quoted(child->name) + " to " + Quoted(parent.name));
      }
    }
    for (auto it = parent.child_links.rbegin(); it != parent.child_links.rend(); ++it) {
      if (*it && (*it)->parent_joint) pending.push_back(it->get());
    }
  }
  return true;
}

bool UrdfTextToKdlTree(const std::string& urdf_text, KDL::Tree& tree, std::string* error,
                       std::vector<ParserMessage>* messages, const UrdfBounds& bounds,
                       std::size_t* floating_joints) {
  if (!CheckUrdfBounds(urdf_text, bounds, error)) return false;
  std::string joints_read;
  if (!JointsAsTheModelReadsThem(urdf_text, joints_read, error)) return false;
  std::vector<ParserMessage> own_messages;
  std::vector<ParserMessage>& parser_messages = messages != nullptr ? *messages : own_messages;
  const std::size_t first = parser_messages.size();
  urdf::ModelInterfaceSharedPtr model;
  const ModelTeardown teardown(model);
  try {
    const MessageRouter::Capture capture(parser_messages);
    model = urdf::parseURDF(joints_read);
  } catch (const std::exception& e) {
    return Fail(error, std::string("URDF text cannot be parsed: ") + e.what());
  }
  // The parser logs an error and goes on without what it could not read: that model is wrong.
  for (std::size_t i = first; i < parser_messages.size(); ++i) {
    if (parser_messages[i].level == ParserMessage::Level::kError) {
      return Fail(error, "URDF text cannot be parsed: " + parser_messages[i].text);
    }
  }
  if (!model) return Fail(error, "URDF text cannot be parsed");
  return UrdfModelToKdlTree(*model, tree, error, floating_joints);
}

}  // namespace norvax::urdf_kdl
