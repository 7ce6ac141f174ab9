// Model end to end: the client in this process, the stand-in controller in another, real DDS on
// loopback. The local engine built from the stand-in's own URDF file is the reference for what
// arrives over the wire.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <norvax/qmo/model.h>
#include <norvax/qmo/robot.h>
#include <norvax/urdf_kdl/urdf_to_kdl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include "client_support.h"
#include "kdl_model.h"
#include "support/chain_urdf.h"
#include "support/file_lock.h"
#include "support/read_file.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/urdf_edit.h"

namespace norvax::qmo {
namespace {

using norvax::testing::ChainUrdf;
using norvax::testing::EditJoint;
using norvax::testing::FileLock;
using norvax::testing::TempDir;
using qmo_client::KdlModel;
using qmo_client::testing::LogCapture;

const std::vector<std::string> kLoopback = {"127.0.0.1"};
const std::string kSerial = "Vemor4-123456";
const Eigen::Vector3d kGravity{0.0, 0.0, -9.81};
const std::vector<double> kPositions = {0.3, -0.7, 1.1, 0.9, -0.4, 1.3, 0.2};
const std::vector<double> kVelocities = {0.5, -1.0, 0.7, 1.2, -0.3, 0.8, -1.4};

using norvax::testing::ReadFile;
using norvax::testing::ReadSimUrdf;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string RobotUrdf() {
  return ReadSimUrdf("vemor4.urdf");
}

// Names in a directory, sorted.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A lower soft limit of this process while it lives. Past the file size limit a write fails as
// on a full disk, instead of raising SIGXFSZ.
class ResourceLimit {
 public:
  ResourceLimit(int resource, rlim_t soft) : resource_(resource) {
    if (getrlimit(resource_, &previous_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit limit = previous_;
    limit.rlim_cur = soft;
    if (setrlimit(resource_, &limit) != 0) throw std::runtime_error("setrlimit failed");
    previous_xfsz_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~ResourceLimit() {
    setrlimit(resource_, &previous_);
    std::signal(SIGXFSZ, previous_xfsz_);
  }
  ResourceLimit(const ResourceLimit&) = delete;
  ResourceLimit& operator=(const ResourceLimit&) = delete;

  // This much more address space than the process has now.
  static rlim_t AddressSpaceBeyondNow(rlim_t more) {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    if (!(statm >> pages)) throw std::runtime_error("no /proc/self/statm");
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + more;
  }

 private:
  int resource_;
  rlimit previous_{};
  void (*previous_xfsz_)(int) = SIG_DFL;
};

// The stand-in serves `urdf` as the robot's URDF from now on.
void ServeUrdf(norvax::testing::SimProcess& sim, const std::string& urdf) {
  const TempDir dir;
  WriteFile(dir.File("served.urdf"), urdf);
  sim.Must("urdf " + dir.File("served.urdf"));
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no [" + from + "] in the text");
  return text.replace(at, from.size(), to);
}

std::string Repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// A robot `depth` elements deep, the end tags of each 60 levels in an XML declaration's value
// before them.
std::string DeclarationsHidingTheDepth(int depth) {
  std::string text = "<robot name=\"r\">";
  for (int opened = 0; opened < depth; opened += 60) {
    text += Repeated("<n>", 60) + "<?xml version=\"> " + Repeated("</n>", 60) + "\"?>";
  }
  return text + Repeated("</n>", (depth + 59) / 60 * 60) + "</robot>";
}

// Each link tag with a form feed after its name.
std::string FormFeedLinks(std::string urdf) {
  for (std::size_t at = 0; (at = urdf.find("<link name=", at)) != std::string::npos; at += 5) {
    urdf[at + 5] = '\f';
  }
  return urdf;
}

// ` a1="1" a2="1" ...`
std::string ManyAttributes(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += " a" + std::to_string(i) + "=\"1\"";
  return text;
}

// The engine on the stand-in's URDF, as the client would build it.
std::unique_ptr<KdlModel> LocalModel(const ToolParams* tool) {
  KDL::Tree tree;
  std::string error;
  if (!urdf_kdl::UrdfTextToKdlTree(RobotUrdf(), tree, &error)) throw std::runtime_error(error);
  auto model = std::make_unique<KdlModel>(tree, 7, kGravity, tool);
  model->Update(kPositions, kVelocities);
  return model;
}

template <class Exception, class Call>
std::string ThrownText(Call call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

class ModelTest : public ::testing::Test {
 protected:
  void Connect(const std::string& serial = kSerial) {
    sim_ = std::make_unique<norvax::testing::SimProcess>(serial);
    robot_ = std::make_unique<Robot>(serial, kLoopback);
  }

  LogCapture log_;
  std::unique_ptr<norvax::testing::SimProcess> sim_;
  std::unique_ptr<Robot> robot_;
};

TEST_F(ModelTest, ArmFromTheRobotsUrdfWithoutTool) {
  Connect();
  Model model(*robot_, kGravity);
  EXPECT_EQ(sim_->Count("rpc:34"), 1u);
  EXPECT_EQ(sim_->Count("rpc:5"), 1u);
  EXPECT_EQ(log_.Count(spdlog::level::debug, "[norvax::qmo::Model] No end-effector tool installed"),
            1);
  EXPECT_EQ(log_.Count(spdlog::level::debug, "[norvax::qmo::Model] Reload complete"), 1);

  model.Update(kPositions, kVelocities);
  auto local = LocalModel(nullptr);
  for (const char* link : {"link1", "link4", "flange"}) {
    EXPECT_TRUE(model.J(link).isApprox(local->J(*local->FindLink(link)), 1e-12)) << link;
    EXPECT_TRUE(model.dJ(link).isApprox(local->dJ(*local->FindLink(link)), 1e-12)) << link;
  }
  EXPECT_TRUE(model.M().isApprox(local->M(), 1e-12));
  EXPECT_TRUE(model.C().isApprox(local->C(), 1e-12));
  EXPECT_TRUE(model.g().isApprox(local->g(), 1e-12));
  EXPECT_TRUE(model.c().isApprox(local->c(), 1e-12));
  EXPECT_EQ(ThrownText<std::out_of_range>([&] { model.J("tool"); }),
            "[norvax::qmo::Model::J] The specified link name does not exist");
}

TEST_F(ModelTest, TheRobotsCurrentToolBecomesTheToolBody) {
  Connect();
  sim_->Must(
      "tool Gripper 1.5 0.01 -0.02 0.08 0.004 0.005 0.002 0.0003 -0.0002 0.0001 "
      "0.02 0 0.1 0.5 0.5 0.5 0.5");
  Model model(*robot_, kGravity);
  EXPECT_EQ(log_.Count(spdlog::level::debug,
                       "[norvax::qmo::Model] Robot tool detected, including new tool model"),
            1);
  model.Update(kPositions, kVelocities);
  // The wire carries single precision.
  ToolParams tool;
  tool.mass = 1.5f;
  tool.CoM = {0.01f, -0.02f, 0.08f};
  tool.inertia = {0.004f, 0.005f, 0.002f, 0.0003f, -0.0002f, 0.0001f};
  tool.tcp_location = {0.02f, 0.0f, 0.1f, 0.5f, 0.5f, 0.5f, 0.5f};
  auto local = LocalModel(&tool);
  EXPECT_TRUE(model.J("tool").isApprox(local->J(*local->FindLink("tool")), 1e-12));
  EXPECT_TRUE(model.M().isApprox(local->M(), 1e-12));
  EXPECT_TRUE(model.g().isApprox(local->g(), 1e-12));
  EXPECT_FALSE(model.g().isApprox(LocalModel(nullptr)->g(), 1e-6));
}

TEST_F(ModelTest, DuskgladeIsRefusedWithoutAskingForItsModel) {
  Connect("Duskglade-123456");
  sim_->ClearJournal();
  EXPECT_EQ(ThrownText<std::logic_error>([&] { Model(*robot_, kGravity); }),
            "[norvax::qmo::Model] Duskglade is not supported");
  EXPECT_EQ(sim_->Count("rpc"), 0u);
}

TEST_F(ModelTest, UrdfWithAnotherJointCountThanTheRobotIsRefused) {
  sim_ = std::make_unique<norvax::testing::SimProcess>(kSerial);
  sim_->Set("dof 6");
  robot_ = std::make_unique<Robot>(kSerial, kLoopback);
  EXPECT_EQ(ThrownText<std::logic_error>([&] { Model(*robot_, kGravity); }),
            "[norvax::qmo::Model] Incorrect robot degrees of freedom parsed from URDF: [7], "
            "expecting [6]");
}

TEST_F(ModelTest, WrongInputsNameTheirOperationAndChangeNothing) {
  Connect();
  Model model(*robot_, kGravity);
  model.Update(kPositions, kVelocities);
  const Eigen::MatrixXd j = model.J("flange");
  const Eigen::MatrixXd dj = model.dJ("flange");

  EXPECT_EQ(ThrownText<std::out_of_range>([&] { model.J("no_such_link"); }),
            "[norvax::qmo::Model::J] The specified link name does not exist");
  EXPECT_EQ(ThrownText<std::out_of_range>([&] { model.dJ("no_such_link"); }),
            "[norvax::qmo::Model::dJ] the specified link_name does not exist");
  const std::vector<double> six(6, 0.0);
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { model.Update(six, kVelocities); }),
            "[norvax::qmo::Model::Update] Size of input vector [positions] does not match robot "
            "DoF");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { model.Update(kPositions, six); }),
            "[norvax::qmo::Model::Update] Size of input vector [velocities] does not match "
            "robot DoF");
  EXPECT_EQ(model.J("flange"), j);
  EXPECT_EQ(model.dJ("flange"), dj);
}

struct ReloadFault {
  std::string name;
  std::string fault;  // "fault rpc ..." line for the reload's requests
  std::string text;   // the std::runtime_error's text, or its start
};

std::ostream& operator<<(std::ostream& os, const ReloadFault& c) {
  return os << c.name;
}

class ModelReloadTest : public ModelTest, public ::testing::WithParamInterface<ReloadFault> {};

// A reload that fails keeps the previous model and its configuration in use.
TEST_P(ModelReloadTest, FailedReloadKeepsThePreviousModel) {
  Connect();
  Model model(*robot_, kGravity);
  model.Update(kPositions, kVelocities);
  const Eigen::MatrixXd j = model.J("flange");
  const Eigen::MatrixXd m = model.M();
  sim_->Must(GetParam().fault);
  // A tool installed meanwhile would change the model if the reload went through.
  sim_->Must("tool Heavy 5 0 0 0.1 0.01 0.01 0.01 0 0 0 0 0 0.2 1 0 0 0");
  const std::string text = ThrownText<std::runtime_error>([&] { model.Reload(); });
  EXPECT_EQ(text.substr(0, GetParam().text.size()), GetParam().text);
  EXPECT_EQ(model.J("flange"), j);
  EXPECT_EQ(model.M(), m);
  EXPECT_EQ(ThrownText<std::out_of_range>([&] { model.J("tool"); }),
            "[norvax::qmo::Model::J] The specified link name does not exist");

  // Once the robot answers again, the reload goes through and starts from zero.
  model.Reload();
  EXPECT_NO_THROW(model.J("tool"));
  auto local = LocalModel(nullptr);
  local->Update(std::vector<double>(7, 0.0), std::vector<double>(7, 0.0));
  EXPECT_TRUE(model.J("flange").isApprox(local->J(*local->FindLink("flange")), 1e-12));
  EXPECT_TRUE(model.dJ("flange").isZero());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ModelReloadTest,
    ::testing::Values(
        ReloadFault{"tool_refused", "fault rpc 34 1 fail",
                    "[norvax::qmo::Model] Failed to sync tool model data from server"},
        ReloadFault{"urdf_unanswered", "fault rpc 5 1 noreply",
                    "[norvax::qmo::Model] Failed to sync robot model data from server"},
        ReloadFault{"urdf_empty", "fault rpc 5 1 empty",
                    "[norvax::qmo::Model] Failed to parse the URDF obtained from server"}),
    [](const ::testing::TestParamInfo<ReloadFault>& info) { return info.param.name; });

struct HostileUrdf {
  std::string name;
  std::string urdf;
  std::string text;       // the std::runtime_error's text
  std::string log_error;  // an error line the reload logs, when not empty
};

std::ostream& operator<<(std::ostream& os, const HostileUrdf& c) {
  return os << c.name;
}

// A URDF of several hundred KB or MB may miss the 2 s reply wait on a loaded machine (or under a
// sanitizer); the refusal is what these cases test, so such a lost transfer is tried again
// after the late reply has come and gone.
template <typename E, typename Call>
std::string ThrownTextThroughSlowTransfer(const std::string& lost_transfer, Call call) {
  std::string text;
  for (int attempt = 0; attempt < 3; ++attempt) {
    text = ThrownText<E>(call);
    if (text != lost_transfer) break;
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  return text;
}

class ModelHostileUrdfTest : public ModelTest, public ::testing::WithParamInterface<HostileUrdf> {};

// What the robot says goes nowhere raw: the load fails with the reason escaped, the parser's
// complaints reach the log escaped (not the console), and the model in place stays.
TEST_P(ModelHostileUrdfTest, LoadFailsAndThePreviousModelStays) {
  Connect();
  Model model(*robot_, kGravity);
  model.Update(kPositions, kVelocities);
  const Eigen::MatrixXd j = model.J("flange");
  const Eigen::MatrixXd c = model.C();
  ServeUrdf(*sim_, GetParam().urdf);

  ::testing::internal::CaptureStderr();
  const std::string text = ThrownTextThroughSlowTransfer<std::runtime_error>(
      "[norvax::qmo::Model] Failed to sync robot model data from server", [&] { model.Reload(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, GetParam().text);
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  if (!GetParam().log_error.empty()) {
    EXPECT_EQ(log_.Count(spdlog::level::err, GetParam().log_error), 1);
  }
  for (const auto& line : log_.Lines()) {
    EXPECT_EQ(line.text.find('\x1b'), std::string::npos) << line.text;
  }
  EXPECT_EQ(model.J("flange"), j);
  EXPECT_EQ(model.C(), c);

  sim_->Must("urdf own");
  model.Reload();
  EXPECT_EQ(model.J("flange").rows(), 6);
}

const std::string kParseFailure =
    "[norvax::qmo::Model] Failed to parse the URDF obtained from server: ";

INSTANTIATE_TEST_SUITE_P(
    Texts, ModelHostileUrdfTest,
    ::testing::Values(
        // 860 KB: deeper than the recursion of a tree walk can go.
        HostileUrdf{"deep_chain", ChainUrdf(6000), kParseFailure + "URDF has more than 4096 links",
                    ""},
        // 700 KB: deeper than the recursion of the XML parser can go.
        HostileUrdf{
            "deep_nesting",
            "<robot name=\"r\">" + Repeated("<a>", 100000) + Repeated("</a>", 100000) + "</robot>",
            kParseFailure + "URDF elements are nested deeper than 64 levels", ""},
        HostileUrdf{
            "unreadable_inertial",
            Replaced(RobotUrdf(), "<mass value=\"3.500\"/>", "<mass value=\"3.5\x1b[2J\"/>"),
            kParseFailure + "URDF text cannot be parsed: Inertial: mass [3.5\\x1b[2J] is "
                            "not a float",
            "[norvax::qmo::Model::Reload] URDF parser: Inertial: mass [3.5\\x1b[2J] is not "
            "a float"},
        HostileUrdf{
            "control_characters_in_a_name",
            Replaced(RobotUrdf(), "<joint name=\"joint1\" type=\"revolute\">",
                     "<joint name=\"joint1\x1b]0;owned\x07\">"),
            kParseFailure + "URDF text cannot be parsed: joint [joint1\\x1b]0;owned\\x07] has no "
                            "type, check to see if it's a reference.",
            "[norvax::qmo::Model::Reload] URDF parser: joint [joint1\\x1b]0;owned\\x07] has no "
            "type, check to see if it's a reference."},
        // 1.4 MB nested 199000 deep: declarations whose quoted values hold the end tags.
        HostileUrdf{"declarations_hiding_the_depth", DeclarationsHidingTheDepth(199000),
                    kParseFailure +
                        "URDF text cannot be parsed: XML or text declaration not at start of "
                        "entity at line 1, column 197",
                    ""},
        // A vertical tab in the tag: to a reader that takes it for white space, x's value
        // opens a comment that hides the nesting.
        HostileUrdf{"vertical_tab_in_a_tag",
                    "<robot\vx=\"><!--\" name=\"r\">" + Repeated("<n>", 199000) + "<n y=\"-->\"/>" +
                        Repeated("</n>", 199000) + "</robot>",
                    kParseFailure +
                        "URDF text cannot be parsed: not well-formed (invalid token) at line 1, "
                        "column 7",
                    ""},
        // Links past the bound, each with a form feed after its name.
        HostileUrdf{"form_feed_in_link_tags", FormFeedLinks(ChainUrdf(5009)),
                    kParseFailure +
                        "URDF text cannot be parsed: not well-formed (invalid token) at line 3, "
                        "column 6",
                    ""},
        // 1.2 MB: a parser that compares each attribute with those before it takes minutes.
        HostileUrdf{"attributes_of_one_element",
                    Replaced(RobotUrdf(), "<link name=\"base_link\">",
                             "<link name=\"base_link\"" + ManyAttributes(100000) + ">"),
                    kParseFailure + "URDF has an element with more than 64 attributes", ""}),
    [](const ::testing::TestParamInfo<HostileUrdf>& info) { return info.param.name; });

// The robot's arm with two more links: "camera" on link2 and "probe" on link5, on joints of the
// given types.
std::string WithSideLinks(const std::string& camera_type, const std::string& probe_type) {
  auto side = [](const std::string& joint, const std::string& type, const std::string& parent,
                 const std::string& child) {
    return "  <joint name=\"" + joint + "\" type=\"" + type + "\"><parent link=\"" + parent +
           "\"/><child link=\"" + child +
           "\"/><origin xyz=\"0.05 0.02 0.1\" rpy=\"0.3 0 0.2\"/><axis xyz=\"0 1 0\"/>"
           "<limit lower=\"-1\" upper=\"1\" velocity=\"1\" effort=\"1\"/></joint>\n  <link "
           "name=\"" +
           child +
           "\"><inertial><origin xyz=\"0.02 0 0.01\" rpy=\"0 0 0\"/><mass value=\"0.8\"/>"
           "<inertia ixx=\"0.002\" ixy=\"0\" ixz=\"0\" iyy=\"0.003\" iyz=\"0\" izz=\"0.001\"/>"
           "</inertial></link>\n";
  };
  return Replaced(RobotUrdf(), "</robot>",
                  side("camera_mount", camera_type, "link2", "camera") +
                      side("probe_mount", probe_type, "link5", "probe") + "</robot>");
}

// An arm on a floating base: six degrees of freedom and one revolute joint.
const char* kFloatingBaseUrdf = R"(<?xml version="1.0"?>
<robot name="free">
  <link name="world"/>
  <joint name="free_base" type="floating"><parent link="world"/><child link="base"/></joint>
  <link name="base"><inertial><origin xyz="0 0 0" rpy="0 0 0"/><mass value="2"/>
    <inertia ixx="0.01" ixy="0" ixz="0" iyy="0.01" iyz="0" izz="0.01"/></inertial></link>
  <joint name="joint1" type="revolute"><parent link="base"/><child link="flange"/>
    <origin xyz="0 0 0.1" rpy="0 0 0"/><axis xyz="0 0 1"/>
    <limit lower="-1" upper="1" velocity="1" effort="1"/></joint>
  <link name="flange"/>
</robot>
)";

// `urdf` without the limit element of joint `joint`.
std::string WithoutLimit(const std::string& urdf, const std::string& joint) {
  const std::size_t at = urdf.find("<limit ", urdf.find("<joint name=\"" + joint + "\""));
  if (at == std::string::npos) throw std::logic_error("no limit in joint [" + joint + "]");
  return urdf.substr(0, at) + urdf.substr(urdf.find("/>", at) + 2);
}

// The robot's arm with joint5 a joint of the given type (and name) and joints 6 and 7 fixed:
// four revolute joints and three degrees of freedom more, the robot's count.
std::string WithThreeDofJoint5(const std::string& start_tag) {
  return EditJoint(EditJoint(EditJoint(RobotUrdf(), "joint5",
                                       "<joint name=\"joint5\" type=\"revolute\">", start_tag),
                             "joint6", "revolute", "fixed"),
                   "joint7", "revolute", "fixed");
}

const std::string kLink3Inertia =
    "<inertia ixx=\"0.009406\" ixy=\"0\" ixz=\"0\" iyy=\"0.009406\" iyz=\"0\" izz=\"0.003479\"/>";
const std::string kLink5Inertia =
    "<inertia ixx=\"0.005623\" ixy=\"0\" ixz=\"0\" iyy=\"0.005623\" iyz=\"0\" izz=\"0.001620\"/>";

struct UnusualUrdf {
  std::string name;
  std::string served;
  std::string reference;    // the same arm written out plainly; empty when the load is refused
  std::vector<int> coords;  // per coordinate of the served arm, the reference's; -1: moves nothing
  std::string error;        // the std::logic_error's text when the load is refused
};

std::ostream& operator<<(std::ostream& os, const UnusualUrdf& c) {
  return os << c.name;
}

class ModelUnusualUrdfTest : public ModelTest, public ::testing::WithParamInterface<UnusualUrdf> {};

// The model reads a URDF as the dynamics library it stands in for: each unusual text against an
// independent reading of it, the same arm written out plainly, or against the refusal it gets.
TEST_P(ModelUnusualUrdfTest, ReadsAsTheSameArmWrittenOutPlainly) {
  const UnusualUrdf& c = GetParam();
  Connect();
  ServeUrdf(*sim_, c.served);
  if (c.reference.empty()) {
    EXPECT_EQ(ThrownText<std::logic_error>([&] { Model(*robot_, kGravity); }), c.error);
    return;
  }
  Model model(*robot_, kGravity);
  model.Update(kPositions, kVelocities);

  const std::size_t n = static_cast<std::size_t>(
      std::count_if(c.coords.begin(), c.coords.end(), [](int coord) { return coord >= 0; }));
  std::vector<double> q(n), dq(n);
  for (std::size_t i = 0; i < c.coords.size(); ++i) {
    if (c.coords[i] < 0) continue;
    q[c.coords[i]] = kPositions[i];
    dq[c.coords[i]] = kVelocities[i];
  }
  KDL::Tree tree;
  std::string error;
  ASSERT_TRUE(urdf_kdl::UrdfTextToKdlTree(c.reference, tree, &error)) << error;
  KdlModel local(tree, n, kGravity, nullptr);
  local.Update(q, dq);
  // The reference's columns at the served arm's coordinates; zero where a joint moves nothing.
  const auto columns = [&](const Eigen::MatrixXd& m) {
    Eigen::MatrixXd out = Eigen::MatrixXd::Zero(m.rows(), 7);
    for (std::size_t i = 0; i < c.coords.size(); ++i) {
      if (c.coords[i] >= 0) out.col(static_cast<Eigen::Index>(i)) = m.col(c.coords[i]);
    }
    return out;
  };
  const auto square = [&](const Eigen::MatrixXd& m) -> Eigen::MatrixXd {
    return columns(columns(m).transpose()).transpose();
  };
  const auto vector = [&](const Eigen::VectorXd& v) -> Eigen::VectorXd {
    return columns(v.transpose()).transpose();
  };
  for (const char* link : {"link1", "link3", "link6", "flange"}) {
    const Eigen::MatrixXd j = model.J(link);
    const Eigen::MatrixXd dj = model.dJ(link);
    EXPECT_TRUE(j.allFinite() && dj.allFinite()) << link;
    EXPECT_LT((j - columns(local.J(*local.FindLink(link)))).norm(), 1e-12) << link;
    EXPECT_LT((dj - columns(local.dJ(*local.FindLink(link)))).norm(), 1e-12) << link;
  }
  EXPECT_TRUE(model.M().allFinite() && model.C().allFinite() && model.g().allFinite() &&
              model.c().allFinite());
  EXPECT_LT((model.M() - square(local.M())).norm(), 1e-12);
  EXPECT_LT((model.C() - square(local.C())).norm(), 1e-12);
  EXPECT_LT((model.g() - vector(local.g())).norm(), 1e-10);
  EXPECT_LT((model.c() - vector(local.c())).norm(), 1e-10);
}

const std::vector<int> kSameCoords = {0, 1, 2, 3, 4, 5, 6};

INSTANTIATE_TEST_SUITE_P(
    Urdfs, ModelUnusualUrdfTest,
    ::testing::Values(
        // A moving joint without an axis turns about z.
        UnusualUrdf{
            "no_axis",
            EditJoint(EditJoint(RobotUrdf(), "joint2", "<axis xyz=\"0 1 0\"/>", ""), "joint3",
                      "<axis xyz=\"0 0 1\"/>", ""),
            EditJoint(RobotUrdf(), "joint2", "<axis xyz=\"0 1 0\"/>", "<axis xyz=\"0 0 1\"/>"),
            kSameCoords, ""},
        // An axis of zero moves nothing, yet is a degree of freedom: the arm with that joint
        // fixed, and a zero column.
        UnusualUrdf{
            "zero_axis",
            EditJoint(RobotUrdf(), "joint3", "<axis xyz=\"0 0 1\"/>", "<axis xyz=\"0 0 0\"/>"),
            EditJoint(RobotUrdf(), "joint3", "type=\"revolute\"", "type=\"fixed\""),
            {0, 1, -1, 2, 3, 4, 5},
            ""},
        // A planar joint and a joint of an unknown type are fixed.
        UnusualUrdf{"planar_and_unknown_types_are_fixed", WithSideLinks("planar", "gimbal"),
                    WithSideLinks("fixed", "fixed"), kSameCoords, ""},
        UnusualUrdf{
            "planar_and_unknown_types_in_the_arm",
            EditJoint(EditJoint(RobotUrdf(), "joint3", "revolute", "planar"), "joint5", "revolute",
                      "gimbal"),
            "",
            {},
            "[norvax::qmo::Model] Incorrect robot degrees of freedom parsed from URDF: [5], "
            "expecting [7]"},
        // Moving joints count on every branch.
        UnusualUrdf{
            "moving_joints_on_other_branches",
            WithSideLinks("continuous", "prismatic"),
            "",
            {},
            "[norvax::qmo::Model] Incorrect robot degrees of freedom parsed from URDF: [9], "
            "expecting [7]"},
        // A floating joint has six degrees of freedom ...
        UnusualUrdf{"floating_joint_on_a_branch",
                    WithSideLinks("fixed", "floating"),
                    "",
                    {},
                    "[norvax::qmo::Model] Incorrect robot degrees of freedom parsed from URDF: "
                    "[13], expecting [7]"},
        // ... and seven coordinates, which cannot map onto them.
        UnusualUrdf{"floating_base_of_the_robots_count",
                    kFloatingBaseUrdf,
                    "",
                    {},
                    "[norvax::qmo::Model] Failed to find mapping from generalized coordinates to "
                    "dynamics engine's joint indices"},
        // Limits are not used: a revolute or prismatic joint needs none, a limit needs no effort
        // or velocity.
        UnusualUrdf{
            "no_limit",
            WithoutLimit(WithoutLimit(EditJoint(RobotUrdf(), "joint3", "revolute", "prismatic"),
                                      "joint2"),
                         "joint3"),
            EditJoint(RobotUrdf(), "joint3", "revolute", "prismatic"), kSameCoords, ""},
        UnusualUrdf{"limit_without_effort_or_velocity",
                    EditJoint(EditJoint(EditJoint(RobotUrdf(), "joint1", " effort=\"123.0\"", ""),
                                        "joint4", " velocity=\"2.4435\"", ""),
                              "joint6", " velocity=\"2.6180\" effort=\"39.0\"", ""),
                    RobotUrdf(), kSameCoords, ""},
        // The products an inertia leaves out are 0; those it gives stay.
        UnusualUrdf{"inertia_without_products",
                    Replaced(Replaced(RobotUrdf(), kLink3Inertia,
                                      "<inertia ixx=\"0.009406\" ixy=\"0.0004\" iyy=\"0.009406\" "
                                      "izz=\"0.003479\"/>"),
                             kLink5Inertia,
                             "<inertia ixx=\"0.005623\" iyy=\"0.005623\" izz=\"0.001620\"/>"),
                    Replaced(RobotUrdf(), kLink3Inertia,
                             "<inertia ixx=\"0.009406\" ixy=\"0.0004\" ixz=\"0\" iyy=\"0.009406\" "
                             "iyz=\"0\" izz=\"0.003479\"/>"),
                    kSameCoords, ""},
        // A ball joint, and a floating joint named "..._spherical", have three degrees of
        // freedom ...
        UnusualUrdf{"ball_joint_on_a_branch",
                    WithSideLinks("fixed", "ball"),
                    "",
                    {},
                    "[norvax::qmo::Model] Incorrect robot degrees of freedom parsed from URDF: "
                    "[10], expecting [7]"},
        UnusualUrdf{"spherical_floating_joint_on_a_branch",
                    Replaced(WithSideLinks("fixed", "floating"), "name=\"probe_mount\"",
                             "name=\"probe_spherical\""),
                    "",
                    {},
                    "[norvax::qmo::Model] Incorrect robot degrees of freedom parsed from URDF: "
                    "[10], expecting [7]"},
        // ... and four coordinates (a quaternion), which cannot map onto them.
        UnusualUrdf{"ball_joint_of_the_robots_count",
                    WithThreeDofJoint5("<joint name=\"joint5\" type=\"ball\">"),
                    "",
                    {},
                    "[norvax::qmo::Model] Failed to find mapping from generalized coordinates to "
                    "dynamics engine's joint indices"},
        UnusualUrdf{"spherical_floating_joint_of_the_robots_count",
                    WithThreeDofJoint5("<joint name=\"joint5_spherical\" type=\"floating\">"),
                    "",
                    {},
                    "[norvax::qmo::Model] Failed to find mapping from generalized coordinates to "
                    "dynamics engine's joint indices"}),
    [](const ::testing::TestParamInfo<UnusualUrdf>& info) { return info.param.name; });

// The tool's body and joint are added to the URDF's own: a name taken already is refused as the
// dynamics library's graph refuses it; without a tool the names are the URDF's.
TEST_F(ModelTest, ToolNamesTakenByTheUrdfAreRefused) {
  Connect();
  const std::string tool_link = Replaced(
      Replaced(WithSideLinks("fixed", "fixed"), "<link name=\"probe\">", "<link name=\"tool\">"),
      "<child link=\"probe\"/>", "<child link=\"tool\"/>");
  const std::string tool_joint =
      Replaced(WithSideLinks("fixed", "fixed"), "name=\"camera_mount\"", "name=\"tool_joint\"");
  const std::string both = Replaced(tool_link, "name=\"camera_mount\"", "name=\"tool_joint\"");
  for (const std::string& urdf : {tool_link, tool_joint, both}) {
    ServeUrdf(*sim_, urdf);
    Model model(*robot_, kGravity);
    EXPECT_EQ(model.J("flange").cols(), 7);
  }
  sim_->Must(
      "tool Gripper 1.5 0.01 -0.02 0.08 0.004 0.005 0.002 0.0003 -0.0002 0.0001 "
      "0.02 0 0.1 0.5 0.5 0.5 0.5");
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {tool_link, "Body name: tool already exists."},
      {tool_joint, "Joint name: tool_joint already exists."},
      {both, "Body name: tool already exists."}};
  for (const auto& [urdf, text] : refusals) {
    ServeUrdf(*sim_, urdf);
    EXPECT_EQ(ThrownText<std::domain_error>([&] { Model(*robot_, kGravity); }), text);
  }
}

// Thousands of links within the bounds load, and the model is the engine's on the same text.
TEST_F(ModelTest, LongChainWithinTheBoundsLoads) {
  Connect();
  Model model(*robot_, kGravity);
  const std::string urdf = ChainUrdf(4000);
  ServeUrdf(*sim_, urdf);
  model.Reload();
  model.Update(kPositions, kVelocities);

  KDL::Tree tree;
  std::string error;
  ASSERT_TRUE(urdf_kdl::UrdfTextToKdlTree(urdf, tree, &error)) << error;
  KdlModel local(tree, 7, kGravity, nullptr);
  local.Update(kPositions, kVelocities);
  for (const char* link : {"l1000", "flange"}) {
    EXPECT_TRUE(model.J(link).isApprox(local.J(*local.FindLink(link)), 1e-12)) << link;
  }
  EXPECT_TRUE(model.M().isApprox(local.M(), 1e-12));
  EXPECT_TRUE(model.C().isApprox(local.C(), 1e-12));
  EXPECT_LT(
      (model.C() * Eigen::Map<const Eigen::VectorXd>(kVelocities.data(), 7) - model.c()).norm(),
      1e-9 * (1.0 + model.c().norm()));
}

TEST_F(ModelTest, ReachabilityAsksTheRobotWithPoseAndSeeds) {
  Connect();
  Model model(*robot_, kGravity);
  sim_->ClearJournal();
  const std::array<double, 7> pose = {0.3, 0.1, 0.5, 0.0, 1.0, 0.0, 0.0};
  const std::vector<double> seeds = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  const auto [reachable, positions] = model.reachable(pose, seeds, true);
  EXPECT_EQ(positions.size(), 7u);
  (void)reachable;
  model.reachable(pose, seeds, false);
  const auto calls = sim_->Journal("rpc:10");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find("ints=[1] floats=[0.3 0.1 0.5 0 1 0 0 0.1 0.2 0.3 0.4 0.5 0.6 0.7]"),
            std::string::npos)
      << calls[0];
  EXPECT_NE(calls[1].find("ints=[0] "), std::string::npos) << calls[1];

  EXPECT_EQ(ThrownText<std::invalid_argument>(
                [&] { model.reachable(pose, std::vector<double>(6, 0.0), true); }),
            "[norvax::qmo::Model::reachable] Size of input vector [seed_positions] does not "
            "match robot DoF");
  EXPECT_EQ(sim_->Count("rpc:10"), 2u);

  sim_->Must("fault rpc 10 1 malformed");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { model.reachable(pose, seeds, true); }),
            "[norvax::qmo::Model::reachable] No reply from the robot");
}

