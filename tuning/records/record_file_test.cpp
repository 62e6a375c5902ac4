// The store file in the data folder, through its feedback instance: loading either form,
// appending lines, converting a legacy array, and keeping every line whole.

#include "tuning/records/record_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tuning/records/feedback.hpp"
#include "tuning/records/test_home.hpp"

namespace zelvorin::util {
namespace {

using feedback::FeedbackEvent;
using testing::read_file;
using testing::write_file;

FeedbackEvent event(std::string corpus, double score = 0.5) { return {std::move(corpus), "q", score, "7"}; }

std::string line(const FeedbackEvent& e) { return feedback::to_json(e) + "\n"; }

std::vector<std::string> corpora(const std::vector<FeedbackEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.corpus_id);
  return out;
}

// The events' line format, for the tests that call append_line itself; no test here
// converts a legacy array through it.
const LineFormat kEvents{
    .convert = [](std::string_view) -> std::expected<std::string, FileError> {
      ADD_FAILURE() << "nothing to convert";
      return "";
    },
    .is_record = &is_whole_record<FeedbackEvent>,
};

class StoreFile : public ::testing::Test {
 protected:
  std::filesystem::path store() const { return home_.data_folder() / "feedback_events.json"; }
  std::expected<std::vector<FeedbackEvent>, FileError> load() const {
    return load_default_records<FeedbackEvent>("feedback_events.json");
  }
  std::vector<std::string> loaded_corpora() const {
    auto events = load();
    EXPECT_TRUE(events) << events.error().message;
    return events ? corpora(*events) : std::vector<std::string>{};
  }

  testing::ScopedHome home_;
};

TEST_F(StoreFile, TheFirstAppendCreatesFolderAndFile) {
  EXPECT_EQ(loaded_corpora(), std::vector<std::string>{});
  const auto path = feedback::append_to_default_store(event("a"));
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, store());
  EXPECT_EQ(read_file(store()), line(event("a")));
  ASSERT_TRUE(feedback::append_to_default_store(event("b")));
  EXPECT_EQ(loaded_corpora(), (std::vector<std::string>{"a", "b"}));
}

// What an append finds, what the file holds after one append of event "n", and what loads.
TEST_F(StoreFile, AppendsToEachFormItFinds) {
  const std::string two_array = "[" + feedback::to_json(event("x")) + ",\n " + feedback::to_json(event("y")) + "]";
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      {"", line(event("n"))},
      // Blank: nothing to convert, the line goes after it, on a line of its own (white space that
      // JSON does not skip would otherwise spoil it).
      {" \n\t", " \n\t\n" + line(event("n"))},
      {" \n\xC2\xA0", " \n\xC2\xA0\n" + line(event("n"))},
      {"  []  ", line(event("n"))},
      {two_array, line(event("x")) + line(event("y")) + line(event("n"))},
      {line(event("x")), line(event("x")) + line(event("n"))},
      // The last line may lack its end: the new line must not be glued onto it.
      {feedback::to_json(event("x")), line(event("x")) + line(event("n"))},
      {line(event("x")) + " ", line(event("x")) + " \n" + line(event("n"))},
      // The loader takes these for arrays, so the appender must convert them too.
      {"\xC2\xA0" + two_array, line(event("x")) + line(event("y")) + line(event("n"))},
      {"\v\n" + two_array, line(event("x")) + line(event("y")) + line(event("n"))},
  };
  for (const auto& c : cases) {
    write_file(store(), c.before);
    ASSERT_TRUE(feedback::append_to_default_store(event("n")));
    EXPECT_EQ(read_file(store()), c.after) << c.before;
    auto events = load();
    ASSERT_TRUE(events) << c.before << ": " << events.error().message;
  }
}

