#include "norvax/urdf_kdl/urdf_to_kdl.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include <console_bridge/console.h>
#include <expat.h>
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

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The joint lives in the parent link's frame: its origin is the joint frame's
// position and its axis is rotated into the parent frame. A zero axis gives a joint that moves
// nothing and still counts as a degree of freedom (any axis, scale zero): KDL would divide it
// by its zero norm. A floating joint is spherical when it was a ball joint (`balls`) or its
// name ends in "_spherical".
bool ToKdlJoint(const urdf::Joint& joint, KDL::Joint& out, std::string* error,
                MultiDofJoints* multi_dof_joints, const std::set<std::string>& balls) {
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
      if (multi_dof_joints == nullptr) break;
      if (balls.count(joint.name) != 0 || EndsWith(joint.name, "_spherical")) {
        ++multi_dof_joints->spherical;
      } else {
        ++multi_dof_joints->floating;
      }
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

// C0 control characters other than tab, line feed and carriage return have no place in XML;
// the URDF parser takes them in values. They are read as '~', which may stand in values, text
// and comments but in no name or markup, so a tag that holds one elsewhere is refused; each
// keeps its place, so the tags copied from the text are the ones read.
bool IsOtherControl(char c) {
  return (c >= '\x01' && c <= '\x08') || c == '\x0b' || c == '\x0c' || (c >= '\x0e' && c <= '\x1f');
}

// Reads a text with expat, which keeps the open elements in a list of its own rather than on
// the stack, finds duplicate attributes by hashing and stops where a handler asks it to. Prints
// what it reads as it goes: each start tag copied from the text (expat has read it as one tag
// whose attributes were counted, and a well-formed tag holds no '<'), end tags by name.
// Character data is left out: the URDF parser reads elements and attributes only.
class BoundedReader {
 public:
  BoundedReader(const UrdfBounds& bounds, std::string& printed)
      : bounds_(bounds),
        printed_(printed),
        // UTF-8 whatever the text declares: expat's places are then the text's bytes.
        parser_(XML_ParserCreate("UTF-8"), XML_ParserFree) {}

  UrdfReading Read(const std::string& text, std::string* error) {
    if (!parser_) throw std::bad_alloc();
    text_ = &text;
    std::string read_as;
    const std::string* input = &text;
    if (std::any_of(text.begin(), text.end(), IsOtherControl)) {
      read_as = text;
      std::replace_if(read_as.begin(), read_as.end(), IsOtherControl, '~');
      input = &read_as;
    }
    XML_Parser p = parser_.get();
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, OnStart, OnEnd);
    // An entity adds to the document what its text does not show, nested as deep as it likes.
    XML_SetEntityDeclHandler(p, OnEntityDecl);
    // With an external subset, expat drops references to entities nobody declared.
    XML_SetNotStandaloneHandler(p, [](void*) { return static_cast<int>(XML_STATUS_ERROR); });
    printed_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // In one piece, or as few as the length type allows: expat re-reads a token cut by a piece.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    std::size_t at = 0;
    do {
      const std::size_t length = std::min(kPiece, input->size() - at);
      const bool last = at + length == input->size();
      if (XML_Parse(p, input->data() + at, static_cast<int>(length), last) != XML_STATUS_OK) {
        printed_.clear();
        if (!refusal_.empty()) {
          Fail(error, refusal_);
          return UrdfReading::kBeyondBounds;
        }
        Fail(error,
             "URDF text cannot be parsed: " + std::string(XML_ErrorString(XML_GetErrorCode(p))) +
                 " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
                 std::to_string(XML_GetCurrentColumnNumber(p) + 1));
        return UrdfReading::kNotWellFormed;
      }
      at += length;
    } while (at < input->size());
    return UrdfReading::kWithinBounds;
  }

 private:
  static BoundedReader& Self(void* data) { return *static_cast<BoundedReader*>(data); }

  void Refuse(std::string reason) {
    if (refusal_.empty()) refusal_ = std::move(reason);
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    BoundedReader& self = Self(data);
    const UrdfBounds& bounds = self.bounds_;
    if (++self.elements_ > bounds.max_elements) {
      return self.Refuse("URDF has more than " + std::to_string(bounds.max_elements) + " elements");
    }
    if (++self.depth_ > bounds.max_depth) {
      return self.Refuse("URDF elements are nested deeper than " +
                         std::to_string(bounds.max_depth) + " levels");
    }
    if (self.depth_ == 2 && std::strcmp(name, "link") == 0 && ++self.links_ > bounds.max_links) {
      return self.Refuse("URDF has more than " + std::to_string(bounds.max_links) + " links");
    }
    // Defaults of an attribute-list declaration count too: expat adds them to each element.
    std::size_t count = 0;
    while (attributes[2 * count] != nullptr) ++count;
    if (count > bounds.max_attributes) {
      return self.Refuse("URDF has an element with more than " +
                         std::to_string(bounds.max_attributes) + " attributes");
    }
    XML_Parser p = self.parser_.get();
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(p));
    const auto length = static_cast<std::size_t>(XML_GetCurrentByteCount(p));
    // Never without both: entities, whose elements have no place in the text, are refused.
    if (length < 2 || at + length > self.text_->size()) {
      return self.Refuse("URDF text cannot be parsed: a tag has no place in the text");
    }
    self.printed_.append(*self.text_, at, length);
    // "<name .../>": expat reports its end at once, and it needs no end tag.
    self.empty_ = (*self.text_)[at + length - 2] == '/';
  }

  static void XMLCALL OnEnd(void* data, const XML_Char* name) {
    BoundedReader& self = Self(data);
    --self.depth_;
    if (self.empty_) {
      self.empty_ = false;
      return;
    }
    self.printed_ += "</";
    self.printed_ += name;
    self.printed_ += '>';
  }

  static void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    Self(data).Refuse("URDF text declares an entity");
  }

  const UrdfBounds& bounds_;
  std::string& printed_;
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser_;
  const std::string* text_ = nullptr;
  std::string refusal_;
  std::size_t elements_ = 0;
  std::size_t depth_ = 0;
  std::size_t links_ = 0;
  bool empty_ = false;
};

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