// Origins "rpy" and "xyz" of the direct child joints of the first robot element, by joint
// name; the first joint of a name wins.
struct Origin {
  std::string rpy, xyz, other;  // other: the attribute "note", when present
  bool present = false;
};

std::map<std::string, Origin> FirstOrigins(const std::string& xml) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) {
    throw std::runtime_error("not XML: " + xml);
  }
  std::map<std::string, Origin> origins;
  for (auto* joint = doc.FirstChildElement("robot")->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* name = joint->Attribute("name");
    if (name == nullptr || origins.count(name) != 0) continue;
    Origin o;
    if (const auto* origin = joint->FirstChildElement("origin")) {
      o.present = true;
      o.rpy = origin->Attribute("rpy") ? origin->Attribute("rpy") : "";
      o.xyz = origin->Attribute("xyz") ? origin->Attribute("xyz") : "";
      o.other = origin->Attribute("note") ? origin->Attribute("note") : "";
    }
    origins[name] = o;
  }
  return origins;
}

struct SyncCase {
  std::string name;
  std::optional<std::string> template_text;  // none: no file at the path
  std::string fault;                         // stand-in command before the call
  std::string error;                         // text of the exception ("{path}" for the path)
  // On success: the template before and the file after.
  std::function<void(const std::string&, const std::string&)> check;
  std::string served;  // the robot's URDF, when not its own
};

