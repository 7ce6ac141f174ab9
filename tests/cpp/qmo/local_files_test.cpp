// Saves of one file that meet: each leaves the file holding one whole text.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "local_files.h"
#include "support/file_lock.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace norvax::qmo_client {
namespace {

using norvax::testing::FileLock;
using norvax::testing::ReadFile;
using norvax::testing::TempDir;

// Two saves started together, each from its own reading of the file, many times over: written
// into the file itself (it has a second name) or renamed over it, the file holds one of the two
// texts whole, and a save that reported success is the one whose text it holds or one that
// came before it. The texts differ in length, so that a longer one's tail would show.
TEST(RegularFileTest, TwoSavesAtOnceLeaveOneWholeText) {
  const std::string first(384 * 1024, 'a');
  const std::string second(256 * 1024, 'b');
  constexpr int kRounds = 60;
  for (const bool second_name : {true, false}) {
    SCOPED_TRACE(second_name ? "written in place" : "renamed over");
    const TempDir dir;
    const std::string path = dir.File("arm.urdf");
    std::ofstream(path, std::ios::binary) << "<robot/>\n";
    if (second_name) {
      ASSERT_EQ(link(path.c_str(), dir.File("other.urdf").c_str()), 0);
    }
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<int> ready{0};
      bool saved[2] = {false, false};
      const auto save = [&](int which, const std::string& text) {
        RegularFile file(path);
        std::string read;
        if (!file.is_open() || !file.Read(read)) return;
        // Both have read the file before either saves.
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        saved[which] = file.Save(text);
      };
      std::thread a(save, 0, std::cref(first));
      std::thread b(save, 1, std::cref(second));
      a.join();
      b.join();
      const std::string now = ReadFile(path);
      const bool whole = now == first || now == second;
      ASSERT_TRUE(whole) << "round " << round << ": " << now.size() << " bytes, starting "
                         << now.substr(0, 1) << ", ending " << now.substr(now.size() - 1);
      ASSERT_TRUE(saved[now == first ? 0 : 1]) << "round " << round;
      if (second_name) {
        // One save waited for the other and wrote into the same file after it.
        EXPECT_TRUE(saved[0] && saved[1]) << "round " << round;
        EXPECT_EQ(ReadFile(dir.File("other.urdf")), now) << "round " << round;
      }
    }
  }
}

struct HeldLock {
  std::string name;
  int operation;  // LOCK_EX or LOCK_SH
  bool other_process;
  bool second_name;  // written in place rather than renamed over
};

// A lock on the file needs only read access: another user, or this program through another
// open, may hold one for ever. The save waits a short while, then refuses and leaves the file
// as it was; once the lock is let go, the same save goes through.
TEST(RegularFileTest, SaveRefusesAFileThatAnotherOpenKeepsLocked) {
  const std::vector<HeldLock> cases = {
      {"exclusive, another process", LOCK_EX, true, false},
      {"shared, another process", LOCK_SH, true, false},
      {"exclusive, this process", LOCK_EX, false, false},
      {"shared, this process", LOCK_SH, false, false},
      {"exclusive, another process, written in place", LOCK_EX, true, true},
      {"shared, this process, written in place", LOCK_SH, false, true},
  };
  const std::string old_text = "<robot name=\"old\"/>\n";
  const std::string new_text = "<robot name=\"new\"/>\n";
  for (const HeldLock& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = dir.File("arm.urdf");
    std::ofstream(path, std::ios::binary) << old_text;
    std::vector<std::string> names = {"arm.urdf"};
    if (c.second_name) {
      ASSERT_EQ(link(path.c_str(), dir.File("other.urdf").c_str()), 0);
      names.push_back("other.urdf");
    }
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    RegularFile file(path);
    std::string read;
    ASSERT_TRUE(file.is_open() && file.Read(read)) << file.failure();

    FileLock lock(path, c.operation, c.other_process);
    ASSERT_TRUE(lock.held());
    auto saving = std::async(std::launch::async, [&] { return file.Save(new_text); });
    const bool ended = saving.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    lock.Release();  // a save that waits for the lock without end ends here, and fails the test
    const bool saved = saving.get();
    EXPECT_TRUE(ended) << "the save waited for the lock";
    EXPECT_FALSE(saved);
    EXPECT_NE(file.failure().find("locked (flock)"), std::string::npos) << file.failure();
    EXPECT_EQ(ReadFile(path), old_text);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      entries.push_back(entry.path().filename().string());
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, names);

    EXPECT_TRUE(file.Save(new_text)) << file.failure();
    EXPECT_EQ(ReadFile(path), new_text);
  }
}

}  // namespace
}  // namespace norvax::qmo_client
