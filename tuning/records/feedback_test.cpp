/*
 * Tests the feedback records through their public functions: score clamping, per-corpus summaries
 * and their byte order, the two JSON text forms of one event, and saving and loading files. File
 * tests run under a ScopedHome fixture and write only into its folder; the default-store test
 * appends and loads with nothing but that fixture in place. Two tests fork a child under a
 * file-size limit so that a save fails part way, then check the earlier file survives, both as a
 * plain file and as a file with a second hard link.
 */
#include "tuning/records/feedback.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tuning/records/test_home.hpp"

namespace zelvorin::feedback {
namespace {

using util::testing::read_file;
using util::testing::write_file;

// Neither infinity nor NaN has a JSON number form: the save tests use them to force a refusal, and
// the clamp and summary tests use them as edge cases.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// One event per pair, in the given order, each with query id "q" and timestamp "1", so only the
// corpus and the score vary.
FeedbackAggregator with(std::vector<std::pair<std::string, double>> scores) {
  FeedbackAggregator aggregator;
  for (auto& [corpus, score] : scores) aggregator.record({corpus, "q", score, "1"});
  return aggregator;
}

TEST(ClampScore, BelowZeroThenAboveOne) {
  // Each pair is a score and its expected clamp. Infinities clamp like any other out-of-range
  // value, and NaN is checked apart because NaN never compares equal.
  const std::pair<double, double> cases[] = {{-0.2, 0.0}, {1.7, 1.0}, {0.25, 0.25}, {kInf, 1.0}, {-kInf, 0.0}};
  for (auto [score, clamped] : cases) EXPECT_EQ(clamp_score(score), clamped) << score;
  EXPECT_TRUE(std::isnan(clamp_score(kNaN)));
}

TEST(FeedbackAggregator, SummariesClampButEventsKeepTheirScores) {
  // Worked: 1.7 clamps to 1.0 and -0.2 to 0.0, so the mean is (1.0 + 0.0) / 2 = 0.5, the min 0.0
  // and the max 1.0, while the stored events keep their raw scores.
  const auto aggregator = with({{"a", 1.7}, {"a", -0.2}});
  EXPECT_EQ(aggregator.summarize("a"), (FeedbackSummary{"a", 2, 0.5, 0.0, 1.0}));
  EXPECT_EQ(aggregator.events()[0].score, 1.7);
  EXPECT_EQ(aggregator.events()[1].score, -0.2);
  EXPECT_EQ(aggregator.summarize("b"), std::nullopt);
  EXPECT_EQ(aggregator.summarize("A"), std::nullopt);  // byte for byte, no case folding
  EXPECT_EQ(FeedbackAggregator().summarize("a"), std::nullopt);
}

TEST(FeedbackAggregator, NaNScoresCountButNeverBecomeAnExtreme) {
  // NaN spreads into the mean (0.2 + NaN), but it never wins a comparison against 0.2, so min and
  // max stay 0.2 while n_events counts both events.
  const auto mixed = with({{"a", 0.2}, {"a", kNaN}}).summarize("a");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->n_events, 2u);
  EXPECT_TRUE(std::isnan(mixed->mean_score));
  EXPECT_EQ(mixed->min_score, 0.2);
  EXPECT_EQ(mixed->max_score, 0.2);

  // With only NaN scores the extremes keep their starting values, +inf for the min and -inf for
  // the max.
  const auto only_nan = with({{"a", kNaN}}).summarize("a");
  ASSERT_TRUE(only_nan);
  EXPECT_EQ(only_nan->min_score, kInf);
  EXPECT_EQ(only_nan->max_score, -kInf);
}

TEST(FeedbackAggregator, CorpusIdsAndSummariesInByteOrder) {
  // Byte order puts "B" (0x42) before "a" (0x61) and the prefix "a" before "ab". The two-byte
  // UTF-8 id comes last because its lead byte 0xC3 is above every ASCII byte.
  const auto aggregator = with({{"b", 0.1}, {"B", 0.2}, {"a", 0.3}, {"b", 0.5}, {"ab", 1.0}, {"\xC3\xA9", 0.0}});
  const std::vector<std::string> order = {"B", "a", "ab", "b", "\xC3\xA9"};
  EXPECT_EQ(aggregator.corpus_ids(), order);
  const auto all = aggregator.summarize_all();
  ASSERT_EQ(all.size(), order.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].corpus_id, order[i]);
    EXPECT_EQ(aggregator.summarize(order[i]), all[i]);
  }
  // all[3] is "b", the only id with two events.
  EXPECT_EQ(all[3].n_events, 2u);
  EXPECT_TRUE(FeedbackAggregator().summarize_all().empty());
  EXPECT_TRUE(FeedbackAggregator().corpus_ids().empty());
}