std::ostream& operator<<(std::ostream& os, const SyncCase& c) {
  return os << c.name;
}

const std::string kLoadError =
    "[norvax::qmo::Model::SyncURDF] Failed to load template URDF at [{path}]";

std::string SaveError(const std::string& path) {
  return "[norvax::qmo::Model::SyncURDF] Failed to save updated URDF to [" + path + "]";
}

const char* kArmTemplate = R"(<?xml version="1.0"?>
<robot name="my_arm">
  <!-- the user's own arm description -->
  <link name="base_link"/>
  <joint name="joint1" type="revolute">
    <origin xyz="9 9 9" rpy="8 8 8" note="keep"/>
    <limit lower="-1" upper="1" velocity="1" effort="1"/>
  </joint>
  <joint name="joint2" type="revolute"><origin xyz="9 9 9"/></joint>
  <joint name="joint3" type="revolute"/>
  <joint name="joint1" type="revolute"><origin xyz="7 7 7" rpy="7 7 7"/></joint>
  <joint type="revolute"><origin xyz="6 6 6" rpy="6 6 6"/></joint>
  <joint name="elbow" type="revolute"><origin xyz="5 5 5" rpy="5 5 5"/></joint>
</robot>
)";

class ModelSyncTest : public ModelTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(ModelSyncTest, TemplateGetsTheRobotsJointOriginsOrStaysUntouched) {
  Connect();
  Model model(*robot_, kGravity);
  char dir_template[] = "/tmp/norvax-sync-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/arm.urdf";
  if (GetParam().template_text) WriteFile(path, *GetParam().template_text);
  if (!GetParam().fault.empty()) sim_->Must(GetParam().fault);
  if (!GetParam().served.empty()) ServeUrdf(*sim_, GetParam().served);
  sim_->ClearJournal();

