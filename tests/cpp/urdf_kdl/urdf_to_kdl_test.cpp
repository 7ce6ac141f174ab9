// The URDF text from a controller is input from another machine: bounded before any parser sees
// it, parsed with the parser's complaints kept off the console, converted without recursion.
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <console_bridge/console.h>
#include <gtest/gtest.h>
#include <norvax/urdf_kdl/urdf_to_kdl.h>
#include <urdf_parser/urdf_parser.h>
#include <kdl/treefksolverpos_recursive.hpp>

#include "support/read_file.h"
#include "support/urdf_edit.h"

namespace norvax::urdf_kdl {
namespace {

using norvax::testing::EditJoint;

std::string Repeated(const std::string& piece, int count) {
  std::string text;
  text.reserve(piece.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// The robot element alone, for texts that put something before it.
std::string RobotElement(const std::string& body) {
  return "<robot name=\"r\">" + body + "</robot>\n";
}

std::string Robot(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n" + RobotElement(body);
}

// `depth` elements, each inside the one before.
std::string Nested(int depth, const std::string& open = "<a>", const std::string& close = "</a>") {
  return Repeated(open, depth) + Repeated(close, depth);
}

// A serial arm: base, then links l1 .. ln on revolute joints.
std::string Chain(int links) {
  std::string body = "<link name=\"base\"/>";
  for (int i = 1; i <= links; ++i) {
    const std::string parent = i == 1 ? "base" : "l" + std::to_string(i - 1);
    body += "<joint name=\"j" + std::to_string(i) + "\" type=\"revolute\"><parent link=\"" +
            parent + "\"/><child link=\"l" + std::to_string(i) +
            "\"/><origin xyz=\"0 0 0.1\" rpy=\"0 0 0\"/><axis xyz=\"0 0 1\"/>"
            "<limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>"
            "<link name=\"l" +
            std::to_string(i) +
            "\"><inertial><origin xyz=\"0 0 0.05\" rpy=\"0 0 0\"/><mass value=\"1\"/>"
            "<inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/>"
            "</inertial></link>";
  }
  return Robot(body);
}

struct BoundsCase {
  std::string name;
  std::string text;
  std::string error;  // empty: within the bounds
};

std::ostream& operator<<(std::ostream& os, const BoundsCase& c) {
  return os << c.name;
}

// `count` attributes a1="1" ... on one element.
std::string Attributes(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += " a" + std::to_string(i) + "=\"1\"";
  return text;
}

// Robot("") padded with white space after the root element to `bytes`.
std::string PaddedTo(std::size_t bytes) {
  std::string text = Robot("");
  return text + std::string(bytes - text.size(), ' ');
}

class UrdfBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

// What the parser reads is what is counted: markup inside quotes, comments, processing
// instructions, character data and the document type holds no element, and what no XML
// parser would take as a tag refuses the whole text.
TEST_P(UrdfBoundsTest, CountsWhatTheParserReads) {
  std::string error;
  std::string printed;
  EXPECT_EQ(
      ReadUrdfWithinBounds(GetParam().text, printed, {}, &error) == UrdfReading::kWithinBounds,
      GetParam().error.empty())
      << error;
  EXPECT_EQ(error, GetParam().error);
}

const std::string kDepthError = "URDF elements are nested deeper than 64 levels";
const std::string kLinksError = "URDF has more than 4096 links";
const std::string kAttributesError = "URDF has an element with more than 64 attributes";
const std::string kNotXml = "URDF text cannot be parsed: ";

// Markup that the document type holds and no element: quotes, '>' and tags in its strings,
// comments and processing instructions.
const std::string kDoctype =
    "<!DOCTYPE robot [ <!ATTLIST robot note CDATA \"> ' /> ]> --> ?>\"> <!-- \" > " + Nested(70) +
    " --> <?pi > " + Nested(70) + " ' > ?> ]>\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, UrdfBoundsTest,
    ::testing::Values(
        BoundsCase{"arm", Chain(7), ""},
        BoundsCase{"size_at_the_bound", PaddedTo(4 * 1024 * 1024), ""},
        BoundsCase{"size_beyond", PaddedTo(4 * 1024 * 1024 + 1),
                   "URDF text is larger than 4194304 bytes"},
        // The robot element is the first level.
        BoundsCase{"depth_at_the_bound", Robot(Nested(63)), ""},
        BoundsCase{"depth_beyond", Robot(Nested(64)), kDepthError},
        BoundsCase{"depth_far_beyond", Robot(Nested(200000)), kDepthError},
        BoundsCase{"siblings_do_not_nest", Robot(Repeated("<a/><b></b><c x='1'/>", 1000)), ""},
        BoundsCase{"comments_and_cdata_hold_no_elements",
                   Robot("<!-- " + Nested(100) + " --><![CDATA[" + Nested(100) + "]]>"), ""},
        // A '>' or "/>" inside a quoted value neither ends the tag nor closes the element.
        BoundsCase{"quoted_slash_gt", Robot(Nested(64, "<a b=\"/>\" c='>'>")), kDepthError},
        BoundsCase{"quoted_gt_at_the_bound", Robot(Nested(63, "<a b=\"x>y\">")), ""},
        // End tags inside other markup close nothing.
        BoundsCase{"end_tags_in_comments",
                   Robot(Repeated("<a><!-- \" ' > </a> -->", 64) + Repeated("</a>", 64)),
                   kDepthError},
        BoundsCase{"end_tags_in_cdata",
                   Robot(Repeated("<a><![CDATA[ \" ' > </a> ]]>", 64) + Repeated("</a>", 64)),
                   kDepthError},
        BoundsCase{"end_tags_in_processing_instructions",
                   Robot(Repeated("<a><?pi x='>' </a> \" ?>", 64) + Repeated("</a>", 64)),
                   kDepthError},
        // A processing instruction ends at "?>" only, quotes or not.
        BoundsCase{"elements_in_a_processing_instruction",
                   "<?pi x='>' " + Nested(70) + " \"?>\n" + RobotElement(Nested(63)), ""},
        BoundsCase{"doctype_holds_no_elements", kDoctype + RobotElement(Nested(63)), ""},
        BoundsCase{"doctype_hides_no_elements", kDoctype + RobotElement(Nested(64)), kDepthError},
        BoundsCase{"doctype_hides_no_links",
                   kDoctype + RobotElement(Repeated("<link name=\"x\"/>", 4097)), kLinksError},
        // A declaration's values hold no '>'; "XML" in capitals is no declaration.
        BoundsCase{
            "declaration_with_quoted_gt",
            "<?xml version=\"> " + Repeated("</a>", 1000) + "\"?>" + RobotElement(Nested(150)),
            kNotXml + "XML declaration not well-formed at line 1, column 16"},
        BoundsCase{"declaration_opening_a_comment",
                   "<?xml version=\"><!--\"?>" + RobotElement(Nested(150)),
                   kNotXml + "XML declaration not well-formed at line 1, column 16"},
        BoundsCase{
            "declaration_in_capitals",
            "<?XML version=\"> " + Repeated("</a>", 1000) + "\"?>" + RobotElement(Nested(150)),
            kNotXml + "not well-formed (invalid token) at line 1, column 6"},
        // Only space, tab, line feed and carriage return separate the parts of a tag.
        BoundsCase{"vertical_tab_in_a_tag",
                   "<robot\vx=\"><!--\" name=\"r\">" + Nested(150) + "</robot>",
                   kNotXml + "not well-formed (invalid token) at line 1, column 7"},
        BoundsCase{"form_feed_in_a_tag",
                   Robot("<link name=\"base\"/>" + Repeated("<link\fname=\"x\"/>", 5000)),
                   kNotXml + "not well-formed (invalid token) at line 2, column 41"},
        BoundsCase{"links_at_the_bound", Robot(Repeated("<link name=\"x\"/>", 4096)), ""},
        BoundsCase{"links_beyond", Robot(Repeated("<link name=\"x\"/>", 4097)), kLinksError},
        // Only the robot's own links are links.
        BoundsCase{"links_inside_other_elements",
                   Robot("<gazebo>" + Repeated("<link/>", 5000) + "</gazebo>"), ""},
        BoundsCase{"elements_beyond", Robot(Repeated("<a/>", 200000)),
                   "URDF has more than 200000 elements"},
        BoundsCase{"attributes_at_the_bound", Robot("<link" + Attributes(64) + "/>"), ""},
        BoundsCase{"attributes_beyond", Robot("<link" + Attributes(65) + "/>"), kAttributesError},
        BoundsCase{"attributes_far_beyond", Robot("<link" + Attributes(300000) + "/>"),
                   kAttributesError},
        // Defaults of the document type are attributes of every element they apply to.
        BoundsCase{"attribute_defaults",
                   "<!DOCTYPE robot [ <!ATTLIST link" +
                       [] {
                         std::string list;
                         for (int i = 1; i <= 65; ++i) {
                           list += " d" + std::to_string(i) + " CDATA \"1\"";
                         }
                         return list;
                       }() +
                       "> ]>" + RobotElement("<link name=\"x\"/>"),
                   kAttributesError},
        // An entity would put into the document what its text does not show.
        BoundsCase{"entity_declaration",
                   "<!DOCTYPE robot [ <!ENTITY e \"<a><a></a></a>\"> ]>" + RobotElement("&e;"),
                   "URDF text declares an entity"},
        BoundsCase{"entity_of_an_external_subset",
                   "<!DOCTYPE robot SYSTEM \"robot.dtd\">" + RobotElement("<link name=\"&e;\"/>"),
                   kNotXml + "document is not standalone at line 1, column 24"}),
    [](const ::testing::TestParamInfo<BoundsCase>& info) { return info.param.name; });

TEST(UrdfToKdl, TextBeyondTheBoundsNeverReachesTheParser) {
  // Either would overflow the parser's stack or the conversion's.
  for (const std::string& text : {Robot(Nested(100000)), Chain(6000)}) {
    KDL::Tree tree;
    std::string error;
    EXPECT_FALSE(UrdfTextToKdlTree(text, tree, &error));
    EXPECT_TRUE(error == kDepthError || error == "URDF has more than 4096 links") << error;
  }
  // Bounds of the caller's own.
  KDL::Tree tree;
  std::string error;
  UrdfBounds bounds;
  bounds.max_links = 5;
  EXPECT_FALSE(UrdfTextToKdlTree(Chain(5), tree, &error, nullptr, bounds));
  EXPECT_EQ(error, "URDF has more than 5 links");
  bounds.max_links = 6;
  EXPECT_TRUE(UrdfTextToKdlTree(Chain(5), tree, &error, nullptr, bounds)) << error;
  EXPECT_EQ(tree.getNrOfJoints(), 5u);
}

// The URDF parser reads the printed text: names and values reach it as the text wrote them,
// references, control characters and all, and what is no element does not reach it.
TEST(UrdfToKdl, PrintedTextKeepsNamesAndValuesAsWritten) {
  const std::string name = "'a&amp;b &lt;c&gt; \"d\" &apos;e&apos; f>g &#x3c;h&#9;i\x1b[2J'";
  const std::string elements =
      "<link name=\"base\"/>"
      "<link name=" +
      name +
      "></link>"
      "<joint name=\"j\" type=\"revolute\"><parent link=\"base\"/><child link=" +
      name +
      "/>"
      "<origin xyz=\"0 0 0.5\" rpy=\"0 0 0\"/><axis xyz=\"0 0 1\"/>"
      "<limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>";
  const std::string text =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"
      "<!DOCTYPE robot [ <!-- \" > --> ]>\n<?pi <robot> ?>\n"
      "<robot name=\"r\">\n\t<!-- <link name=\"hidden\"/> -->\n" +
      elements +
      "<![CDATA[ <link name=\"cdata\"/> & ]]> text &amp;\v <gazebo><x/></gazebo></robot>\n";
  std::string printed;
  std::string error;
  ASSERT_EQ(ReadUrdfWithinBounds(text, printed, {}, &error), UrdfReading::kWithinBounds) << error;
  EXPECT_EQ(printed, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<robot name=\"r\">" + elements +
                         "<gazebo><x/></gazebo></robot>");
  KDL::Tree tree;
  ASSERT_TRUE(UrdfTextToKdlTree(text, tree, &error)) << error;
  EXPECT_EQ(tree.getNrOfSegments(), 1u);
  EXPECT_EQ(tree.getSegments().count("a&b <c> \"d\" 'e' f>g <h\ti\x1b[2J"), 1u);
}

void ExpectSame(const KDL::Vector& a, const KDL::Vector& b, const std::string& name) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]) << name;
}