TEST(FeedbackEvent, JsonForms) {
  // The quote in the corpus id tests escaping. The timestamp is taken as any string and is not
  // checked as a number.
  const FeedbackEvent e{"c\"1", "q", 0.1, "not a number"};
  EXPECT_EQ(to_json(e), R"({"corpus_id":"c\"1","query_id":"q","score":0.1,"timestamp":"not a number"})");
  EXPECT_EQ(from_json(to_json(e)), e);
  // Leading white space is accepted, and the positional array of the four values in order reads to
  // the same event.
  EXPECT_EQ(from_json(R"( ["c\"1","q",0.1,"not a number"])"), e);
  // Fields may come in any order, and an unknown field with nested values is skipped. The integer
  // score 1 reads as 1.0.
  EXPECT_EQ(from_json(R"({"timestamp":"t","note":[1,{"x":null}],"score":1,"query_id":"q","corpus_id":"c"})"),
            (FeedbackEvent{"c", "q", 1.0, "t"}));

  // Each fault pairs a text with part of the reader's message. Only containment is checked,
  // because the full message also carries the position.
  const struct {
    const char* text;
    const char* message;
  } faults[] = {
      {R"({"corpus_id":"c","query_id":"q","score":0.1})", "missing field `timestamp`"},
      {R"({"corpus_id":"c","query_id":"q","score":0.1,"score":0.2,"timestamp":"t"})", "duplicate field `score`"},
      {R"(["c","q",0.1])", "invalid length 3, expected struct FeedbackEvent with 4 elements"},
      {R"(["c","q",0.1,"t","x"])", "trailing characters"},
      {R"("c")", "invalid type: string \"c\", expected struct FeedbackEvent"},
      {R"({"corpus_id":"c","query_id":"q","score":null,"timestamp":"t"})", "invalid type: null"},
      {R"({"corpus_id":"c","query_id":"q","score":0.1,"timestamp":5})", "invalid type: integer `5`"},
      {R"({"corpus_id":"c","query_id":"q","score":0.1,"timestamp":"t"} x)", "trailing characters"},
  };
  for (const auto& f : faults) {
    const auto read = from_json(f.text);
    ASSERT_FALSE(read) << f.text;
    EXPECT_NE(read.error().find(f.message), std::string::npos) << read.error();
  }
}

// make keeps the score as given (1.5, unclamped). The stamp is only checked to be a non-empty run
// of decimal digits.
TEST(FeedbackEvent, MadeNowIsStampedWithTheCurrentSecond) {
  const auto e = FeedbackEvent::make("c", "q", 1.5);
  EXPECT_EQ(e.score, 1.5);
  ASSERT_FALSE(e.timestamp.empty());
  EXPECT_EQ(e.timestamp.find_first_not_of("0123456789"), std::string::npos);
}

class FeedbackFiles : public ::testing::Test {
 protected:
  util::testing::ScopedHome home_;
};

// Saves 2000 events to `path` in a child process whose files may not grow past 8 KiB.
::testing::AssertionResult an_oversized_save_fails(const std::filesystem::path& path) {
  // 2000 pretty-printed events come to well beyond the 8 KiB limit, so the save cannot finish.
  FeedbackAggregator large;
  for (int i = 0; i < 2000; ++i) large.record({"corpus-" + std::to_string(i), "q", 0.5, "1"});
  // Forking confines the file-size limit to the child, and the test process keeps writing freely.
  const pid_t child = ::fork();
  if (child < 0) return ::testing::AssertionFailure() << "cannot fork";
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past this 8192-byte soft and hard limit fails with an error
    // instead of killing the child. The save then returns, and exit code 1 reports that it failed.
    const rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(large.save(path) ? 0 : 1);
  }
  int status = 0;
  // A failed wait or a child killed by a signal is reported apart from a save that wrongly
  // succeeded.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return ::testing::AssertionFailure() << "the saving process did not end normally";
  }
  // Exit 0 means the save claimed success despite the limit.
  if (WEXITSTATUS(status) != 1) return ::testing::AssertionFailure() << "the oversized save should have failed";
  return ::testing::AssertionSuccess();
}

TEST_F(FeedbackFiles, SaveWritesAPrettyArray) {
  // The save must create both missing folders, "nested" and "deeper".
  const auto path = home_.folder() / "nested" / "deeper" / "events.json";
  // An empty aggregator writes exactly "[]", with no line end.
  ASSERT_TRUE(FeedbackAggregator().save(path));
  EXPECT_EQ(read_file(path), "[]");
  FeedbackAggregator two;
  two.record({"a", "q1", 0.25, "10"});
  // The integer 1 is written back as 1.0 in the pretty form.
  two.record({"b", "q2", 1, "11"});
  ASSERT_TRUE(two.save(path));
  EXPECT_EQ(read_file(path),
            "[\n"
            "  {\n"
            "    \"corpus_id\": \"a\",\n"
            "    \"query_id\": \"q1\",\n"
            "    \"score\": 0.25,\n"
            "    \"timestamp\": \"10\"\n"
            "  },\n"
            "  {\n"
            "    \"corpus_id\": \"b\",\n"
            "    \"query_id\": \"q2\",\n"
            "    \"score\": 1.0,\n"
            "    \"timestamp\": \"11\"\n"
            "  }\n"
            "]");
  // The round trip checks that load reads the pretty array back to equal events.
  const auto loaded = FeedbackAggregator::load(path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->events(), two.events());
}