TEST_F(StoreFile, LoadsLinesSkippingBlankOnesAndCarriageReturns) {
  write_file(store(), "\n  \n" + feedback::to_json(event("a")) + "\r\n \xC2\xA0\r\n\n" + feedback::to_json(event("b")));
  EXPECT_EQ(loaded_corpora(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(StoreFile, LoadFailures) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {line(event("a")) + line(event("b")) + "{\"corpus_id\":1}\n", "line 3"},
      {line(event("a")) + "{}\n", "missing field `corpus_id`"},
      {"\xEF\xBB\xBF" + line(event("a")), "line 1"},  // a byte-order mark is no white space
      {"[" + feedback::to_json(event("a")) + "]\n" + line(event("b")), "trailing characters"},
      {line(event("a")) + "\xFF\n", "valid UTF-8"},
      // Only the last line may be left unread, and only when it has no line end.
      {line(event("a")) + "{\"corpus_id\":1}\n" + line(event("b")).substr(0, 9), "line 2"},
      {line(event("a")) + "{\"corpus_id\":1}\r\n", "line 2"},
  };
  for (const auto& c : cases) {
    write_file(store(), c.text);
    const auto events = load();
    ASSERT_FALSE(events) << c.text;
    EXPECT_EQ(events.error().kind, FileErrorKind::InvalidData);
    EXPECT_NE(events.error().message.find(c.message), std::string::npos) << events.error().message;
  }
}

// An append killed mid-write leaves part of its line at the end of the file, without a line
// end. That part was never acknowledged: loads skip it instead of failing (which would make
// every record before it unreachable), and the next append cuts it away instead of burying it
// mid-file, where it would fail every later load.
TEST_F(StoreFile, ATornLastLineIsSkippedByLoadsAndCutByTheNextAppend) {
  const std::string two = line(event("a")) + line(event("b"));
  const std::string wide = line(event("c\xC3\xA9"));  // U+00E9, two bytes
  const std::string torn[] = {
      line(event("c")).substr(0, 1),
      line(event("c")).substr(0, line(event("c")).size() - 2),  // all but the closing brace
      wide.substr(0, wide.find('\xC3') + 1),                  // cut inside a character
      "\xFF",
  };
  for (const std::string& tail : torn) {
    write_file(store(), two + tail);
    EXPECT_EQ(loaded_corpora(), (std::vector<std::string>{"a", "b"})) << tail;
    EXPECT_EQ(feedback::FeedbackAggregator::load(store())->events().size(), 2u) << tail;
    ASSERT_TRUE(feedback::append_to_default_store(event("n")));
    EXPECT_EQ(read_file(store()), two + line(event("n"))) << tail;
    EXPECT_EQ(loaded_corpora(), (std::vector<std::string>{"a", "b", "n"})) << tail;
  }
  // A file holding nothing but a torn first line.
  write_file(store(), line(event("c")).substr(0, 5));
  EXPECT_EQ(loaded_corpora(), std::vector<std::string>{});
  ASSERT_TRUE(feedback::append_to_default_store(event("n")));
  EXPECT_EQ(read_file(store()), line(event("n")));
}

// Stand-ins for write(2): a full disk after part of the text, at once, and a write that takes
// nothing.
ssize_t half_then_disk_full(int fd, const void* data, std::size_t size) {
  static bool wrote_half = false;
  wrote_half = !wrote_half;
  if (!wrote_half) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, size / 2);
}
ssize_t disk_full(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}
ssize_t takes_nothing(int, const void*, std::size_t) { return 0; }

// A write that fails or stops short is undone: the file is left byte for byte as it was, so
// no half line stays behind. An unended last line that is a whole record keeps its place.
TEST_F(StoreFile, AFailedWriteLeavesTheFileAsItWas) {
  const std::string whole = line(event("a")) + line(event("b"));
  for (const std::string& before : {whole, whole + feedback::to_json(event("c"))}) {
    for (fs::WriteCall write : {&half_then_disk_full, &disk_full, &takes_nothing}) {
      write_file(store(), before);
      const auto appended = append_line(store(), line(event(std::string(5000, 'n'))), kEvents, kAppendLockWait, write);
      ASSERT_FALSE(appended);
      EXPECT_EQ(read_file(store()), before);
      ASSERT_TRUE(feedback::append_to_default_store(event("n")));
    }
  }
  const auto full = append_line(store(), "x\n", kEvents, kAppendLockWait, &disk_full);
  EXPECT_EQ(full.error().message, std::error_code(ENOSPC, std::generic_category()).message());
}

// Runs `check` in a child process: a call that blocks for good fails the test after `limit`
// instead of hanging it. True when the child finished in time and `check` held.
bool holds_in_time(const std::function<bool()>& check, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(check() ? 0 : 1);
  if (child < 0) return false;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "still blocked after " << limit.count() << " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A FIFO at the store path would block an open for reading until a writer comes, for good; a
// device would be read or written. Both are refused, with an error naming the path, and stay
// what they were.
TEST_F(StoreFile, SpecialFilesAtTheStorePathAreRefusedWithoutWaiting) {
  std::filesystem::create_directories(home_.data_folder());
  const std::string expected = "\"" + store().string() + "\" is not a regular file";
  const auto refused = [&](const auto& outcome) {
    if (!outcome && outcome.error().kind == FileErrorKind::InvalidInput && outcome.error().message == expected) {
      return true;
    }
    std::fprintf(stderr, "not refused as expected: %s\n", outcome ? "no error" : outcome.error().message.c_str());
    return false;
  };
  const auto each_call_refuses = [&] {
    return refused(load()) && refused(feedback::FeedbackAggregator::load(store())) &&
           refused(first_non_whitespace_byte(store())) && refused(feedback::append_to_default_store(event("n"))) &&
           refused(feedback::FeedbackAggregator().save(store()));
  };
  ASSERT_EQ(::mkfifo(store().c_str(), 0644), 0);
  EXPECT_TRUE(holds_in_time(each_call_refuses));
  EXPECT_TRUE(std::filesystem::is_fifo(store()));
  std::filesystem::remove(store());
  // A character device with the numbers of the null device, made here: whatever reached it
  // would vanish, so a fault shows as a missing error, not as harm.
  if (::mknod(store().c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node";
  EXPECT_TRUE(holds_in_time(each_call_refuses));
  EXPECT_TRUE(std::filesystem::is_character_file(store()));
}

TEST_F(StoreFile, ABadLegacyArrayFailsTheAppendAndStaysAsItWas) {
  const std::string bad = "[{\"corpus_id\":\"a\"}]";
  write_file(store(), bad);
  const auto appended = feedback::append_to_default_store(event("n"));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, FileErrorKind::InvalidData);
  EXPECT_NE(appended.error().message.find("missing field `query_id`"), std::string::npos) << appended.error().message;
  EXPECT_EQ(read_file(store()), bad);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_.data_folder()), {}), 1);
}