  ::testing::internal::CaptureStderr();
  const std::string lost_transfer =
      "[norvax::qmo::Model::SyncURDF] Failed to obtain the actual URDF from server";
  std::string error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    error.clear();
    try {
      model.SyncURDF(path);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // A URDF of several MB may miss the 2 s reply wait on a loaded machine.
    if (error != lost_transfer || GetParam().error == lost_transfer) break;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    sim_->ClearJournal();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();

  std::string expected_error = GetParam().error;
  if (const auto at = expected_error.find("{path}"); at != std::string::npos) {
    expected_error.replace(at, 6, path);
  }
  EXPECT_EQ(error, expected_error);
  const bool load_error = GetParam().error == kLoadError;
  EXPECT_EQ(err.find("Error loading template URDF\n") != std::string::npos, load_error) << err;
  // A template that cannot be loaded is refused before the robot is asked.
  EXPECT_EQ(sim_->Count("rpc:5"), load_error ? 0u : 1u);
  if (!GetParam().template_text) {
    EXPECT_NE(access(path.c_str(), F_OK), 0);
  } else if (!expected_error.empty()) {
    EXPECT_EQ(ReadFile(path), *GetParam().template_text);
  } else {
    const std::string after = ReadFile(path);
    GetParam().check(*GetParam().template_text, after);
    // A second synchronisation writes the same again.
    model.SyncURDF(path);
    EXPECT_EQ(ReadFile(path), after);
  }
  std::remove(path.c_str());
  rmdir(dir_template);
}

// The robot's URDF with the origin of joint1 holding `xyz`.
std::string WithJoint1Xyz(const std::string& xyz) {
  return Replaced(RobotUrdf(), "<origin xyz=\"0 0 0.1550\" rpy=\"0 0 0\"/>",
                  "<origin xyz=\"" + xyz + "\" rpy=\"0 0 0\"/>");
}

// 0.000...0001 written out in full, three times.
const std::string kLongNumbers =
    "0." + std::string(100, '0') + "1 -0." + std::string(300, '0') + "1 1" + std::string(200, '0');

const std::string kInvalidJoint1 =
    "[norvax::qmo::Model::SyncURDF] Invalid origin of joint [joint1] in the actual URDF obtained "
    "from server";

// Origins go into the user's file as the robot wrote them, so only three finite numbers pass.
INSTANTIATE_TEST_SUITE_P(
    Origins, ModelSyncTest,
    ::testing::Values(
        SyncCase{"two_numbers", kArmTemplate, "", kInvalidJoint1, {}, WithJoint1Xyz("0 0")},
        SyncCase{"four_numbers", kArmTemplate, "", kInvalidJoint1, {}, WithJoint1Xyz("0 0 1 2")},
        SyncCase{"not_a_number", kArmTemplate, "", kInvalidJoint1, {}, WithJoint1Xyz("nan 0 0")},
        SyncCase{"infinite", kArmTemplate, "", kInvalidJoint1, {}, WithJoint1Xyz("1e999 0 0")},
        SyncCase{"commas", kArmTemplate, "", kInvalidJoint1, {}, WithJoint1Xyz("0,0,1")},
        SyncCase{"control_characters",
                 kArmTemplate,
                 "",
                 kInvalidJoint1,
                 {},
                 WithJoint1Xyz("0 0 1\x1b[2J")},
        SyncCase{
            "form_feed_between", kArmTemplate, "", kInvalidJoint1, {}, WithJoint1Xyz("0 0\f1")},
        // Three numbers in any length; only the whole attribute is bounded.
        SyncCase{"long_numbers", kArmTemplate, "", "",
                 [](const std::string&, const std::string& after) {
                   EXPECT_EQ(FirstOrigins(after).at("joint1").xyz, kLongNumbers);
                 },
                 WithJoint1Xyz(kLongNumbers)},
        SyncCase{"attribute_beyond_its_bound",
                 kArmTemplate,
                 "",
                 kInvalidJoint1,
                 {},
                 WithJoint1Xyz(std::string(5000, ' ') + "0 0 1")},
        SyncCase{"larger_than_the_bound",
                 kArmTemplate,
                 "",
                 "[norvax::qmo::Model::SyncURDF] Failed to parse the actual URDF obtained from "
                 "server: URDF text is larger than 4194304 bytes",
                 {},
                 WithJoint1Xyz("0 0 " + std::string(5 * 1024 * 1024, '1'))},
        // tinyxml2 compares each attribute with those before it in its element.
        SyncCase{
            "attributes_of_one_element",
            kArmTemplate,
            "",
            "[norvax::qmo::Model::SyncURDF] Failed to parse the actual URDF obtained from "
            "server: URDF has an element with more than 64 attributes",
            {},
            Replaced(RobotUrdf(), "<origin xyz=\"0 0 0.1550\" rpy=\"0 0 0\"/>",
                     "<origin xyz=\"0 0 0.1550\" rpy=\"0 0 0\"" + ManyAttributes(20000) + "/>")},
        SyncCase{"numbers_in_any_form", kArmTemplate, "", "",
                 [](const std::string&, const std::string& after) {
                   EXPECT_EQ(FirstOrigins(after).at("joint1").xyz, " 1e-3\t-2.5E+1  +0.0 ");
                 },
                 WithJoint1Xyz(" 1e-3\t-2.5E+1  +0.0 ")}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

// A FIFO would block the open for ever, a device such as /dev/zero would be read for ever, a
// directory is no file: all are refused before the robot is asked.
TEST_F(ModelTest, SyncRefusesATemplateThatIsNoRegularFile) {
  Connect();
  Model model(*robot_, kGravity);
  const TempDir dir;
  const std::string fifo = dir.File("arm.urdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  sim_->ClearJournal();
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
    ::testing::internal::CaptureStderr();
    std::future<std::string> sync;
    {
      // A read of /dev/zero then ends in std::bad_alloc instead of filling the memory.
      const ResourceLimit memory(RLIMIT_AS, ResourceLimit::AddressSpaceBeyondNow(rlim_t{1} << 30));
      sync = std::async(std::launch::async, [&] {
        return ThrownText<std::invalid_argument>([&] { model.SyncURDF(path); });
      });
      if (sync.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "SyncURDF blocked on " << path;
        // Let the blocked open go on: a writer that closes at once.
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      }
    }
    EXPECT_EQ(sync.get(),
              "[norvax::qmo::Model::SyncURDF] Failed to load template URDF at [" + path + "]");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error loading template URDF\n"),
              std::string::npos);
  }
  EXPECT_EQ(sim_->Count("rpc:5"), 0u);
}

// The template is opened once, before the robot is asked, and replaced only while its path still
// names the file that was read: a FIFO put in its place while the reply is on its way is never
// opened nor replaced, and the file that was read stays as it was.
TEST_F(ModelTest, SyncLeavesAFifoThatTakesTheTemplatesPlaceAndTheTemplateAlone) {
  Connect();
  Model model(*robot_, kGravity);
  const TempDir dir;
  const std::string path = dir.File("arm.urdf");
  const std::string moved = dir.File("moved.urdf");
  WriteFile(path, kArmTemplate);
  sim_->ClearJournal();
  sim_->Must("fault rpc 5 1 delay 1000");
  auto sync = std::async(std::launch::async, [&] {
    return ThrownText<std::runtime_error>([&] { model.SyncURDF(path); });
  });
  ASSERT_TRUE(sim_->WaitFor("rpc:5", 1, std::chrono::seconds(30)));
  ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int reader = -1;
  if (sync.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "SyncURDF blocked on the FIFO";
    // A reader lets the blocked open go on; the pipe takes the whole template.
    reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  }
  EXPECT_EQ(sync.get(), SaveError(path));
  if (reader >= 0) close(reader);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ReadFile(moved), kArmTemplate);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"arm.urdf", "moved.urdf"}));
}

