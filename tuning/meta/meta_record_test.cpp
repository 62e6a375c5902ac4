/*
 * Tests the record's JSON form and its store file. The JSON tests build records from one sample
 * and check the compact key order, round trips, the positional array form, skipped unknown keys
 * and the reader's exact messages. The store tests run inside a scoped home whose data folder
 * starts without the store. They append and reload records, check that non-finite values are
 * refused, that an older whole-array file is read and converted, and that one bad line fails a
 * load.
 */
#include "tuning/meta/meta_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tuning/records/record_file.hpp"
#include "tuning/records/test_home.hpp"

namespace zelvorin::meta_model {
namespace {

using util::testing::read_file;
using util::testing::write_file;

// One fixed record in which only the id and the lift vary, so tests can tell records apart and
// still compare whole records with ==.
MetaTrainingRecord sample(std::string corpus_id = "c1", std::optional<double> lift = std::nullopt) {
  MetaTrainingRecord r;
  r.corpus_id = std::move(corpus_id);
  // Eleven values in the declaration order of the profile's fields; the last, 6.0, is the
  // separation ratio the key-order test looks for just before best_config.
  r.features = {120, 4, 384, 30.0, 0.9, 0.25, 0.75, 0.01, 0.6, 0.1, 6.0};
  r.best_config.projection_kind = pipeline::ProjectionKind::KernelPca;
  r.best_config.min_category_size = 3;
  // The round-trip test compares with ==, so the writer must keep every digit of a sum that is not
  // exactly 0.3.
  r.best_score = 0.1 + 0.2;  // shortest digits that read back: 0.30000000000000004
  r.score_lift = lift;
  r.metric_name = "default_composite";
  r.strategy = "grid";
  r.timestamp = "1735689600";
  return r;
}

// Calls the generic reader directly to get its raw message; "(read)" marks success, so EXPECT_NE
// asserts that a read failed without fixing its wording.
std::string message_of(std::string_view text) {
  auto read = util::read_one<MetaTrainingRecord>(text);
  return read ? std::string("(read)") : read.error().message;
}

TEST(MetaTrainingRecordJson, CompactObjectWithTheEightKeysInOrder) {
  const std::string text = to_json(sample());
  EXPECT_TRUE(text.starts_with(R"({"corpus_id":"c1","features":{"n_items":120,)")) << text;
  EXPECT_NE(text.find(R"(,"category_separation_ratio":6.0},"best_config":{"projection_kind":"KernelPca",)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(R"("min_category_size":3},"best_score":0.30000000000000004,"score_lift":null,)"
                             R"("metric_name":"default_composite","strategy":"grid","timestamp":"1735689600"})"))
      << text;
  // No space or line end anywhere, as the one-record-per-line store needs.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
}

TEST(MetaTrainingRecordJson, ReadsBackWhatItWrites) {
  const double kNaN = std::nan("");
  // The plain sample; an id with a quote, a backslash, a line feed and a non-ASCII letter, with
  // lift 0.25; and an empty id with lift -0.0. Each must compare equal after a write and a read.
  for (const MetaTrainingRecord& r : {sample(), sample("q\"\\\n\u00e9", 0.25), sample("", -0.0)}) {
    auto back = from_json(to_json(r));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r) << to_json(r);
  }
  // A lift that has no number form comes back absent; a score without one does not come back.
  auto lifted = from_json(to_json(sample("c", kNaN)));
  ASSERT_TRUE(lifted);
  EXPECT_EQ(lifted->score_lift, std::nullopt);
  MetaTrainingRecord nan_score = sample();
  nan_score.best_score = kNaN;
  // NaN is written as null, and null is refused for the required score, so the whole read fails.
  EXPECT_FALSE(from_json(to_json(nan_score)));
}

TEST(MetaTrainingRecordJson, ArrayFormAndUnknownKeys) {
  std::string text = to_json(sample("c", 0.5));
  // The same values in declaration order, as an array.
  MetaTrainingRecord r = sample("c", 0.5);
  // 11 is the length of the key text "features": with its quotes and colon, so the slice starts at
  // the nested object and is cut before the next key.
  std::string features = text.substr(text.find(R"("features":)") + 11);
  features = features.substr(0, features.find(R"(,"best_config")"));
  // 14 is the length of "best_config": with its quotes and colon.
  std::string config = text.substr(text.find(R"("best_config":)") + 14);
  config = config.substr(0, config.find(R"(,"best_score")"));
  // Values follow the describe order: id, features, config, score, lift, metric, strategy,
  // timestamp; the nested records stay in object form inside the array.
  const std::string positional = R"(["c",)" + features + "," + config +
                                 R"(,0.30000000000000004,0.5,"default_composite","grid","1735689600"])";
  auto from_array = from_json(positional);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, r);

  // A leading space and an unknown key holding a nested object and array go before the real keys;
  // substr(1) drops the original opening brace.
  auto with_note = from_json(R"( {"note":{"any":[1,null]},)" + text.substr(1));
  ASSERT_TRUE(with_note) << with_note.error();
  EXPECT_EQ(*with_note, r);
}

