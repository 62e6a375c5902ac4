// The store file in the data folder, through its feedback instance: loading either form,
// appending lines, converting a legacy array, and keeping every line whole.

#include "tuning/records/record_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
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
  };
  for (const auto& c : cases) {
    write_file(store(), c.text);
    const auto events = load();
    ASSERT_FALSE(events) << c.text;
    EXPECT_EQ(events.error().kind, FileErrorKind::InvalidData);
    EXPECT_NE(events.error().message.find(c.message), std::string::npos) << events.error().message;
  }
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
  const LegacyConverter never = [](std::string_view) -> std::expected<std::string, FileError> {
    ADD_FAILURE() << "nothing to convert";
    return "";
  };
  const auto appended = append_line(store(), line(event("n")), never, std::chrono::milliseconds(20));
  ::close(holder);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message, "store file is locked by another process");
  EXPECT_EQ(read_file(store()), line(event("a")));
  ASSERT_TRUE(append_line(store(), line(event("n")), never, std::chrono::milliseconds(20)));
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