// The template is replaced by a new file renamed over it: the file keeps its mode, and a link
// to it stays a link to the file, which gets the robot's origins.
TEST_F(ModelTest, SyncKeepsTheTemplatesModeAndTheLinksToIt) {
  Connect();
  Model model(*robot_, kGravity);
  const TempDir dir;
  const std::string file = dir.File("arm.urdf");
  const std::string link = dir.File("link.urdf");
  ASSERT_EQ(symlink("arm.urdf", link.c_str()), 0);
  const auto robot = FirstOrigins(RobotUrdf());
  for (const std::string& path : {file, link}) {
    WriteFile(file, kArmTemplate);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    model.SyncURDF(path);
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << path;
    EXPECT_EQ(std::filesystem::read_symlink(link), "arm.urdf") << path;
    EXPECT_EQ(FirstOrigins(ReadFile(file)).at("joint1").xyz, robot.at("joint1").xyz) << path;
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"arm.urdf", "link.urdf"})) << path;
  }
}

// A write that fails part way, as on a full disk, leaves the template as it was and no new file
// beside it.
TEST_F(ModelTest, SyncThatCannotWriteLeavesTheTemplateWhole) {
  Connect();
  Model model(*robot_, kGravity);
  const TempDir dir;
  const std::string path = dir.File("arm.urdf");
  WriteFile(path, kArmTemplate);
  sim_->ClearJournal();
  std::string error;
  LogCapture log;
  {
    const ResourceLimit file_size(RLIMIT_FSIZE, 64);
    error = ThrownText<std::runtime_error>([&] { model.SyncURDF(path); });
  }
  EXPECT_EQ(error, SaveError(path));
  EXPECT_EQ(sim_->Count("rpc:5"), 1u);
  EXPECT_EQ(ReadFile(path), kArmTemplate);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"arm.urdf"});
  EXPECT_EQ(log.WithPrefix(spdlog::level::warn, "[norvax::qmo::Model::SyncURDF]"),
            std::vector<std::string>{"[norvax::qmo::Model::SyncURDF] Template URDF at [" + path +
                                     "] cannot be saved: File too large"});
}

