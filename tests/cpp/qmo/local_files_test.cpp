// Saves of one file that meet: each leaves the file holding one whole text.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "local_files.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace norvax::qmo_client {
namespace {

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

}  // namespace
}  // namespace norvax::qmo_client