TEST(MetaTrainingRecordJson, FixedMessages) {
  const std::string text = to_json(sample());
  const std::string body = text.substr(1);  // without the opening brace
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"corpus_id":"x",)" + body, "duplicate field `corpus_id`"},
      {R"({"corpus_id":"x","timestamp":"t"})", "missing field `features`"},
      {R"({"corpus_id":"x","features":{}})", "missing field `n_items`"},
      {R"(["x"])", "invalid length 1, expected struct MetaTrainingRecord with 8 elements"},
      {"null", "invalid type: null, expected struct MetaTrainingRecord"},
      {R"("c1")", "invalid type: string \"c1\", expected struct MetaTrainingRecord"},
  };
  // Messages are compared whole. The missing-field cases show that the first absent field in
  // declaration order is reported, even inside the nested features object.
  for (const Case& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;

  // best_score takes numbers only, integers as floats; score_lift takes null as absent.
  const std::size_t at = text.find("0.30000000000000004");
  // 19 is the length of 0.30000000000000004, so the lambda replaces just the score's digits.
  auto with_score = [&](std::string score) { return text.substr(0, at) + score + text.substr(at + 19); };
  // Both null and a quoted number are refused for the required float, unlike score_lift, where
  // null reads as absent.
  EXPECT_NE(message_of(with_score("null")), "(read)");
  EXPECT_NE(message_of(with_score("\"0.8\"")), "(read)");
  // An integer literal is accepted and widened, so 1 reads back as 1.0.
  auto integral = from_json(with_score("1"));
  ASSERT_TRUE(integral) << integral.error();
  EXPECT_EQ(integral->best_score, 1.0);
  // More values than the record has.
  EXPECT_NE(message_of(R"(["c",{},{},1,null,"m","s","t","extra"])"), "(read)");
}

// Each test gets a fresh scoped home, so the default store resolves into that home's data folder
// and starts absent.
class MetaStore : public ::testing::Test {
 protected:
  util::testing::ScopedHome home_;
};

TEST_F(MetaStore, AppendThenLoadRoundTrips) {
  // A store file that does not exist loads as success with no records, not as an error.
  auto none = load_default_store();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto path = append_to_default_store(sample("a"));
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, home_.data_folder() / "meta_records.json");
  ASSERT_TRUE(append_to_default_store(sample("b", 0.5)));
  // Each append adds the compact JSON and one line feed, in call order.
  EXPECT_EQ(read_file(*path), to_json(sample("a")) + "\n" + to_json(sample("b", 0.5)) + "\n");

  auto loaded = load_default_store();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, (std::vector<MetaTrainingRecord>{sample("a"), sample("b", 0.5)}));
}

TEST_F(MetaStore, RecordsWithoutANumberFormAreRefusedUnwritten) {
  const auto path = home_.data_folder() / "meta_records.json";
  ASSERT_TRUE(append_to_default_store(sample("a")));
  // Taken after one good append, so the check after the loop shows that refused appends leave the
  // bytes unchanged.
  const std::string before = read_file(path);
  MetaTrainingRecord bad_score = sample("b");
  bad_score.best_score = std::numeric_limits<double>::infinity();
  MetaTrainingRecord bad_feature = sample("c");
  bad_feature.features.noise_estimate = std::nan("");
  MetaTrainingRecord bad_setting = sample("d");
  bad_setting.best_config.bridges.threshold_base = std::nan("");
  // Non-finite values at three depths (the score, a profile field, a nested pipeline setting);
  // each must fail with InvalidInput.
  for (const MetaTrainingRecord& bad : {bad_score, bad_feature, bad_setting}) {
    auto refused = append_to_default_store(bad);
    ASSERT_FALSE(refused) << bad.corpus_id;
    EXPECT_EQ(refused.error().kind, util::FileErrorKind::InvalidInput);
  }
  EXPECT_EQ(read_file(path), before);
  auto loaded = load_default_store();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), 1u);
}

TEST_F(MetaStore, LegacyArrayIsReadAndConvertedOnAppend) {
  const auto path = home_.data_folder() / "meta_records.json";
  // The older layout: one JSON array of records, with spaces and a line break between elements.
  write_file(path, " [" + to_json(sample("a")) + ",\n " + to_json(sample("b")) + "]\n");
  auto loaded = load_default_store();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, (std::vector<MetaTrainingRecord>{sample("a"), sample("b")}));

  ASSERT_TRUE(append_to_default_store(sample("c")));
  // The first append rewrites the array as one record per line and then adds the new record.
  EXPECT_EQ(read_file(path), to_json(sample("a")) + "\n" + to_json(sample("b")) + "\n" + to_json(sample("c")) + "\n");
}

TEST_F(MetaStore, ABadLineFailsTheLoad) {
  const auto path = home_.data_folder() / "meta_records.json";
  // Good lines around a CRLF end, an empty line and a space-only line do not save the load: the
  // final line, whose corpus_id is a number, fails the whole load with InvalidData.
  write_file(path, to_json(sample("a")) + "\r\n\n  \n" + to_json(sample("b")) + "\n{\"corpus_id\":1}\n");
  auto loaded = load_default_store();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, util::FileErrorKind::InvalidData);
}

}  // namespace
}  // namespace zelvorin::meta_model