// Any program that may read the template may lock it (flock) and keep the lock, this one too
// through another open: the save waits a short while, then fails, naming the lock, and leaves
// the template untouched.
TEST_F(ModelTest, SyncRefusesATemplateThatAnotherOpenKeepsLocked) {
  Connect();
  Model model(*robot_, kGravity);
  const TempDir dir;
  const std::string path = dir.File("arm.urdf");
  WriteFile(path, kArmTemplate);
  LogCapture log;
  FileLock lock(path, LOCK_SH, false);
  ASSERT_TRUE(lock.held());
  auto syncing = std::async(std::launch::async, [&] {
    return ThrownText<std::runtime_error>([&] { model.SyncURDF(path); });
  });
  const bool ended = syncing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  lock.Release();  // a call that waits for the lock without end ends here, and fails the test
  const std::string error = syncing.get();
  EXPECT_TRUE(ended) << "SyncURDF waited for the lock";
  EXPECT_EQ(error, SaveError(path));
  EXPECT_EQ(ReadFile(path), kArmTemplate);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"arm.urdf"});
  const std::vector<std::string> warnings =
      log.WithPrefix(spdlog::level::warn, "[norvax::qmo::Model::SyncURDF]");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(
      warnings[0].find("Template URDF at [" + path + "] cannot be saved: it is locked (flock)"),
      std::string::npos)
      << warnings[0];
}

// A set-up refused a privilege that an ordinary user lacks: the test is skipped, naming it.
// Anything else a set-up cannot do fails the test.
class PrivilegeMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ctest counts a test as skipped only when its output holds this text (tests/CMakeLists.txt):
// a suite whose shared set-up fails prints gtest's own skip lines, and fails.
#define SKIP_WITHOUT_PRIVILEGE(missing) \
  GTEST_SKIP() << "needs a privilege this user lacks: " << (missing)

// The inode flags of a file or directory (lsattr), set while it lives.
class InodeFlags {
 public:
  InodeFlags(const std::string& path, int add) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &previous_) != 0) {
      if (fd_ >= 0) close(fd_);
      throw std::runtime_error("no inode flags on " + path);
    }
    int flags = previous_ | add;
    if (ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) {
      const int error = errno;
      close(fd_);
      const std::string reason = "inode flags of " + path + " cannot be set: " + strerror(error);
      // Append-only and immutable take CAP_LINUX_IMMUTABLE in the first user namespace.
      if (error == EPERM && (add & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        throw PrivilegeMissing("setting the append-only or immutable flag (CAP_LINUX_IMMUTABLE); " +
                               reason);
      }
      throw std::runtime_error(reason);
    }
  }
  ~InodeFlags() {
    ioctl(fd_, FS_IOC_SETFLAGS, &previous_);
    close(fd_);
  }
  InodeFlags(const InodeFlags&) = delete;
  InodeFlags& operator=(const InodeFlags&) = delete;

 private:
  int fd_;
  int previous_ = 0;
};

// The flags of a file a user may change (lsattr).
int UserFlags(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  const bool read = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  if (!read) throw std::runtime_error("no inode flags on " + path);
  return flags & FS_FL_USER_MODIFIABLE;
}

// Every extended attribute of a file, by name.
std::map<std::string, std::string> ExtendedAttributes(const std::string& path) {
  std::string names(65536, '\0');
  const ssize_t size = listxattr(path.c_str(), names.data(), names.size());
  if (size < 0) throw std::runtime_error("listxattr failed on " + path);
  names.resize(static_cast<std::size_t>(size));
  std::map<std::string, std::string> attributes;
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const std::string name = names.c_str() + at;
    std::string value(65536, '\0');
    const ssize_t length = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (length < 0) throw std::runtime_error("getxattr failed on " + path);
    value.resize(static_cast<std::size_t>(length));
    attributes[name] = value;
  }
  return attributes;
}