// The text the parser reads now is not the one it read before: the stand-in's arms give the
// same model both ways.
TEST(UrdfToKdl, ArmsGiveTheSameModelAsTheirUnprintedText) {
  for (const char* file : {"vemor4.urdf", "vemor10.urdf", "duskglade.urdf"}) {
    SCOPED_TRACE(file);
    const std::string text = norvax::testing::ReadSimUrdf(file);
    ASSERT_FALSE(text.empty());
    KDL::Tree printed;
    std::string error;
    ASSERT_TRUE(UrdfTextToKdlTree(text, printed, &error)) << error;
    const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(text);
    ASSERT_TRUE(model);
    KDL::Tree direct;
    ASSERT_TRUE(UrdfModelToKdlTree(*model, direct, &error)) << error;
    for (auto& [name, link] : model->links_) link->child_links.clear();

    ASSERT_EQ(printed.getNrOfSegments(), direct.getNrOfSegments());
    ASSERT_GT(direct.getNrOfJoints(), 0u);
    for (const auto& [name, element] : direct.getSegments()) {
      const auto other = printed.getSegments().find(name);
      ASSERT_NE(other, printed.getSegments().end()) << name;
      const KDL::Segment& a = element.segment;
      const KDL::Segment& b = other->second.segment;
      EXPECT_EQ(a.getJoint().getName(), b.getJoint().getName());
      EXPECT_EQ(a.getJoint().getType(), b.getJoint().getType());
      ExpectSame(a.getJoint().JointAxis(), b.getJoint().JointAxis(), name);
      ExpectSame(a.getJoint().JointOrigin(), b.getJoint().JointOrigin(), name);
      ExpectSame(a.getFrameToTip().p, b.getFrameToTip().p, name);
      for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(a.getFrameToTip().M.data[i], b.getFrameToTip().M.data[i]) << name;
      }
      EXPECT_EQ(a.getInertia().getMass(), b.getInertia().getMass()) << name;
      ExpectSame(a.getInertia().getCOG(), b.getInertia().getCOG(), name);
      const KDL::RotationalInertia ia = a.getInertia().getRotationalInertia();
      const KDL::RotationalInertia ib = b.getInertia().getRotationalInertia();
      for (int i = 0; i < 9; ++i) EXPECT_EQ(ia.data[i], ib.data[i]) << name;
    }
  }
}

