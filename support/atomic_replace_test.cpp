#include "support/atomic_replace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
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

// A folder at the path is refused as a FIFO is, before a temporary file is made: a rename would
// fail only after the whole text was written.
TEST_F(AtomicReplace, RewriteRefusesAFolderBeforeWritingAnything) {
  stdfs::create_directory(folder_ / "folder");
  write(folder_ / "folder" / "inside", "x");
  stdfs::create_symlink("folder", folder_ / "link");
  for (const std::string name : {"folder", "link"}) {
    const auto written = rewrite_file(folder_ / name, "text");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error().code, std::errc::invalid_argument);
    EXPECT_EQ(written.error().message, "\"" + (folder_ / name).string() + "\" is not a regular file");
    EXPECT_EQ(entries(), 2u);
  }
  EXPECT_EQ(read(folder_ / "folder" / "inside"), "x");
}

// A disk with `room` bytes left: the write that finds it full fails with ENOSPC. The writes after
// that one go over blocks the file holds already, and take no room.
struct FullDisk {
  static inline std::size_t room = 0;
  static inline bool filled = false;

  static ssize_t write(int fd, const void* data, std::size_t size) {
    if (!filled) {
      if (room == 0) {
        filled = true;
        errno = ENOSPC;
        return -1;
      }
      size = std::min(size, room);
      room -= size;
    }
    return ::write(fd, data, size);
  }
};

constexpr std::size_t kRoomEnough = std::numeric_limits<std::size_t>::max();

int refuse_claim(int, off_t, off_t) {
  errno = ENOSPC;
  return -1;
}

// A claim that fails part-way, having made the file longer.
int claim_part(int fd, off_t offset, off_t length) {
  if (::ftruncate(fd, offset + length / 2) != 0) return -1;
  errno = ENOSPC;
  return -1;
}

// A file system that does not allocate ahead, in each of the ways it may say so.
template <int error>
int cannot_allocate(int, off_t, off_t) {
  errno = error;
  return -1;
}

struct InPlaceCase {
  const char* name;
  std::size_t old_length;
  std::size_t new_length;
  ClaimCall claim;
  std::size_t room;  // for the writes: the zeros of a claim that cannot allocate, then the new text
  bool written;
};

// What the test list shows of a case: its name, not its bytes.
void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.name; }

// A text whose every stretch differs from the other's, so that a part written over shows.
std::string text_of(std::size_t length, char first) {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(first + i % 23);
  return text;
}

class InPlaceOnAFullDisk : public AtomicReplace, public ::testing::WithParamInterface<InPlaceCase> {};

// A file with two names is written in place. However the disk fills (while the room is claimed,
// or at the first, a middle or the last byte of the new text), the file keeps its old text byte
// for byte, under both names, at its old length.
TEST_P(InPlaceOnAFullDisk, KeepsTheOldTextWholeOrWritesTheNewOne) {
  const InPlaceCase& c = GetParam();
  const stdfs::path target = folder_ / "data.json";
  const std::string old_text = text_of(c.old_length, 'a');
  const std::string new_text = text_of(c.new_length, 'A');
  write(target, old_text);
  stdfs::create_hard_link(target, folder_ / "other");
  FullDisk::room = c.room;
  FullDisk::filled = false;

  const auto written = rewrite_file_with(target, new_text, {.write = &FullDisk::write, .claim = c.claim});
  const std::string& expected = c.written ? new_text : old_text;
  EXPECT_EQ(bool(written), c.written) << (written ? "" : written.error().message);
  if (!written) {
    EXPECT_EQ(written.error().code, std::errc::no_space_on_device) << written.error().message;
  }
  EXPECT_TRUE(read(target) == expected) << "the file holds " << stdfs::file_size(target) << " bytes";
  EXPECT_TRUE(read(folder_ / "other") == expected);
  EXPECT_TRUE(stdfs::equivalent(target, folder_ / "other"));
  EXPECT_EQ(entries(), 2u);
}

constexpr std::size_t kOld = 3000;
constexpr std::size_t kNew = 70000;  // past the old end by more than one block of zeros

INSTANTIATE_TEST_SUITE_P(
    AtomicReplace, InPlaceOnAFullDisk,
    ::testing::Values(
        InPlaceCase{"FullAtTheFirstByte", kOld, kNew, &allocate_room, 0, false},
        InPlaceCase{"FullHalfWay", kOld, kNew, &allocate_room, kNew / 2, false},
        InPlaceCase{"FullAtTheLastByte", kOld, kNew, &allocate_room, kNew - 1, false},
        InPlaceCase{"FullHalfWayThroughAShorterText", kNew, kOld, &allocate_room, kOld / 2, false},
        InPlaceCase{"FullAtTheLastByteOfAShorterText", kNew, kOld, &allocate_room, kOld - 1, false},
        InPlaceCase{"NoRoomToClaim", kOld, kNew, &refuse_claim, kRoomEnough, false},
        InPlaceCase{"PartOfTheRoomClaimed", kOld, kNew, &claim_part, kRoomEnough, false},
        InPlaceCase{"FullWhileWritingZeros", kOld, kNew, &cannot_allocate<EOPNOTSUPP>, (kNew - kOld) / 2, false},
        InPlaceCase{"FullAfterTheZerosAtTheLastByte", kOld, kNew, &cannot_allocate<EOPNOTSUPP>,
                    kNew - kOld + kNew - 1, false},
        InPlaceCase{"RoomForALongerText", kOld, kNew, &allocate_room, kRoomEnough, true},
        InPlaceCase{"RoomForAShorterText", kNew, kOld, &allocate_room, kRoomEnough, true},
        InPlaceCase{"ZerosWhenAllocatingIsNotSupported", kOld, kNew, &cannot_allocate<EOPNOTSUPP>, kRoomEnough, true},
        InPlaceCase{"ZerosWhenAllocatingIsNotACall", kOld, kNew, &cannot_allocate<ENOSYS>, kRoomEnough, true},
        InPlaceCase{"ZerosWhenAllocatingIsInvalidHere", kOld, kNew, &cannot_allocate<EINVAL>, kRoomEnough, true},
        InPlaceCase{"AnEmptyTextClaimsNothing", kOld, 0, &refuse_claim, 0, true}));

TEST_F(AtomicReplace, AMissingFolderIsAnError) {
  const auto replaced = replace_file(folder_ / "absent" / "data.json", "text");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zelvorin::fs