// An access control list that also lets user 65534 read: the bytes the kernel keeps for it, of
// a file's list or of a directory's default one.
std::string AccessListWithReader() {
  struct Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  const std::uint32_t kVersion = 2;
  const std::uint32_t kUndefined = 0xffffffff;
  const Entry entries[] = {{0x01, 6, kUndefined},   // owner: rw
                           {0x02, 4, 65534},        // user 65534: r
                           {0x04, 4, kUndefined},   // group: r
                           {0x10, 4, kUndefined},   // mask: r
                           {0x20, 0, kUndefined}};  // others: none
  std::string bytes(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
  bytes.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return bytes;
}

// One permitted capability (CAP_NET_BIND_SERVICE), as setcap writes it: revision 2, then the
// permitted and inheritable sets of two words each.
std::string CapabilityAttribute() {
  const std::uint32_t words[] = {0x02000000, 1u << 10, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

// Whether the user id is one this process's user namespace maps (a user namespace of an
// ordinary user, as scripts/netns-run makes, maps only that user).
bool UserIdMapped(std::uint32_t id) {
  std::ifstream map("/proc/self/uid_map");
  std::uint64_t inside = 0, outside = 0, count = 0;
  while (map >> inside >> outside >> count) {
    if (id >= inside && id - inside < count) return true;
  }
  return false;
}

void SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
  if (setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
    const int error = errno;
    const std::string reason = "setxattr " + name + " failed on " + path + ": " + strerror(error);
    if (error == EINVAL && name.rfind("system.posix_acl_", 0) == 0 && !UserIdMapped(65534)) {
      throw PrivilegeMissing(
          "an access list naming another user (65534), whom this user "
          "namespace cannot name; " +
          reason);
    }
    throw std::runtime_error(reason);
  }
}

struct SaveCase {
  std::string name;
  // Prepares the template at the path, in its directory; may return what undoes it.
  std::function<std::shared_ptr<void>(const std::string& path, const std::string& dir)> prepare;
};

std::ostream& operator<<(std::ostream& os, const SaveCase& c) {
  return os << c.name;
}

class ModelSaveTest : public ModelTest, public ::testing::WithParamInterface<SaveCase> {};

// The template keeps everything but its text, as when an editor saves it: where a new file
// renamed over it could not be the same file in all but the text, the file itself is written.
TEST_P(ModelSaveTest, TemplateKeepsAllButItsText) {
  Connect();
  Model model(*robot_, kGravity);
  const TempDir dir;
  const std::string path = dir.File("arm.urdf");
  WriteFile(path, kArmTemplate);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  std::shared_ptr<void> undo;
  try {
    undo = GetParam().prepare(path, dir.path());
  } catch (const PrivilegeMissing& missing) {
    SKIP_WITHOUT_PRIVILEGE(missing.what());
  }
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const auto attributes = ExtendedAttributes(path);
  const int flags = UserFlags(path);
  const auto entries = Entries(dir.path());

  model.SyncURDF(path);

  const auto robot = FirstOrigins(RobotUrdf());
  EXPECT_EQ(FirstOrigins(ReadFile(path)).at("joint1").xyz, robot.at("joint1").xyz);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_nlink, before.st_nlink);
  EXPECT_EQ(ExtendedAttributes(path), attributes);
  EXPECT_EQ(UserFlags(path), flags);
  EXPECT_EQ(Entries(dir.path()), entries);
  // Every name of the file has the new text.
  for (const std::string& name : entries) {
    struct stat other {};
    ASSERT_EQ(lstat((dir.path() + "/" + name).c_str(), &other), 0);
    if (S_ISREG(other.st_mode)) {
      EXPECT_EQ(other.st_ino, after.st_ino) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, ModelSaveTest,
    ::testing::Values(
        SaveCase{"alone",
                 [](const std::string&, const std::string&) { return std::shared_ptr<void>(); }},
        SaveCase{"second_hard_link",
                 [](const std::string& path, const std::string& dir) {
                   if (link(path.c_str(), (dir + "/other.urdf").c_str()) != 0) {
                     throw std::runtime_error("link failed");
                   }
                   return std::shared_ptr<void>();
                 }},
        SaveCase{"user_attribute_and_access_list",
                 [](const std::string& path, const std::string&) {
                   SetAttribute(path, "user.origin", "mine");
                   SetAttribute(path, "system.posix_acl_access", AccessListWithReader());
                   return std::shared_ptr<void>();
                 }},
        // A write into a file takes its capabilities off.
        SaveCase{"capability_attribute",
                 [](const std::string& path, const std::string&) {
                   SetAttribute(path, "security.capability", CapabilityAttribute());
                   return std::shared_ptr<void>();
                 }},
        // A new file in the directory gets an access list the template lacks.
        SaveCase{"directory_with_a_default_access_list",
                 [](const std::string&, const std::string& dir) {
                   SetAttribute(dir, "system.posix_acl_default", AccessListWithReader());
                   return std::shared_ptr<void>();
                 }},
        SaveCase{"no_dump_flag",
                 [](const std::string& path, const std::string&) {
                   return std::shared_ptr<void>(std::make_shared<InodeFlags>(path, FS_NODUMP_FL));
                 }},
        // A directory that takes new entries but lets none go.
        SaveCase{"append_only_directory",
                 [](const std::string&, const std::string& dir) {
                   return std::shared_ptr<void>(std::make_shared<InodeFlags>(dir, FS_APPEND_FL));
                 }}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

// Written in place, a save that fails part way puts the old text back; where even that finds
// no room, the warning tells that the template is cut, and to how much of its old text.
TEST_F(ModelTest, SyncInPlaceThatCannotWriteLeavesTheTemplateWholeOrSaysItIsCut) {
  Connect();
  Model model(*robot_, kGravity);
  const std::string padded = Replaced(kArmTemplate, "-->", Repeated("padding ", 1300) + "-->");
  const struct {
    const char* name;
    bool append_only_directory;  // else a second hard link keeps it in place
    std::string text;
    rlim_t limit;
    std::string warning_end;  // after "cannot be saved: File too large"
  } cases[] = {
      // Room for the old text, not for the new one with the robot's longer origins.
      {"room_for_the_old_text", true, kArmTemplate, std::string(kArmTemplate).size(), ""},
      {"room_for_less", false, padded, 4096,
       "; the old text could not be put back either: the file is now cut to its first 4096 of " +
           std::to_string(padded.size()) + " bytes, restore it"},
  };
  std::string skipped;  // the rows whose set-up lacks a privilege
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = dir.File("arm.urdf");
    WriteFile(path, c.text);
    if (!c.append_only_directory) {
      ASSERT_EQ(link(path.c_str(), dir.File("other.urdf").c_str()), 0);
    }
    const auto entries = Entries(dir.path());
    std::string error;
    LogCapture log;
    {
      std::optional<InodeFlags> append_only;
      if (c.append_only_directory) {
        try {
          append_only.emplace(dir.path(), FS_APPEND_FL);
        } catch (const PrivilegeMissing& missing) {
          skipped += std::string(skipped.empty() ? "" : "; ") + c.name + ": " + missing.what();
          continue;
        }
      }
      const ResourceLimit file_size(RLIMIT_FSIZE, c.limit);
      error = ThrownText<std::runtime_error>([&] { model.SyncURDF(path); });
    }
    EXPECT_EQ(error, SaveError(path));
    EXPECT_EQ(ReadFile(path), c.text.substr(0, c.limit));
    EXPECT_EQ(Entries(dir.path()), entries);
    EXPECT_EQ(log.WithPrefix(spdlog::level::warn, "[norvax::qmo::Model::SyncURDF]"),
              std::vector<std::string>{"[norvax::qmo::Model::SyncURDF] Template URDF at [" + path +
                                       "] cannot be saved: File too large" + c.warning_end});
  }
  // The other rows ran; a failure among them is not hidden as a skip.
  if (!skipped.empty() && !HasFailure()) SKIP_WITHOUT_PRIVILEGE(skipped);
}

// Written in place or renamed over, the template holds the same text: where the new text is
// shorter than the old, nothing of the old one stays after it.
TEST_F(ModelTest, SyncInPlaceWritesWhatARenameWould) {
  Connect();
  Model model(*robot_, kGravity);
  const std::string longer_origins =
      Replaced(kArmTemplate, "xyz=\"9 9 9\" rpy=\"8 8 8\"",
               "xyz=\"9.000000000000000000 9.000000000000000000 9.000000000000000000\" "
               "rpy=\"8.000000000000000000 8.000000000000000000 8.000000000000000000\"");
  for (const std::string& text : {std::string(kArmTemplate), longer_origins}) {
    const TempDir renamed;
    const TempDir in_place;
    WriteFile(renamed.File("arm.urdf"), text);
    WriteFile(in_place.File("arm.urdf"), text);
    ASSERT_EQ(link(in_place.File("arm.urdf").c_str(), in_place.File("other.urdf").c_str()), 0);
    model.SyncURDF(renamed.File("arm.urdf"));
    model.SyncURDF(in_place.File("arm.urdf"));
    const std::string expected = ReadFile(renamed.File("arm.urdf"));
    EXPECT_NE(expected, text);
    EXPECT_EQ(ReadFile(in_place.File("arm.urdf")), expected) << text.size() << " bytes before";
  }
}

// Written in place, the text goes only into the file that was read: a file renamed over the
// template while the robot's reply is on its way stays as it is, and so does the template, which
// keeps two other names (with one it would be renamed over).
TEST_F(ModelTest, SyncInPlaceLeavesAFileRenamedOverTheTemplateAlone) {
  Connect();
  Model model(*robot_, kGravity);
  const TempDir dir;
  const std::string path = dir.File("arm.urdf");
  const std::string newer = dir.File("newer.urdf");
  WriteFile(path, kArmTemplate);
  for (const char* name : {"other1.urdf", "other2.urdf"}) {
    ASSERT_EQ(link(path.c_str(), dir.File(name).c_str()), 0);
  }
  const std::string newer_text = Replaced(kArmTemplate, "my_arm", "newer_arm");
  WriteFile(newer, newer_text);
  sim_->ClearJournal();
  sim_->Must("fault rpc 5 1 delay 1000");
  LogCapture log;
  auto sync = std::async(std::launch::async, [&] {
    return ThrownText<std::runtime_error>([&] { model.SyncURDF(path); });
  });
  ASSERT_TRUE(sim_->WaitFor("rpc:5", 1, std::chrono::seconds(30)));
  ASSERT_EQ(std::rename(newer.c_str(), path.c_str()), 0);
  EXPECT_EQ(sync.get(), SaveError(path));
  EXPECT_EQ(ReadFile(path), newer_text);
  EXPECT_EQ(ReadFile(dir.File("other1.urdf")), kArmTemplate);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"arm.urdf", "other1.urdf", "other2.urdf"}));
  EXPECT_EQ(log.WithPrefix(spdlog::level::warn, "[norvax::qmo::Model::SyncURDF]"),
            std::vector<std::string>{"[norvax::qmo::Model::SyncURDF] Template URDF at [" + path +
                                     "] cannot be saved: the path no longer names the file that "
                                     "was read"});
}

// A template with `prolog` before its robot element and `inside` its joint.
std::string ArmTemplate(const std::string& prolog, const std::string& inside) {
  return prolog +
         "<robot name=\"t\">\n  <joint name=\"joint1\" type=\"revolute\">\n"
         "    <origin xyz=\"9 9 9\" rpy=\"8 8 8\"/>\n    " +
         inside + "\n  </joint>\n</robot>\n";
}

const std::string kDeclaration = "<?xml version=\"1.0\"?>\n";

// Forms that tinyxml2 reads otherwise than XML does, or writes back as another document: the
// user's file could not be written back as it was, so it is refused before the robot is asked.
INSTANTIATE_TEST_SUITE_P(
    Unfaithful, ModelSyncTest,
    ::testing::Values(
        SyncCase{"entity_declared_in_the_document_type",
                 ArmTemplate(kDeclaration + "<!DOCTYPE robot [<!ENTITY len \"0.5\">]>\n",
                             "<limit lower=\"-&len;\" upper=\"&len;\"/>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"attribute_default_in_the_document_type",
                 ArmTemplate(kDeclaration + "<!DOCTYPE robot [<!ATTLIST limit effort CDATA "
                                            "\"10\">]>\n",
                             "<limit lower=\"-1\" upper=\"1\"/>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"greater_than_in_the_document_types_identifier",
                 ArmTemplate(kDeclaration + "<!DOCTYPE robot SYSTEM \"robot>.dtd\">\n",
                             "<limit lower=\"-1\"/>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"entity_of_an_external_document_type_in_an_attribute",
                 ArmTemplate(kDeclaration + "<!DOCTYPE robot SYSTEM \"robot.dtd\">\n",
                             "<limit lower=\"-&len;\"/>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"entity_of_an_external_document_type_in_text",
                 ArmTemplate(kDeclaration + "<!DOCTYPE robot SYSTEM \"robot.dtd\">\n",
                             "<limit lower=\"-1\"/>&len;"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"undeclared_entity",
                 ArmTemplate(kDeclaration, "<limit lower=\"-&len;\"/>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"line_feed_by_reference_in_an_attribute",
                 ArmTemplate(kDeclaration, "<limit note=\"first&#10;second\"/>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"carriage_return_by_reference_in_text",
                 ArmTemplate(kDeclaration, "<limit/>first&#13;second"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"null_character_by_reference",
                 ArmTemplate(kDeclaration, "<limit note=\"a&#0;b\"/>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"character_reference_in_a_latin1_document",
                 ArmTemplate("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n",
                             "<limit note=\"&#233;\"/>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        // White space is formatting only where it is all the text an element holds.
        SyncCase{"white_space_beside_cdata",
                 ArmTemplate(kDeclaration, "<gazebo>   <![CDATA[x]]>   </gazebo>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"white_space_beside_text_and_an_element",
                 ArmTemplate(kDeclaration, "<gazebo>\n      <plugin/> x</gazebo>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        // Where xml:space="preserve" makes white space among children content, tinyxml2 drops
        // it and indents the children its own way.
        SyncCase{"white_space_among_children_where_xml_space_preserves_it",
                 ArmTemplate(kDeclaration, "<gazebo xml:space=\"preserve\"> <plugin/> </gazebo>"),
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"children_without_white_space_where_xml_space_preserves_it",
                 ArmTemplate(kDeclaration, "<gazebo xml:space=\"preserve\"><plugin/></gazebo>"),
                 "",
                 kLoadError,
                 {},
                 ""}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

// Every line end a CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// What tinyxml2 writes back as the same document is synchronised; only its form may change
// (indentation, quotes, references, empty elements, line ends).
INSTANTIATE_TEST_SUITE_P(
    Faithful, ModelSyncTest,
    ::testing::Values(
        SyncCase{
            "forms_written_back_as_the_same_document",
            WithCrLf(ArmTemplate(
                "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\n<?editor folded?>\n"
                "<!DOCTYPE robot SYSTEM \"robot.dtd\">\n<!-- \xC3\xA9 -->\n",
                "<limit note='a &lt; b &amp; &quot;c&quot; &#233;&#x41;' lower=\"-1\"></limit>\n\n"
                "    <gazebo><![CDATA[ raw < text ]]></gazebo>")),
            "", "",
            [](const std::string&, const std::string& after) {
              const auto robot = FirstOrigins(RobotUrdf());
              EXPECT_EQ(FirstOrigins(after).at("joint1").xyz, robot.at("joint1").xyz);
              EXPECT_EQ(FirstOrigins(after).at("joint1").rpy, robot.at("joint1").rpy);
              for (const char* kept : {"\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>",
                                       "<!DOCTYPE robot SYSTEM \"robot.dtd\">", "<?editor folded?>",
                                       "<!-- \xC3\xA9 -->", "<![CDATA[ raw < text ]]>"}) {
                EXPECT_NE(after.find(kept), std::string::npos) << kept;
              }
              tinyxml2::XMLDocument doc;
              ASSERT_EQ(doc.Parse(after.c_str(), after.size()), tinyxml2::XML_SUCCESS);
              const auto* limit =
                  doc.FirstChildElement("robot")->FirstChildElement("joint")->FirstChildElement(
                      "limit");
              ASSERT_NE(limit, nullptr);
              EXPECT_STREQ(limit->Attribute("note"),
                           "a < b & \"c\" \xC3\xA9"
                           "A");
              EXPECT_STREQ(limit->Attribute("lower"), "-1");
            },
            ""},
        // White space that xml:space="preserve" makes the text of an element, on it or on an
        // element around it, stays; xml:space="default" makes it formatting again. The children
        // of a preserving element are laid out as tinyxml2 prints them.
        SyncCase{"white_space_where_xml_space_preserves_it",
                 ArmTemplate(kDeclaration,
                             "<probe xml:space=\"preserve\">   </probe>\n"
                             "    <gazebo xml:space=\"preserve\">\n"
                             "            <probe> \t </probe>\n"
                             "            <plugin xml:space=\"default\">  </plugin>\n"
                             "        </gazebo>"),
                 "", "",
                 [](const std::string&, const std::string& after) {
                   for (const char* kept : {"<probe xml:space=\"preserve\">   </probe>",
                                            "<gazebo xml:space=\"preserve\">\n"
                                            "            <probe> \t </probe>\n"
                                            "            <plugin xml:space=\"default\"/>\n"
                                            "        </gazebo>"}) {
                     EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
                   }
                 },
                 ""}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Templates, ModelSyncTest,
    ::testing::Values(
        SyncCase{"missing", std::nullopt, "", kLoadError, {}, ""},
        SyncCase{"malformed", "<robot name=\"t\"><joint name=\"joint1\">", "", kLoadError, {}, ""},
        SyncCase{"without_robot_element",
                 "<?xml version=\"1.0\"?>\n<model name=\"t\"><joint name=\"joint1\">"
                 "<origin xyz=\"0 0 0\" rpy=\"0 0 0\"/></joint></model>\n",
                 "",
                 kLoadError,
                 {},
                 ""},
        SyncCase{"urdf_refused",
                 kArmTemplate,
                 "fault rpc 5 1 fail",
                 "[norvax::qmo::Model::SyncURDF] Failed to obtain the actual URDF from server",
                 {},
                 ""},
        SyncCase{"urdf_not_xml",
                 kArmTemplate,
                 "fault rpc 5 1 empty",
                 "[norvax::qmo::Model::SyncURDF] Failed to parse the actual URDF obtained from "
                 "server",
                 {},
                 ""},
        SyncCase{"foreign_joints",
                 "<robot name=\"t\"><joint name=\"elbow\"><origin xyz=\"1 2 3\" rpy=\"0 0 1\"/>"
                 "</joint></robot>",
                 "", "",
                 [](const std::string&, const std::string& after) {
                   const auto origins = FirstOrigins(after);
                   EXPECT_EQ(origins.at("elbow").xyz, "1 2 3");
                   EXPECT_EQ(origins.at("elbow").rpy, "0 0 1");
                 },
                 ""},
        SyncCase{"arm", kArmTemplate, "", "",
                 [](const std::string& before, const std::string& after) {
                   const auto robot = FirstOrigins(RobotUrdf());
                   const auto origins = FirstOrigins(after);
                   // The first joint1 takes the robot's text; what else its origin has stays.
                   EXPECT_EQ(origins.at("joint1").xyz, robot.at("joint1").xyz);
                   EXPECT_EQ(origins.at("joint1").rpy, robot.at("joint1").rpy);
                   EXPECT_EQ(origins.at("joint1").other, "keep");
                   // rpy is created where the template had none.
                   EXPECT_EQ(origins.at("joint2").xyz, robot.at("joint2").xyz);
                   EXPECT_EQ(origins.at("joint2").rpy, robot.at("joint2").rpy);
                   // No origin element is created.
                   EXPECT_FALSE(origins.at("joint3").present);
                   EXPECT_EQ(origins.at("elbow").xyz, "5 5 5");
                   // The second joint1, the nameless joint, the limits and the comment stay.
                   for (const char* kept :
                        {"<origin xyz=\"7 7 7\" rpy=\"7 7 7\"/>",
                         "<origin xyz=\"6 6 6\" rpy=\"6 6 6\"/>",
                         "<limit lower=\"-1\" upper=\"1\" velocity=\"1\" effort=\"1\"/>",
                         "<!-- the user's own arm description -->"}) {
                     EXPECT_NE(before.find(kept), std::string::npos) << kept;
                     EXPECT_NE(after.find(kept), std::string::npos) << kept;
                   }
                 },
                 ""}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

// A refused template is told of once at warning level, with the check that refused it.
TEST_F(ModelTest, SyncTellsWhyItRefusedTheTemplate) {
  Connect();
  Model model(*robot_, kGravity);
  const TempDir dir;
  const std::string internal_subset = ArmTemplate(
      kDeclaration + "<!DOCTYPE robot [<!ENTITY len \"0.5\">]>\n", "<limit lower=\"-&len;\"/>");
  const std::string external_entity =
      ArmTemplate(kDeclaration + "<!DOCTYPE robot SYSTEM \"robot.dtd\">\n", "<limit/>&len;");
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: a directory at the path
    std::string why;
  } cases[] = {
      {"missing.urdf", "", "cannot be opened: No such file or directory"},
      {"directory.urdf", std::nullopt, "is not a regular file"},
      {"comment.urdf", "<robot name=\"t\">\n<!-- a -- b -->\n</robot>\n",
       "is not well-formed XML: not well-formed (invalid token) at line 2"},
      {"latin1.urdf", "<robot name=\"t\">\n\n<link name=\"caf\xE9\"/>\n</robot>\n",
       "is not well-formed XML: not well-formed (invalid token) at line 3"},
      {"subset.urdf", internal_subset,
       "cannot be written back faithfully: a document type with an internal subset at line 2"},
      {"external.urdf", external_entity,
       "cannot be written back faithfully: a reference to entity [len], declared outside the "
       "document, at line 6"},
      {"cdata.urdf", ArmTemplate(kDeclaration, "<gazebo>   <![CDATA[x]]>   </gazebo>"),
       "cannot be written back faithfully: the XML library would change it at line 5"},
      {"model.urdf", "<model name=\"t\"/>\n", "has no robot element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    if (!c.text) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (!c.text->empty()) {
      WriteFile(path, *c.text);
    }
    LogCapture log;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ThrownText<std::invalid_argument>([&] { model.SyncURDF(path); }),
              "[norvax::qmo::Model::SyncURDF] Failed to load template URDF at [" + path + "]");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.WithPrefix(spdlog::level::warn, "[norvax::qmo::Model::SyncURDF]"),
              std::vector<std::string>{"[norvax::qmo::Model::SyncURDF] Template URDF at [" + path +
                                       "] " + c.why});
  }
}

}  // namespace
}  // namespace norvax::qmo