TEST(UrdfToKdl, ConvertsAChainOfAHundredThousandLinksWithoutRecursion) {
  constexpr int kLinks = 100000;
  urdf::ModelInterface model;
  auto previous = std::make_shared<urdf::Link>();
  previous->name = "base";
  model.links_["base"] = previous;
  model.root_link_ = previous;
  for (int i = 1; i <= kLinks; ++i) {
    auto joint = std::make_shared<urdf::Joint>();
    joint->name = "j" + std::to_string(i);
    joint->type = i % 2 == 0 ? urdf::Joint::REVOLUTE : urdf::Joint::FIXED;
    joint->axis = urdf::Vector3(0, 0, 1);
    joint->parent_to_joint_origin_transform.position = urdf::Vector3(0, 0, 0.001);
    auto link = std::make_shared<urdf::Link>();
    link->name = "l" + std::to_string(i);
    link->parent_joint = joint;
    link->setParent(previous);
    previous->child_joints.push_back(joint);
    previous->child_links.push_back(link);
    model.links_[link->name] = link;
    model.joints_[joint->name] = joint;
    previous = link;
  }
  KDL::Tree tree;
  std::string error;
  EXPECT_TRUE(UrdfModelToKdlTree(model, tree, &error)) << error;
  EXPECT_EQ(tree.getNrOfSegments(), static_cast<unsigned int>(kLinks));
  EXPECT_EQ(tree.getNrOfJoints(), static_cast<unsigned int>(kLinks / 2));
  KDL::Chain chain;
  EXPECT_TRUE(tree.getChain("base", "l" + std::to_string(kLinks), chain));
  EXPECT_EQ(chain.getNrOfSegments(), static_cast<unsigned int>(kLinks));
  // Released from the root, the links would go one nested call each.
  for (auto& [name, link] : model.links_) link->child_links.clear();
}