// Sets each of `names` that `element` lacks to "0".
void DefaultToZero(tinyxml2::XMLElement* element, std::initializer_list<const char*> names) {
  if (element == nullptr) return;
  for (const char* name : names) {
    if (element->Attribute(name) == nullptr) element->SetAttribute(name, "0");
  }
}

// The text as the model's reference reads it, where urdfdom reads it otherwise (urdfdom refuses
// the whole text, or drops the inertial): a moving joint without an axis turns about z (urdfdom:
// x); limits are not used, so a revolute or prismatic joint needs none and a limit needs no
// effort or velocity; a planar joint, or one of a type the reference does not know, is fixed; a
// ball joint is spherical: it becomes floating, its name kept in `balls`; an inertia's missing
// products are 0.
void ReadAsTheModel(tinyxml2::XMLDocument& doc, std::set<std::string>& balls) {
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
      if (kind != "continuous" && joint->FirstChildElement("limit") == nullptr) {
        joint->InsertEndChild(doc.NewElement("limit"));
      }
    } else if (kind == "ball") {
      joint->SetAttribute("type", "floating");
      if (const char* name = joint->Attribute("name")) balls.insert(name);
    } else if (kind != "fixed" && kind != "floating") {
      joint->SetAttribute("type", "fixed");
    }
    DefaultToZero(joint->FirstChildElement("limit"), {"effort", "velocity"});
  }
  for (auto* link = robot->FirstChildElement("link"); link != nullptr;
       link = link->NextSiblingElement("link")) {
    if (tinyxml2::XMLElement* inertial = link->FirstChildElement("inertial")) {
      DefaultToZero(inertial->FirstChildElement("inertia"), {"ixy", "ixz", "iyz"});
    }
  }
}

// `text` read as the model reads it, printed back for urdfdom.
bool AsTheModelReadsIt(const std::string& text, std::string& out, std::set<std::string>& balls,
                       std::string* error) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
    return Fail(error, "URDF text cannot be parsed: " + Clipped(doc.ErrorStr(), kMaxMessageBytes));
  }
  ReadAsTheModel(doc, balls);
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  out.assign(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
  return true;
}

bool ToKdlTree(const urdf::ModelInterface& model, KDL::Tree& tree, std::string* error,
               MultiDofJoints* multi_dof_joints, const std::set<std::string>& balls) {
  const urdf::LinkConstSharedPtr root = model.getRoot();
  if (!root) return Fail(error, "URDF model has no root link");
  tree = KDL::Tree(root->name);
  if (multi_dof_joints != nullptr) *multi_dof_joints = {};
  // Depth first with a stack of its own: a chain of links is as deep as it is long.
  std::vector<const urdf::Link*> pending{root.get()};
  while (!pending.empty()) {
    const urdf::Link& parent = *pending.back();
    pending.pop_back();
    for (const auto& child : parent.child_links) {
      if (!child || !child->parent_joint) continue;
      KDL::Joint joint;
      if (!ToKdlJoint(*child->parent_joint, joint, error, multi_dof_joints, balls)) return false;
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

}  // namespace

UrdfReading ReadUrdfWithinBounds(const std::string& text, std::string& printed,
                                 const UrdfBounds& bounds, std::string* error) {
  printed.clear();
  if (text.size() > bounds.max_bytes) {
    Fail(error, "URDF text is larger than " + std::to_string(bounds.max_bytes) + " bytes");
    return UrdfReading::kBeyondBounds;
  }
  return BoundedReader(bounds, printed).Read(text, error);
}

bool UrdfModelToKdlTree(const urdf::ModelInterface& model, KDL::Tree& tree, std::string* error,
                        MultiDofJoints* multi_dof_joints) {
  return ToKdlTree(model, tree, error, multi_dof_joints, {});
}

bool UrdfTextToKdlTree(const std::string& urdf_text, KDL::Tree& tree, std::string* error,
                       std::vector<ParserMessage>* messages, const UrdfBounds& bounds,
                       MultiDofJoints* multi_dof_joints) {
  // The text printed from the bounded reading is all the parsers below ever see.
  std::string printed;
  if (ReadUrdfWithinBounds(urdf_text, printed, bounds, error) != UrdfReading::kWithinBounds) {
    return false;
  }
  std::string read_as_the_model;
  std::set<std::string> balls;
  if (!AsTheModelReadsIt(printed, read_as_the_model, balls, error)) return false;
  std::vector<ParserMessage> own_messages;
  std::vector<ParserMessage>& parser_messages = messages != nullptr ? *messages : own_messages;
  const std::size_t first = parser_messages.size();
  urdf::ModelInterfaceSharedPtr model;
  const ModelTeardown teardown(model);
  try {
    const MessageRouter::Capture capture(parser_messages);
    model = urdf::parseURDF(read_as_the_model);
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
  return ToKdlTree(*model, tree, error, multi_dof_joints, balls);
}

}  // namespace norvax::urdf_kdl
