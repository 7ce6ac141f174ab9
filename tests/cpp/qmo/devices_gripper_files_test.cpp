#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <norvax/qmo/device.h>
#include <norvax/qmo/file_io.h>
#include <norvax/qmo/gripper.h>

#include "robot_impl.h"
#include "robot_parts_support.h"

namespace norvax::qmo::testing {
namespace {

namespace fs = std::filesystem;

// ---- Devices

// The suite's stand-in keeps what a case enabled or disabled: each starts from the defaults.
class DeviceTest : public ConnectedRobotTest {
 protected:
  void SetUp() override {
    sim_->Must("device Camera 0");
    sim_->Must("device Conveyor 1");
    ConnectedRobotTest::SetUp();
  }
};

TEST_F(DeviceTest, ListAndExistReadTheRobotsDevices) {
  Device device(*robot_);
  EXPECT_EQ(device.list(), (std::map<std::string, bool>{{"Camera", false}, {"Conveyor", true}}));
  EXPECT_TRUE(device.exist("Camera"));
  EXPECT_FALSE(device.exist("camera"));

  // A name that repeats keeps its first flag.
  sim_->Fault("rpc", 40, "1", "dupname");
  EXPECT_EQ(device.list(), (std::map<std::string, bool>{{"Camera", false}, {"Conveyor", true}}));

  // Names and flags of different counts fail the list; exist reports it as no reply.
  for (const std::string kind : {"extraname", "extravalue"}) {
    SCOPED_TRACE(kind);
    sim_->Fault("rpc", 40, "1", kind);
    EXPECT_EQ(
        Catch([&] { device.list(); }),
        (Thrown{"runtime_error", "[norvax::qmo::Device::list] Failed to deliver the request"}));
    sim_->Fault("rpc", 40, "1", kind);
    EXPECT_EQ(Catch([&] { device.exist("Camera"); }),
              (Thrown{"runtime_error", "[norvax::qmo::Device::exist] No reply from the robot"}));
  }
}

TEST_F(DeviceTest, EnableAndDisableNameTheirVerb) {
  Device device(*robot_);
  device.Enable("Camera");
  device.Disable("Conveyor");
  const auto sent = sim_->Journal("rpc:41");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(JournalField(sent[0], "long"), "\"Camera\"");
  EXPECT_EQ(JournalField(sent[0], "ints"), "[1]");
  EXPECT_EQ(JournalField(sent[1], "long"), "\"Conveyor\"");
  EXPECT_EQ(JournalField(sent[1], "ints"), "[0]");
  EXPECT_EQ(device.list(), (std::map<std::string, bool>{{"Camera", true}, {"Conveyor", false}}));

  sim_->ClearJournal();
  EXPECT_EQ(Catch([&] { device.Disable("Lamp"); }),
            (Thrown{"logic_error",
                    "[norvax::qmo::Device::Disable] The specified device [Lamp] "
                    "does not exist"}));
  EXPECT_EQ(Catch([&] { device.Enable("Lamp"); }),
            (Thrown{"logic_error",
                    "[norvax::qmo::Device::Enable] The specified device [Lamp] "
                    "does not exist"}));
  EXPECT_EQ(SentIds(), (std::vector<int>{40, 40}));

  sim_->Fault("rpc", 41, "1", "fail");
  EXPECT_EQ(
      Catch([&] { device.Enable("Camera"); }),
      (Thrown{"runtime_error", "[norvax::qmo::Device::Enable] Failed to deliver the request"}));
  sim_->Fault("rpc", 40, "1", "noreply");
  EXPECT_EQ(Catch([&] { device.Disable("Camera"); }),
            (Thrown{"runtime_error", "[norvax::qmo::Device::exist] No reply from the robot"}));
}

TEST_F(DeviceTest, CommandSendsItsParametersInKeyOrder) {
  Device device(*robot_);
  // Upper case sorts before lower case.
  device.Command("Conveyor", {{"a", 0.5}, {"B", 2}, {"c", -3}});
  device.Command("Conveyor", {});
  const auto sent = sim_->Journal("rpc:42");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(JournalField(sent[0], "long"), "\"Conveyor\"");
  EXPECT_EQ(JournalField(sent[0], "strings"), "[\"B\" \"a\" \"c\"]");
  EXPECT_EQ(JournalField(sent[0], "floats"), "[2 0.5 -3]");
  EXPECT_EQ(JournalField(sent[1], "strings"), "[]");
  EXPECT_EQ(JournalField(sent[1], "floats"), "[]");

  sim_->ClearJournal();
  EXPECT_EQ(Catch([&] {
              device.Command("Camera", {{"zoom", 2}});
            }),
            (Thrown{"logic_error",
                    "[norvax::qmo::Device::Command] The specified device [Camera] "
                    "is not enabled yet"}));
  EXPECT_EQ(Catch([&] {
              device.Command("Lamp", {{"zoom", 2}});
            }),
            (Thrown{"logic_error",
                    "[norvax::qmo::Device::Command] The specified device [Lamp] "
                    "does not exist"}));
  EXPECT_EQ(SentIds(), (std::vector<int>{40, 40}));

  sim_->Fault("rpc", 40, "1", "extravalue");
  EXPECT_EQ(Catch([&] { device.Command("Conveyor", {}); }),
            (Thrown{"runtime_error", "[norvax::qmo::Device::Command] No reply from the robot"}));
  sim_->Fault("rpc", 42, "1", "fail");
  EXPECT_EQ(
      Catch([&] { device.Command("Conveyor", {}); }),
      (Thrown{"runtime_error", "[norvax::qmo::Device::Command] Failed to deliver the request"}));
}

// ---- Gripper

// Each case starts once gripper commands reach the controller, with the entries of that Stop.
class GripperTest : public ConnectedRobotTest {
 protected:
  void SetUp() override {
    ConnectedRobotTest::SetUp();
    gripper_ = std::make_unique<Gripper>(*robot_);
    stop_ = StopUntilDelivered(*sim_, *gripper_);
    ASSERT_FALSE(stop_.empty());
    sim_->ClearJournal();
  }
  std::unique_ptr<Gripper> gripper_;
  std::vector<std::string> stop_;
};

TEST_F(GripperTest, StopHoldsThenReleasesWithAllElseZero) {
  ASSERT_EQ(stop_.size(), 2u);
  EXPECT_EQ(JournalField(stop_[0], "control_mode"), "2");
  EXPECT_EQ(JournalField(stop_[1], "control_mode"), "0");
  for (const auto& line : stop_) {
    EXPECT_EQ(JournalField(line, "width"), "0");
    EXPECT_EQ(JournalField(line, "force"), "0");
    EXPECT_EQ(JournalField(line, "velocity"), "0");
  }
}

TEST_F(GripperTest, RefusesToMoveInIdle) {
  Gripper& gripper = *gripper_;
  const std::vector<std::pair<std::string, std::function<void()>>> refused = {
      {"Init", [&] { gripper.Init(); }},
      {"Grasp", [&] { gripper.Grasp(20); }},
      {"Move", [&] { gripper.Move(0.05, 0.1, 30); }},
  };
  for (const auto& [name, call] : refused) {
    EXPECT_EQ(Catch(call), (Thrown{"logic_error", "[norvax::qmo::Gripper::" + name +
                                                      "] Gripper control is not supported in "
                                                      "IDLE mode"}));
  }
  // A Stop behind them: whatever arrives is the Stop's, the refused commands sent nothing.
  gripper.Stop();
  ASSERT_TRUE(sim_->WaitFor("gripper", 1));
  for (const auto& line : sim_->Journal("gripper")) {
    const std::string mode = JournalField(line, "control_mode");
    EXPECT_TRUE(mode == "2" || mode == "0") << line;
  }
}

// Only IDLE refuses: a client that never learnt the robot's mode still commands the gripper.
TEST_F(GripperTest, UnknownModeIsAccepted) {
  Gripper& gripper = *gripper_;
  auto& client = *detail::RobotAccess::ImplSlot(*robot_)->client;
  client.stored_ctrl_mode.store(static_cast<int>(tcz::ExtCtrlMode::UNKNOWN));
  gripper.Init();
  ASSERT_TRUE(sim_->WaitFor("gripper", 1));
  EXPECT_EQ(JournalField(sim_->Journal("gripper").at(0), "control_mode"), "1");
  client.stored_ctrl_mode.store(static_cast<int>(tcz::ExtCtrlMode::IDLE));
}

TEST_F(GripperTest, CommandsOutsideIdleAndTheStatesOfTheServer) {
  Gripper& gripper = *gripper_;
  EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  // The command writer keeps only the latest command: each is awaited before the next.
  gripper.Init();
  ASSERT_TRUE(sim_->WaitFor("gripper", 1));
  gripper.Grasp(20);
  ASSERT_TRUE(sim_->WaitFor("gripper", 2));
  gripper.Move(0.05, 0.1, 30);
  ASSERT_TRUE(sim_->WaitFor("gripper", 3));
  const auto sent = sim_->Journal("gripper");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].substr(sent[0].find("gripper")),
            "gripper width=0 force=0 velocity=0 control_mode=1");
  EXPECT_EQ(sent[1].substr(sent[1].find("gripper")),
            "gripper width=0 force=20 velocity=0 control_mode=4");
  EXPECT_EQ(sent[2].substr(sent[2].find("gripper")),
            "gripper width=0.05 force=30 velocity=0.1 control_mode=3");
  // The move shows in the server states: moving, then at rest at the width.
  using norvax::qmo_client::testing::WaitUntil;
  EXPECT_TRUE(WaitUntil([&] { return gripper.moving(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(WaitUntil([&] { return !gripper.moving() && gripper.states().width == 0.05f; },
                        std::chrono::seconds(5)));
  EnterMode(*robot_, Mode::IDLE);

  // A grasp reports its force.
  sim_->Set("gripper 0 12 0.08 0");
  ASSERT_TRUE(WaitUntil([&] { return gripper.states().force == 12.0; }, std::chrono::seconds(5)));
  const GripperStates states = gripper.states();
  EXPECT_EQ(states.width, 0.0);
  EXPECT_FLOAT_EQ(states.max_width, 0.08);
}

// Two grippers of one robot, each on its own thread, share the held command: every command
// that arrives is one of the two whole commands, never a mix of both.
TEST_F(GripperTest, TwoGrippersOnTwoThreadsSendWholeCommands) {
  EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  sim_->ClearJournal();
  Gripper other(*robot_);
  constexpr int kCommands = 200;
  std::thread mover([&] {
    for (int i = 0; i < kCommands; ++i) gripper_->Move(0.05, 0.1, 30);
  });
  std::thread grasper([&] {
    for (int i = 0; i < kCommands; ++i) other.Grasp(20);
  });
  mover.join();
  grasper.join();
  EnterMode(*robot_, Mode::IDLE);
  const auto sent = sim_->Journal("gripper");
  EXPECT_FALSE(sent.empty());
  for (const auto& line : sent) {
    const std::string command = line.substr(line.find("gripper"));
    EXPECT_TRUE(command == "gripper width=0.05 force=30 velocity=0.1 control_mode=3" ||
                command == "gripper width=0 force=20 velocity=0 control_mode=4")
        << command;
  }
}

// ---- Trajectory upload

// Files for one test, removed with it.
class UploadTest : public ConnectedRobotTest {
 protected:
  void SetUp() override {
    ConnectedRobotTest::SetUp();
    dir_ = fs::temp_directory_path() / ("norvax-upload-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    file_io_ = std::make_unique<FileIO>(*robot_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Bytes that differ from piece to piece, so that a piece out of place shows.
  static std::string Content(std::size_t size) {
    std::string content(size, ' ');
    for (std::size_t i = 0; i < size; ++i) {
      content[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[(i / 7 + i / 10240) % 36];
    }
    return content;
  }
  std::string Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_.string();
  }
  static std::string Hex(const std::string& bytes) {
    std::string out;
    char byte[3];
    for (unsigned char c : bytes) {
      std::snprintf(byte, sizeof byte, "%02x", c);
      out += byte;
    }
    return out;
  }

  fs::path dir_;
  std::unique_ptr<FileIO> file_io_;
};

struct UploadCase {
  std::size_t size;
  std::vector<std::size_t> pieces;
};

TEST_F(UploadTest, FileIsSentInPiecesWithTheLastAlwaysSent) {
  const std::vector<UploadCase> cases = {
      {25000, {10240, 10240, 4520}}, {20480, {10240, 10240, 0}}, {0, {0}}, {100, {100}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    sim_->ClearJournal();
    const std::string content = Content(c.size);
    const std::string name = "traj_" + std::to_string(c.size) + ".txt";
    file_io_->UploadTrajFile(Write(name, content), name);

    const auto sent = sim_->Journal("rpc:60");
    ASSERT_EQ(sent.size(), c.pieces.size() + 1);
    std::size_t offset = 0;
    for (std::size_t k = 0; k < c.pieces.size(); ++k) {
      EXPECT_EQ(JournalField(sent[k], "ints"), "[" + std::to_string(k + 1) + "]");
      EXPECT_EQ(JournalField(sent[k], "long"), "\"" + content.substr(offset, c.pieces[k]) + "\"");
      offset += c.pieces[k];
    }
    EXPECT_EQ(JournalField(sent.back(), "ints"), "[-1 " + std::to_string(c.size) + "]");
    EXPECT_EQ(JournalField(sent.back(), "long"), "\"" + name + "\"");
    const auto stored = sim_->Must("file " + name).lines;
    EXPECT_EQ(stored.empty() ? "" : stored.at(0), Hex(content));
  }
}

TEST_F(UploadTest, FilesThatCannotBeSentWholeAreRefusedBeforeAnything) {
  const std::string dir = Write("good.txt", Content(100));
  Write("zero.txt", std::string("line\0line", 9));
  fs::create_directories(dir_ / "sub");
  {
    // Sparse: its size needs no disk.
    std::ofstream huge(dir_ / "huge.txt", std::ios::binary);
    huge.seekp(std::streamoff{1} << 31);
    huge.put('x');
  }
  const std::string load =
      "[norvax::qmo::FileIO::UploadTrajFile] Failed to load the specified file [";
  struct Case {
    std::string name;
    std::string dir, file;
    Thrown thrown;
  };
  const std::vector<Case> cases = {
      {"Missing", dir, "missing.txt", {"invalid_argument", load + dir + "/missing.txt]"}},
      // The path is joined as text.
      {"DirEndingInSlash",
       dir + "/",
       "missing.txt",
       {"invalid_argument", load + dir + "//missing.txt]"}},
      {"EmptyDir",
       "",
       "norvax-no-such-file.txt",
       {"invalid_argument", load + "/norvax-no-such-file.txt]"}},
      {"Directory", dir, "sub", {"invalid_argument", load + dir + "/sub]"}},
      // Files whose content does not match their reported size: as if they changed while read.
      {"LongerThanItsSize",
       "/proc/self",
       "environ",
       {"invalid_argument", load + "/proc/self/environ]"}},
      {"NoSize", "/proc/self", "status", {"invalid_argument", load + "/proc/self/status]"}},
      {"ShorterThanItsSize",
       "/sys/kernel",
       "uevent_seqnum",
       {"invalid_argument", load + "/sys/kernel/uevent_seqnum]"}},
      {"ZeroBytes",
       dir,
       "zero.txt",
       {"invalid_argument", "[norvax::qmo::FileIO::UploadTrajFile] The specified file [" + dir +
                                "/zero.txt] contains zero bytes and cannot be transferred"}},
      {"TooLarge",
       dir,
       "huge.txt",
       {"length_error", "[norvax::qmo::FileIO::UploadTrajFile] The specified file [" + dir +
                            "/huge.txt] is too large to transfer"}},
      // Names that leave only a directory to read fail as files that cannot be loaded.
      {"EmptyName", dir, "", {"invalid_argument", load + dir + "/]"}},
      {"DotName", dir, ".", {"invalid_argument", load + dir + "/.]"}},
      {"ParentName", dir + "/sub", "..", {"invalid_argument", load + dir + "/sub/..]"}},
      // A zero byte would cut the name short on the robot's side.
      {"ZeroByteInName",
       dir,
       std::string("good.txt\0x", 10),
       {"invalid_argument",
        "[norvax::qmo::FileIO::UploadTrajFile] Invalid file name [good.txt\\0x]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Catch([&] { file_io_->UploadTrajFile(c.dir, c.file); }), c.thrown);
  }
  EXPECT_EQ(sim_->Count("rpc"), 0u);
}

// The robot decides which names it takes: the client reads the path joined as text and sends
// the name unchanged, separators and all.
TEST_F(UploadTest, NamesGoToTheRobotAsGiven) {
  fs::create_directories(dir_ / "sub");
  const std::string content = Content(300);
  Write("sub/traj.bin", content);
  Write("back\\slash.bin", content);
  const struct {
    std::string name;
    std::string journal;  // as the stand-in's journal quotes it
  } cases[] = {{"sub/traj.bin", "\"sub/traj.bin\""}, {"back\\slash.bin", "\"back\\\\slash.bin\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->ClearJournal();
    file_io_->UploadTrajFile(dir_.string(), c.name);
    const auto sent = sim_->Journal("rpc:60");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(JournalField(sent[0], "long"), "\"" + content + "\"");
    EXPECT_EQ(JournalField(sent[1], "ints"), "[-1 300]");
    EXPECT_EQ(JournalField(sent[1], "long"), c.journal);
    const auto stored = sim_->Must("file " + c.name).lines;
    EXPECT_EQ(stored.empty() ? "" : stored.at(0), Hex(content));
  }
}

TEST_F(UploadTest, FailedPiecesAndCompletionStopTheUpload) {
  // The suite's stand-in keeps the files of the cases before.
  const std::vector<std::string> before = sim_->Must("files").lines;
  ASSERT_EQ(std::count(before.begin(), before.end(), "traj.txt 25000"), 0);
  const std::string dir = Write("traj.txt", Content(25000));
  sim_->Fault("rpc", 60, "1", "fail");
  EXPECT_EQ(
      Catch([&] { file_io_->UploadTrajFile(dir, "traj.txt"); }),
      (Thrown{"runtime_error", "[norvax::qmo::FileIO::UploadTrajFile] Failed to transfer file"}));
  // Nothing follows the failed piece, least of all a completion.
  EXPECT_EQ(sim_->Count("rpc:60"), 1u);

  // The robot drops the only piece: it refuses the completion.
  sim_->ClearJournal();
  const std::string small = Write("small.txt", Content(100));
  sim_->Fault("rpc", 60, "1", "ignore");
  EXPECT_EQ(Catch([&] { file_io_->UploadTrajFile(small, "small.txt"); }),
            (Thrown{"runtime_error",
                    "[norvax::qmo::FileIO::UploadTrajFile] Failed to complete file transfer"}));
  EXPECT_EQ(sim_->Count("rpc:60"), 2u);
  EXPECT_EQ(sim_->Must("files").lines, before);

  // A later upload starts again at piece 1.
  sim_->ClearJournal();
  file_io_->UploadTrajFile(dir, "traj.txt");
  EXPECT_EQ(JournalField(sim_->Journal("rpc:60").at(0), "ints"), "[1]");
  std::vector<std::string> after = before;
  after.push_back("traj.txt 25000");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(sim_->Must("files").lines, after);
}

// The robot assembles one file at a time from the pieces in the order they come: two uploads
// over one connection must not interleave. Calls of one connection go out one at a time, so a
// second upload could only slip in between two pieces of the first: the stand-in answers the
// first piece 600 ms late, by when the second upload waits, and then the first has a hundred
// gaps between its pieces in which the second would take its turn.
TEST_F(UploadTest, ConcurrentUploadsOfOneRobotArriveWhole) {
  constexpr std::size_t kFirstPieces = 100;
  // Different bytes in each file: the first's pieces and its completion, then the second's
  // three pieces and its completion.
  const std::string first = Content((kFirstPieces - 1) * 10240 + 77);
  const std::string second(2 * 10240 + 5, 'Z');
  const std::string dir = Write("first.txt", first);
  Write("second.txt", second);
  FileIO other(*robot_);
  sim_->Must("fault rpc 60 1 delay 600");
  Thrown thrown_first, thrown_second;
  std::thread a([&] { thrown_first = Catch([&] { file_io_->UploadTrajFile(dir, "first.txt"); }); });
  const bool first_in_flight = sim_->WaitFor("rpc:60", 1, std::chrono::seconds(10));
  std::thread b([&] { thrown_second = Catch([&] { other.UploadTrajFile(dir, "second.txt"); }); });
  a.join();
  b.join();
  ASSERT_TRUE(first_in_flight);
  EXPECT_EQ(thrown_first, (Thrown{"none", ""}));
  EXPECT_EQ(thrown_second, (Thrown{"none", ""}));
  // Every request of the first upload, then every request of the second.
  std::string order;
  for (const auto& entry : sim_->Journal("rpc:60")) {
    const std::string arg = norvax::qmo_client::testing::JournalLongArg(entry);
    order += arg == "second.txt" || arg.rfind('Z', 0) == 0 ? '2' : '1';
  }
  EXPECT_EQ(order, std::string(kFirstPieces + 1, '1') + "2222");
  const auto stored_first = sim_->Must("file first.txt").lines;
  const auto stored_second = sim_->Must("file second.txt").lines;
  EXPECT_EQ(stored_first.empty() ? "" : stored_first.at(0), Hex(first));
  EXPECT_EQ(stored_second.empty() ? "" : stored_second.at(0), Hex(second));
}

TEST_F(UploadTest, OutsideIdleNothingIsOpenedOrSent) {
  EnterMode(*robot_, Mode::NRT_JOINT_POSITION);
  sim_->ClearJournal();
  // A missing file shows that the mode is refused before the file is opened.
  EXPECT_EQ(
      Catch([&] { file_io_->UploadTrajFile(dir_.string(), "missing.txt"); }),
      (Thrown{"logic_error", "[norvax::qmo::FileIO::UploadTrajFile] Robot is not in IDLE mode"}));
  EXPECT_EQ(sim_->Count("rpc"), 0u);
  EnterMode(*robot_, Mode::IDLE);
}

}  // namespace
}  // namespace norvax::qmo::testing
