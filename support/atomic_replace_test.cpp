#include "support/atomic_replace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// A rename would put a plain file where a FIFO or a device was (as root, even in /dev). Both
// ways of writing refuse them, through links too, before anything is written.
TEST_F(AtomicReplace, RefusesWhatIsNotARegularFileBeforeWritingAnything) {
  using Write = std::expected<void, ReplaceError> (*)(const stdfs::path&, std::string_view);
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0644), 0);
  stdfs::create_symlink("fifo", folder_ / "link");
  std::vector<std::string> names = {"fifo", "link"};
  // The null device's numbers: should a write reach it after all, nothing is harmed.
  if (::mknod((folder_ / "device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) names.push_back("device");
  for (const Write give : {&replace_file, &rewrite_file}) {
    for (const std::string& name : names) {
      const auto written = give(folder_ / name, "text");
      ASSERT_FALSE(written) << name;
      EXPECT_EQ(written.error().code, std::errc::invalid_argument);
      EXPECT_EQ(written.error().message, "\"" + (folder_ / name).string() + "\" is not a regular file");
    }
    EXPECT_TRUE(stdfs::is_fifo(folder_ / "fifo"));
    EXPECT_EQ(entries(), names.size());
  }
  if (names.size() == 2) GTEST_SKIP() << "cannot make a device node here";
  EXPECT_TRUE(stdfs::is_character_file(folder_ / "device"));
}

TEST_F(AtomicReplace, KeepsTheOwnerAndGroupOfTheFileItReplaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser gives files away";
  const stdfs::path target = folder_ / "data.json";
  for (const auto give : {&replace_file, &rewrite_file}) {
    write(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 1234, 4321), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(give(target, "new"));
    struct stat replaced {};
    ASSERT_EQ(::stat(target.c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_uid, 1234u);
    EXPECT_EQ(replaced.st_gid, 4321u);
    EXPECT_EQ(replaced.st_mode & 07777, 0640u);
    EXPECT_EQ(read(target), "new");
    stdfs::remove(target);
  }
}

// Every name of a file with several names sees the new text: a rename would leave the other
// names on the old file.
TEST_F(AtomicReplace, RewriteWritesAFileWithSeveralNamesInPlace) {
  const stdfs::path target = folder_ / "data.json";
  write(target, "an old text longer than the new one");
  stdfs::create_hard_link(target, folder_ / "other");
  stdfs::create_symlink("other", folder_ / "link");
  ASSERT_TRUE(rewrite_file(target, "new"));
  EXPECT_EQ(read(folder_ / "other"), "new");
  ASSERT_TRUE(rewrite_file(folder_ / "link", "newer"));
  EXPECT_EQ(read(target), "newer");
  EXPECT_EQ(stdfs::hard_link_count(target), 2u);
  EXPECT_EQ(entries(), 3u);
}

// A process may not give a new file another owner: rewriting a file it may write but does not
// own then writes it in place, and the file keeps its owner. replace_file (which converts the
// store files, where a crash must not cost the old text) says why it cannot.
TEST_F(AtomicReplace, AFileWhoseOwnerCannotBeKeptIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to set up two owners";
  const stdfs::path target = folder_ / "data.json";
  write(target, "old");
  ASSERT_EQ(::chown(target.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  ASSERT_EQ(::chown(folder_.c_str(), 1234, 1234), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(1234) != 0 || ::setuid(1234) != 0) ::_exit(2);
    const auto replaced = replace_file(target, "replaced");
    if (replaced || replaced.error().code != std::errc::operation_not_permitted ||
        !replaced.error().message.starts_with("cannot keep the file's owner: ")) {
      ::_exit(3);
    }
    ::_exit(rewrite_file(target, "new") ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat written {};
  ASSERT_EQ(::stat(target.c_str(), &written), 0);
  EXPECT_EQ(written.st_uid, 4321u);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicReplace, AMissingFolderIsAnError) {
  const auto replaced = replace_file(folder_ / "absent" / "data.json", "text");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zelvorin::fs