// The parser logs what it cannot read and goes on without it: a model without the inertial is
// not the robot's.
TEST(UrdfToKdl, ParserErrorsFailTheConversionAndStayOffTheConsole) {
  const std::string inertia =
      "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>";
  const std::vector<std::pair<std::string, std::string>> inertials = {
      {"<mass value=\"abc\"/>" + inertia, "Inertial: mass [abc] is not a float"},
      {"<mass value=\"1\"/><inertia ixx=\"x\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" "
       "izz=\"1\"/>",
       "ixx is not a valid double"},
      {"<mass value=\"1\"/>", "Inertial element must have inertia element"},
      {"<origin xyz=\"1 2\" rpy=\"0 0 0\"/><mass value=\"1\"/>" + inertia, "3 expected"},
  };
  for (const auto& [inertial, complaint] : inertials) {
    const std::string urdf =
        Robot("<link name=\"base\"><inertial>" + inertial + "</inertial></link>");
    KDL::Tree tree;
    std::string error;
    std::vector<ParserMessage> messages;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UrdfTextToKdlTree(urdf, tree, &error, &messages)) << inertial;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(error.rfind("URDF text cannot be parsed: ", 0), 0u) << error;
    EXPECT_NE(error.find(complaint), std::string::npos) << error;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().level, ParserMessage::Level::kError);
    EXPECT_NE(messages.front().text.find(complaint), std::string::npos) << messages.front().text;
  }
  // Outside a parse the messages go where they went before.
  ::testing::internal::CaptureStderr();
  CONSOLE_BRIDGE_logError("not from a parse");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not from a parse"), std::string::npos);
}

