// The URDF text from a controller is input from another machine: bounded before any parser sees
// it, parsed with the parser's complaints kept off the console, converted without recursion.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <console_bridge/console.h>
#include <gtest/gtest.h>
#include <norvax/urdf_kdl/urdf_to_kdl.h>

namespace norvax::urdf_kdl {
namespace {

std::string Repeated(const std::string& piece, int count) {
  std::string text;
  text.reserve(piece.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

std::string Robot(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<robot name=\"r\">" + body + "</robot>\n";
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

class UrdfBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(UrdfBoundsTest, ScanCountsAtLeastWhatAParserWouldSee) {
  std::string error;
  EXPECT_EQ(CheckUrdfBounds(GetParam().text, {}, &error), GetParam().error.empty()) << error;
  EXPECT_EQ(error, GetParam().error);
}

const std::string kDepthError = "URDF elements are nested deeper than 64 levels";

INSTANTIATE_TEST_SUITE_P(
    Texts, UrdfBoundsTest,
    ::testing::Values(
        BoundsCase{"arm", Chain(7), ""},
        BoundsCase{"size_at_the_bound", std::string(4 * 1024 * 1024, ' '), ""},
        BoundsCase{"size_beyond", std::string(4 * 1024 * 1024 + 1, ' '),
                   "URDF text is larger than 4194304 bytes"},
        // The robot element is the first level.
        BoundsCase{"depth_at_the_bound", Robot(Nested(63)), ""},
        BoundsCase{"depth_beyond", Robot(Nested(64)), kDepthError},
        BoundsCase{"depth_far_beyond", Robot(Nested(100000)), kDepthError},
        BoundsCase{"siblings_do_not_nest", Robot(Repeated("<a/><b></b><c x='1'/>", 1000)), ""},
        BoundsCase{"comments_and_cdata_hold_no_elements",
                   Robot("<!-- " + Nested(100) + " --><![CDATA[" + Nested(100) + "]]>"), ""},
        // A '>' or "/>" inside a quoted value neither ends the tag nor closes the element.
        BoundsCase{"quoted_slash_gt", Robot(Nested(64, "<a b=\"/>\" c='>'>")), kDepthError},
        BoundsCase{"quoted_gt_at_the_bound", Robot(Nested(63, "<a b=\"x>y\">")), ""},
        // The parsers end a declaration at its first '>': what follows is elements to them.
        BoundsCase{"doctype_ends_at_the_first_gt",
                   "<!DOCTYPE r [ <!ENTITY e \"x\"> " + Nested(70) + " ]>" + Robot(""),
                   kDepthError},
        BoundsCase{"processing_instruction_ends_at_the_first_gt",
                   "<?pi x='>' " + Nested(70) + "?>" + Robot(""), kDepthError},
        BoundsCase{"links_at_the_bound", Robot(Repeated("<link name=\"x\"/>", 4096)), ""},
        BoundsCase{"links_beyond", Robot(Repeated("<link name=\"x\"/>", 4097)),
                   "URDF has more than 4096 links"},
        // Only the robot's own links are links.
        BoundsCase{"links_inside_other_elements",
                   Robot("<gazebo>" + Repeated("<link/>", 5000) + "</gazebo>"), ""},
        BoundsCase{"elements_beyond", Robot(Repeated("<a/>", 200000)),
                   "URDF has more than 200000 elements"}),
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

}  // namespace
}  // namespace norvax::urdf_kdl