TEST_F(FeedbackFiles, SaveRefusesAScoreWithoutJsonFormAndKeepsTheOldFile) {
  const auto path = home_.folder() / "events.json";
  // A valid first save gives the contents that every refused save must leave untouched.
  ASSERT_TRUE(with({{"a", 0.5}}).save(path));
  const std::string before = read_file(path);
  for (double score : {kNaN, kInf}) {
    // Only the second event is bad, so the refusal must come before any event is written.
    const auto saved = with({{"a", 0.5}, {"b", score}}).save(path);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, util::FileErrorKind::InvalidInput);
    EXPECT_EQ(read_file(path), before);
  }
}

// A save that fails half-way (here the file-size limit stops it) leaves the previous file
// whole and loadable instead of a truncated array.
TEST_F(FeedbackFiles, AnInterruptedSaveLeavesThePreviousFileWhole) {
  const auto path = home_.folder() / "events.json";
  ASSERT_TRUE(with({{"a", 0.5}, {"b", 0.25}}).save(path));
  const std::string before = read_file(path);
  EXPECT_TRUE(an_oversized_save_fails(path));
  EXPECT_EQ(read_file(path), before);
  // Only events.json is left in the folder: the failed save leaves no other file behind, such as a
  // half-written copy.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_.folder()), {}), 1);
}

// A file with two names is saved in place. When the room for the new text cannot be had (here the
// file-size limit refuses it), the save fails before the first old byte changes: both names still
// see the previous file, and it loads.
TEST_F(FeedbackFiles, AnInterruptedSaveInPlaceLeavesThePreviousFileWhole) {
  const auto path = home_.folder() / "events.json";
  const auto other = home_.folder() / "other.json";
  const auto previous = with({{"a", 0.5}, {"b", 0.25}});
  ASSERT_TRUE(previous.save(path));
  // The hard link gives the same file a second name, which makes the save write in place.
  std::filesystem::create_hard_link(path, other);
  const std::string before = read_file(path);
  EXPECT_TRUE(an_oversized_save_fails(path));
  // The size in the message shows how much of the file was cut or overwritten if the check fails.
  EXPECT_TRUE(read_file(path) == before) << "the file holds " << std::filesystem::file_size(path) << " bytes";
  EXPECT_TRUE(read_file(other) == before);
  // A count of 2 shows that both names still share one file and that neither was replaced by a new
  // file.
  EXPECT_EQ(std::filesystem::hard_link_count(path), 2u);
  const auto loaded = FeedbackAggregator::load(other);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->events(), previous.events());
}

TEST_F(FeedbackFiles, LoadReadsBothFormsAndNothingAsEmpty) {
  const auto path = home_.folder() / "events.json";
  const struct {
    std::string text;
    std::size_t events;
  } cases[] = {
      {" \n\t ", 0},
      {"[]", 0},
      {"[[\"a\",\"q\",0.5,\"t\"], {\"corpus_id\":\"b\",\"query_id\":\"q\",\"score\":1,\"timestamp\":\"t\"}]", 2},
      {"{\"corpus_id\":\"a\",\"query_id\":\"q\",\"score\":0.5,\"timestamp\":\"t\"}\r\n\r\n"
       "{\"corpus_id\":\"b\",\"query_id\":\"q\",\"score\":0.5,\"timestamp\":\"t\"}",
       2},
  };
  // The cases are white space only, an empty array, an array mixing the positional and object
  // forms, and object lines split by CRLF with a blank line between.
  for (const auto& c : cases) {
    write_file(path, c.text);
    const auto loaded = FeedbackAggregator::load(path);
    ASSERT_TRUE(loaded) << c.text << ": " << loaded.error().message;
    EXPECT_EQ(loaded->events().size(), c.events) << c.text;
  }
  // A missing file loads as empty rather than giving a NotFound error.
  const auto missing = FeedbackAggregator::load(home_.folder() / "absent.json");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->events().empty());
  // A positional event is an array element, never a line.
  write_file(path, "[\"a\",\"q\",0.5,\"t\"]\n");
  // The positional form is accepted only inside an array, so a bare positional line makes the load
  // fail.
  EXPECT_FALSE(FeedbackAggregator::load(path));
}

TEST_F(FeedbackFiles, LoadDefaultReadsTheStore) {
  // Both appends go to the store in the fixture's home folder, and the second appends to the
  // first.
  ASSERT_TRUE(append_to_default_store({"a", "q", 0.5, "t"}));
  ASSERT_TRUE(append_to_default_store({"b", "q", 0.5, "t"}));
  const auto loaded = FeedbackAggregator::load_default();
  ASSERT_TRUE(loaded) << loaded.error().message;
  // The ids come back in byte order, "a" then "b".
  EXPECT_EQ(loaded->corpus_ids(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace zelvorin::feedback