TEST(UrdfToKdl, NamesInErrorsAreCut) {
  const std::string name(10000, 'n');
  const std::string urdf =
      Robot("<link name=\"base\"/><link name=\"l1\"/><joint name=\"" + name +
            "\" type=\"floating\"><parent link=\"base\"/><child link=\"l1\"/></joint>");
  KDL::Tree tree;
  std::string error;
  EXPECT_FALSE(UrdfTextToKdlTree(urdf, tree, &error));
  EXPECT_EQ(error, "joint [" + std::string(128, 'n') + "...] has a type that KDL cannot represent");
}

KDL::Tree TreeOf(const std::string& urdf, MultiDofJoints* multi_dof_joints = nullptr) {
  KDL::Tree tree;
  std::string error;
  EXPECT_TRUE(UrdfTextToKdlTree(urdf, tree, &error, nullptr, {}, multi_dof_joints)) << error;
  return tree;
}

// Every link's pose at joint positions `q`, by the tree's joint numbering.
std::map<std::string, KDL::Frame> Poses(const KDL::Tree& tree, const std::vector<double>& q) {
  KDL::TreeFkSolverPos_recursive fk(tree);
  KDL::JntArray joints(static_cast<unsigned int>(q.size()));
  for (std::size_t i = 0; i < q.size(); ++i) joints(static_cast<unsigned int>(i)) = q[i];
  std::map<std::string, KDL::Frame> poses;
  for (const auto& [name, element] : tree.getSegments()) {
    KDL::Frame pose;
    EXPECT_GE(fk.JntToCart(joints, pose, name), 0) << name;
    poses[name] = pose;
  }
  return poses;
}

