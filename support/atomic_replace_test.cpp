#include "support/atomic_replace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zelvorin::fs {
namespace {

namespace stdfs = std::filesystem;

class AtomicReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "zelvorin-replace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { stdfs::remove_all(folder_); }

  static std::string read(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write(const stdfs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(folder_), {})); }

  stdfs::path folder_;
};

TEST_F(AtomicReplace, ReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  const stdfs::path target = folder_ / "data.json";
  write(target, "an old text that is longer than the new one");
  ASSERT_TRUE(replace_file(target, "new"));
  EXPECT_EQ(read(target), "new");
  ASSERT_TRUE(replace_file(folder_ / "fresh.json", ""));
  EXPECT_EQ(read(folder_ / "fresh.json"), "");
  EXPECT_EQ(entries(), 2u);
}

// A write that fails half-way (here: the file-size limit stops it) must leave the old file as
// it was; writing into the target directly would leave it truncated.
TEST_F(AtomicReplace, AnInterruptedWriteLeavesTheOldFileWhole) {
  const stdfs::path target = folder_ / "data.json";
  const std::string old_text(100, 'o');
  write(target, old_text);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto replaced = replace_file(target, std::string(1 << 16, 'n'));
    ::_exit(replaced ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the oversized write should have failed";
  EXPECT_EQ(read(target), old_text);
  EXPECT_EQ(entries(), 1u) << "the temporary file was not removed";
}

TEST_F(AtomicReplace, AFailedRenameSaysSoAndRemovesTheTemporary) {
  const stdfs::path target = folder_ / "occupied";
  stdfs::create_directory(target);
  write(target / "inside", "x");
  const auto replaced = replace_file(target, "text");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().message.starts_with("failed to persist temporary file: ")) << replaced.error().message;
  EXPECT_EQ(entries(), 1u);
}

// A link at the path stays a link: the file it points to (through a chain of links, or not yet
// there) gets the new text, as a plain write through the link would.
TEST_F(AtomicReplace, WritesThroughLinksAndLeavesThemInPlace) {
  write(folder_ / "data.json", "old");
  stdfs::create_directory(folder_ / "sub");
  stdfs::create_symlink("../data.json", folder_ / "sub" / "inner");
  stdfs::create_symlink(folder_ / "sub" / "inner", folder_ / "outer");
  stdfs::create_symlink("fresh.json", folder_ / "dangling");
  ASSERT_TRUE(replace_file(folder_ / "outer", "new"));
  ASSERT_TRUE(replace_file(folder_ / "dangling", "made"));
  EXPECT_TRUE(stdfs::is_symlink(folder_ / "outer"));
  EXPECT_TRUE(stdfs::is_symlink(folder_ / "sub" / "inner"));
  EXPECT_TRUE(stdfs::is_symlink(folder_ / "dangling"));
  EXPECT_EQ(read(folder_ / "data.json"), "new");
  EXPECT_EQ(read(folder_ / "fresh.json"), "made");
  EXPECT_EQ(entries(), 5u);
}

TEST_F(AtomicReplace, ALinkLoopIsAnErrorAndNothingIsReplaced) {
  stdfs::create_symlink("b", folder_ / "a");
  stdfs::create_symlink("a", folder_ / "b");
  const auto replaced = replace_file(folder_ / "a", "text");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(stdfs::is_symlink(folder_ / "a"));
  EXPECT_EQ(entries(), 2u);
}

TEST_F(AtomicReplace, KeepsThePermissionsOfTheFileItReplaces) {
  for (const auto mode : {stdfs::perms::owner_read, stdfs::perms::owner_read | stdfs::perms::owner_write |
                                                         stdfs::perms::group_read | stdfs::perms::others_exec}) {
    const stdfs::path target = folder_ / "data.json";
    write(target, "old");
    stdfs::permissions(target, mode);
    ASSERT_TRUE(replace_file(target, "new"));
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(stdfs::status(target).permissions(), mode);
    stdfs::remove(target);
  }
}

TEST_F(AtomicReplace, AMissingFolderIsAnError) {
  const auto replaced = replace_file(folder_ / "absent" / "data.json", "text");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zelvorin::fs