// An appender waits for another process's lock (an flock, as the appenders take) only so long,
// then says why it gave up; nothing is written meanwhile.
TEST_F(StoreFile, AnAppendGivesUpOnAFileLockedByAnotherProcess) {
  write_file(store(), line(event("a")));
  const int holder = ::open(store().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto appended = append_line(store(), line(event("n")), kEvents, std::chrono::milliseconds(20));
  ::close(holder);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message, "store file is locked by another process");
  EXPECT_EQ(read_file(store()), line(event("a")));
  ASSERT_TRUE(append_line(store(), line(event("n")), kEvents, std::chrono::milliseconds(20)));
  EXPECT_EQ(read_file(store()), line(event("a")) + line(event("n")));
}

// A score without a JSON number form would be written as null, which the reader refuses: the
// whole store would stop loading. Such an event is refused before anything is touched.
TEST_F(StoreFile, AnEventThatWouldNotReadBackIsRefusedUnwritten) {
  for (double score : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    const auto appended = feedback::append_to_default_store(event("a", score));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind, FileErrorKind::InvalidInput);
    EXPECT_FALSE(std::filesystem::exists(home_.data_folder()));
  }
}

TEST_F(StoreFile, WithoutHomeOrUserProfileNothingLoadsOrAppends) {
  ::unsetenv("HOME");
  const auto loaded = load();
  const auto appended = feedback::append_to_default_store(event("a"));
  for (const FileError& e : {loaded.error(), appended.error()}) {
    EXPECT_EQ(e, (FileError{FileErrorKind::NotFound, "neither HOME nor USERPROFILE is set"}));
  }
}

TEST_F(StoreFile, AnEmptyHomeMeansTheWorkingDirectory) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(home_.folder());
  ::setenv("HOME", "", 1);
  const auto path = feedback::append_to_default_store(event("a"));
  std::filesystem::current_path(previous);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, std::filesystem::path(".zelvorin") / "feedback_events.json");
  EXPECT_EQ(read_file(home_.folder() / *path), line(event("a")));
}

// Long lines make a torn or interleaved write likely: each process appends many events whose
// lines are far longer than one pipe buffer, while the others do the same.
TEST_F(StoreFile, ConcurrentAppendsOfSeveralProcessesKeepEveryLineWhole) {
  constexpr int kProcesses = 6;
  constexpr int kEach = 40;
  // Starting from a legacy array, the first appenders also race to convert it.
  write_file(store(), "[" + feedback::to_json(event("legacy")) + "]");
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        ok = ok && feedback::append_to_default_store(event(std::string(20000, static_cast<char>('a' + p)))).has_value();
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto events = load();
  ASSERT_TRUE(events) << events.error().message;
  ASSERT_EQ(events->size(), 1u + kProcesses * kEach);
  std::vector<int> per_process(kProcesses);
  for (const auto& e : *events) {
    if (e.corpus_id == "legacy") continue;
    ++per_process[static_cast<std::size_t>(e.corpus_id[0] - 'a')];
  }
  for (int count : per_process) EXPECT_EQ(count, kEach);
}

TEST_F(StoreFile, ThreadsAppendingToALegacyArrayConvertItOnce) {
  write_file(store(), "[" + feedback::to_json(event("x")) + "," + feedback::to_json(event("y")) + "]");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] { EXPECT_TRUE(feedback::append_to_default_store(event("t" + std::to_string(t)))); });
  }
  for (auto& t : threads) t.join();
  const auto loaded = loaded_corpora();
  ASSERT_EQ(loaded.size(), 10u);
  EXPECT_EQ(loaded[0], "x");
  EXPECT_EQ(loaded[1], "y");
}

}  // namespace
}  // namespace zelvorin::util