void ExpectSamePoses(const std::map<std::string, KDL::Frame>& poses,
                     const std::map<std::string, KDL::Frame>& expected) {
  ASSERT_EQ(poses.size(), expected.size());
  for (const auto& [name, pose] : expected) {
    const KDL::Frame& got = poses.at(name);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(std::isfinite(got.p(i))) << name;
      EXPECT_NEAR(got.p(i), pose.p(i), 1e-12) << name;
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(got.M(i, j), pose.M(i, j), 1e-12) << name;
    }
  }
}

// A chain whose three joints turn about x, y and z, and a prismatic joint along y.
std::string Arm() {
  auto joint = [](const std::string& name, const std::string& type, const std::string& parent,
                  const std::string& child, const std::string& axis) {
    return "<joint name=\"" + name + "\" type=\"" + type + "\"><parent link=\"" + parent +
           "\"/><child link=\"" + child +
           "\"/><origin xyz=\"0.1 0.02 0.2\" rpy=\"0.1 0.2 0.3\"/><axis xyz=\"" + axis +
           "\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>"
           "<link name=\"" +
           child + "\"/>";
  };
  return Robot("<link name=\"base\"/>" + joint("j1", "revolute", "base", "l1", "1 0 0") +
               joint("j2", "continuous", "l1", "l2", "0 1 0") +
               joint("j3", "prismatic", "l2", "l3", "0 1 0") +
               joint("j4", "revolute", "l3", "flange", "0 0 1"));
}

struct JointReading {
  std::string name;
  std::string urdf;      // the unusual text
  std::string expected;  // the same arm written out plainly
};

std::ostream& operator<<(std::ostream& os, const JointReading& c) {
  return os << c.name;
}

class UrdfJointReadingTest : public ::testing::TestWithParam<JointReading> {};

// Joints as the model's reference library reads them: a moving joint without an axis turns
// about z; a planar joint, or one of a type it does not know, is fixed; limits are not read, so
// they need not be there, nor their effort and velocity.
TEST_P(UrdfJointReadingTest, ReadsAsTheSameArmWrittenOutPlainly) {
  const KDL::Tree tree = TreeOf(GetParam().urdf);
  const KDL::Tree expected = TreeOf(GetParam().expected);
  ASSERT_EQ(tree.getNrOfJoints(), expected.getNrOfJoints());
  std::vector<double> q;
  for (unsigned int i = 0; i < tree.getNrOfJoints(); ++i) q.push_back(0.4 + 0.3 * i);
  ExpectSamePoses(Poses(tree, q), Poses(expected, q));
}

const std::string kNoAxisElement = "<axis xyz=\"0 1 0\"/>";
const std::string kLimit = "<limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/>";

