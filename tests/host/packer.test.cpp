// The asset packer as a build step: outputs are rewritten only when their content changes
// (so an unchanged web root recompiles nothing), and a web root without a start page is refused.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Exit code of one packer run, -1 when it did not exit normally, and everything it printed.
struct PackRun {
  int status;
  std::string output;
};

// Runs the packer through the shell with both streams sent to a log beside the output folder, then
// reads the log back; paths are single-quoted, and --name t gives outputs named t.bin, t.S and
// t_index.cpp.
PackRun pack(const fs::path& root, const fs::path& out) {
  const fs::path log = out.string() + ".log";
  const std::string command = std::string(VELMORA_PACK_ASSETS) + " --root '" + root.string() + "' --out '" +
                              out.string() + "' --name t --function t_assets > '" + log.string() + "' 2>&1";
  const int raw = std::system(command.c_str());
  std::ifstream in(log);
  std::ostringstream s;
  s << in.rdbuf();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, s.str()};
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // Binary mode keeps the bytes exactly as given.
  std::ofstream(p, std::ios::binary) << text;
}

class Packer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so concurrent runs and the two tests
    // never share a folder; leftovers from an earlier run are cleared.
    dir = fs::temp_directory_path() /
          ("velmora-packer-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    root = dir / "root";
    out = dir / "out";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir, root, out;
};

TEST_F(Packer, RewritesOutputsOnlyWhenTheirContentChanges) {
  write(root / "index.html", "<!doctype html><p>start</p>\n");
  write(root / "a.js", "export const a = 1;\n");
  ASSERT_EQ(pack(root, out).status, 0);
  const fs::path files[] = {out / "t.bin", out / "t.S", out / "t_index.cpp"};
  fs::file_time_type before[3];
  for (int i = 0; i < 3; ++i) before[i] = fs::last_write_time(files[i]);

  // The pause lets a rewrite of any output show up as a newer time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const PackRun again = pack(root, out);
  ASSERT_EQ(again.status, 0);
  // The reused count is of input files: index.html and a.js are both found unchanged, and none of
  // the three outputs may be touched.
  EXPECT_NE(again.output.find("(2 reused)"), std::string::npos) << again.output;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fs::last_write_time(files[i]), before[i]) << files[i];

  // A changed script changes the blob and the index; the assembler stub stays as it was.
  write(root / "a.js", "export const a = 2;\n");
  const PackRun changed = pack(root, out);
  ASSERT_EQ(changed.status, 0);
  // Only index.html is reused now; the blob and the index get new times while t.S keeps its own.
  EXPECT_NE(changed.output.find("(1 reused)"), std::string::npos) << changed.output;
  EXPECT_NE(fs::last_write_time(files[0]), before[0]);
  EXPECT_EQ(fs::last_write_time(files[1]), before[1]);
  EXPECT_NE(fs::last_write_time(files[2]), before[2]);
}

TEST_F(Packer, RefusesAWebRootWithoutStartPage) {
  write(root / "app.js", "export {};\n");
  const PackRun r = pack(root, out);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("has no index.html"), std::string::npos) << r.output;
  // A refused root leaves no blob behind.
  EXPECT_FALSE(fs::exists(out / "t.bin"));

  // A root that does not exist is refused with its own message.
  const PackRun missing = pack(dir / "nowhere", out);
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.output.find("is not a folder"), std::string::npos) << missing.output;
}

}  // namespace