INSTANTIATE_TEST_SUITE_P(
    Texts, UrdfJointReadingTest,
    ::testing::Values(
        JointReading{"no_axis_continuous", EditJoint(Arm(), "j2", kNoAxisElement, ""),
                     EditJoint(Arm(), "j2", "0 1 0", "0 0 1")},
        JointReading{"no_axis_revolute", EditJoint(Arm(), "j1", "<axis xyz=\"1 0 0\"/>", ""),
                     EditJoint(Arm(), "j1", "1 0 0", "0 0 1")},
        JointReading{"no_axis_prismatic", EditJoint(Arm(), "j3", kNoAxisElement, ""),
                     EditJoint(Arm(), "j3", "0 1 0", "0 0 1")},
        JointReading{"planar", EditJoint(Arm(), "j2", "continuous", "planar"),
                     EditJoint(Arm(), "j2", "continuous", "fixed")},
        JointReading{"unknown_type", EditJoint(Arm(), "j3", "prismatic", "telescopic"),
                     EditJoint(Arm(), "j3", "prismatic", "fixed")},
        JointReading{"no_limit", EditJoint(EditJoint(Arm(), "j1", kLimit, ""), "j3", kLimit, ""),
                     Arm()},
        JointReading{
            "limit_without_effort_or_velocity",
            EditJoint(EditJoint(Arm(), "j1", " effort=\"1\"", ""), "j3", " velocity=\"1\"", ""),
            Arm()},
        JointReading{"limit_of_a_continuous_joint_without_either",
                     EditJoint(Arm(), "j2", " effort=\"1\" velocity=\"1\"", ""), Arm()}),
    [](const ::testing::TestParamInfo<JointReading>& info) { return info.param.name; });

// A zero axis moves nothing: the joint stays a joint of the tree, and every pose is the one of
// the arm with that joint fixed, whatever its position.
TEST(UrdfToKdl, ZeroAxisIsAJointThatMovesNothing) {
  for (const auto& [joint, type, axis, at] :
       {std::tuple{"j2", "continuous", "0 1 0", 1}, std::tuple{"j3", "prismatic", "0 1 0", 2}}) {
    const KDL::Tree tree = TreeOf(EditJoint(Arm(), joint, axis, "0 0 0"));
    const KDL::Tree fixed = TreeOf(EditJoint(Arm(), joint, type, "fixed"));
    ASSERT_EQ(tree.getNrOfJoints(), 4u) << joint;
    const std::vector<double> q = {0.3, -0.6, 0.15, 1.1};
    std::vector<double> q_fixed = q;
    q_fixed.erase(q_fixed.begin() + at);
    for (double position : {0.0, 0.7, -2.0}) {
      std::vector<double> moved = q;
      moved[at] = position;
      ExpectSamePoses(Poses(tree, moved), Poses(fixed, q_fixed));
    }
  }
}

// Floating joints are counted for the caller that asks, carried as fixed; refused otherwise.
TEST(UrdfToKdl, FloatingJointsAreCountedWhenAsked) {
  const std::string floating =
      EditJoint(EditJoint(Arm(), "j2", "continuous", "floating"), "j4", "revolute", "floating");
  MultiDofJoints count{99, 99};
  const KDL::Tree tree = TreeOf(floating, &count);
  EXPECT_EQ(count.floating, 2u);
  EXPECT_EQ(count.spherical, 0u);
  EXPECT_EQ(tree.getNrOfJoints(), 2u);
  const std::vector<double> q = {0.3, 0.15};
  ExpectSamePoses(Poses(tree, q),
                  Poses(TreeOf(EditJoint(EditJoint(Arm(), "j2", "continuous", "fixed"), "j4",
                                         "revolute", "fixed")),
                        q));
  KDL::Tree refused;
  std::string error;
  EXPECT_FALSE(UrdfTextToKdlTree(floating, refused, &error));
  EXPECT_EQ(error, "joint [j2] has a type that KDL cannot represent");
  TreeOf(Arm(), &count);
  EXPECT_EQ(count.floating, 0u);
  EXPECT_EQ(count.spherical, 0u);
}

const std::string kContinuousJ2 = "name=\"j2\" type=\"continuous\"";
const std::string kSphericalJ2 = "name=\"j2_spherical\" type=\"floating\"";

// A ball joint, and a floating joint whose name ends in "_spherical", are spherical: counted
// apart from the floating joints, carried as fixed; refused for a caller that does not count.
TEST(UrdfToKdl, SphericalJointsAreCountedWhenAsked) {
  const std::string fixed =
      EditJoint(EditJoint(EditJoint(Arm(), "j1", "revolute", "fixed"), "j2", "continuous", "fixed"),
                "j4", "revolute", "fixed");
  const std::string spherical = EditJoint(
      EditJoint(EditJoint(Arm(), "j1", "revolute", "ball"), "j2", kContinuousJ2, kSphericalJ2),
      "j4", "revolute", "floating");
  MultiDofJoints count{99, 99};
  const KDL::Tree tree = TreeOf(spherical, &count);
  EXPECT_EQ(count.spherical, 2u);
  EXPECT_EQ(count.floating, 1u);
  ASSERT_EQ(tree.getNrOfJoints(), 1u);
  ExpectSamePoses(Poses(tree, {0.15}), Poses(TreeOf(fixed), {0.15}));
  for (const auto& [urdf, joint] :
       {std::pair{EditJoint(Arm(), "j1", "revolute", "ball"), "j1"},
        std::pair{EditJoint(Arm(), "j2", kContinuousJ2, kSphericalJ2), "j2_spherical"}}) {
    KDL::Tree refused;
    std::string error;
    EXPECT_FALSE(UrdfTextToKdlTree(urdf, refused, &error));
    EXPECT_EQ(error, std::string("joint [") + joint + "] has a type that KDL cannot represent");
  }
  // Only the name's end makes a floating joint spherical.
  TreeOf(EditJoint(Arm(), "j2", kContinuousJ2, "name=\"j2_spherical_base\" type=\"floating\""),
         &count);
  EXPECT_EQ(count.floating, 1u);
  EXPECT_EQ(count.spherical, 0u);
}

// An inertia without its products has products of 0; those it gives are kept.
TEST(UrdfToKdl, MissingProductsOfInertiaAreZero) {
  const auto link = [](const std::string& inertia) {
    return Robot(
        "<link name=\"base\"/><joint name=\"j\" type=\"continuous\"><parent "
        "link=\"base\"/><child link=\"l\"/><axis xyz=\"0 0 1\"/></joint><link "
        "name=\"l\"><inertial><origin xyz=\"0.1 0 0.2\" rpy=\"0.3 0.2 0.1\"/><mass "
        "value=\"2\"/><inertia ixx=\"0.4\" iyy=\"0.5\" izz=\"0.6\"" +
        inertia + "/></inertial></link>");
  };
  for (const auto& [given, plain] :
       {std::pair{"", " ixy=\"0\" ixz=\"0\" iyz=\"0\""},
        std::pair{" ixz=\"0.01\"", " ixy=\"0\" ixz=\"0.01\" iyz=\"0\""},
        std::pair{" iyz=\"-0.02\" ixy=\"0.03\"", " ixy=\"0.03\" ixz=\"0\" iyz=\"-0.02\""}}) {
    const KDL::RigidBodyInertia got =
        TreeOf(link(given)).getSegments().at("l").segment.getInertia();
    const KDL::RigidBodyInertia expected =
        TreeOf(link(plain)).getSegments().at("l").segment.getInertia();
    EXPECT_EQ(got.getMass(), expected.getMass()) << given;
    ExpectSame(got.getCOG(), expected.getCOG(), given);
    const KDL::RotationalInertia a = got.getRotationalInertia();
    const KDL::RotationalInertia b = expected.getRotationalInertia();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a.data[i], b.data[i]) << given;
  }
}

}  // namespace
}  // namespace norvax::urdf_kdl
