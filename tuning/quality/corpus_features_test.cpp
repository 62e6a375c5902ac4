/*
 * Tests profile extraction and its JSON form. Extraction is checked against a reference profile,
 * fixed error messages in check order, degenerate corpora, the strict activity threshold and the
 * upper-median noise rule. The pairwise mean must give identical bits on the pool and on one
 * thread around the pool threshold, and must keep its value when embeddings are scaled. The JSON
 * tests cover the exact compact output, object and array reading, messages for refused input, and
 * a round trip of an extracted profile.
 */
#include "tuning/quality/corpus_features.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include "core/coords.hpp"
#include "support/json/record_json.hpp"
#include "support/rng.hpp"

namespace zelvorin::corpus_features {
namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::string>;

// Turns an extraction error into an exception, so a test stops with the message instead of reading
// an empty result.
CorpusFeatures extracted(const Labels& labels, const Rows& rows) {
  auto f = CorpusFeatures::extract(labels, rows);
  if (!f) throw std::runtime_error(f.error());
  return *f;
}

TEST(CorpusFeaturesExtract, RefusesBadInputInCheckOrder) {
  struct Case {
    Labels labels;
    Rows rows;
    std::string message;
  };
  // Each case fails at the earliest check it reaches. The second has an empty first row, but the
  // count check reports first. In the last case row 1 is reported, not row 2, because the scan
  // stops at the first ragged row.
  const Case cases[] = {
      {{"a"}, {}, "categories length 1 does not match embeddings length 0"},
      {{"a", "b"}, {{}, {1.0}, {2.0}}, "categories length 2 does not match embeddings length 3"},
      {{}, {}, "cannot extract features from an empty corpus"},
      {{"a", "b"}, {{}, {1.0}}, "embeddings must have positive dimensionality"},
      {{"a", "b", "c"}, {{1, 2}, {1, 2}, {1}}, "ragged embeddings: row 2 length 1 != dim 2"},
      {{"a", "b", "c"}, {{1, 2}, {1, 2, 3}, {1}}, "ragged embeddings: row 1 length 3 != dim 2"},
  };
  // Error texts are compared whole, so rewording a message breaks this test.
  for (const Case& c : cases) {
    const auto f = CorpusFeatures::extract(c.labels, c.rows);
    ASSERT_FALSE(f.has_value()) << c.message;
    EXPECT_EQ(f.error(), c.message);
  }
}

TEST(CorpusFeaturesExtract, MatchesAReferenceProfile) {
  // Reference figures computed once in Python with math.log, sorted medians and plain cosines.
  const Labels labels = {"a", "a", "b", "c"};
  const Rows rows = {{0.9, 0.01, -0.2, 0.03}, {0.8, 0.0, 0.3, -0.04}, {-0.02, 0.7, 0.01, 0.6}, {0.1, 0.02, -0.5, 0.049}};
  const CorpusFeatures f = extracted(labels, rows);
  EXPECT_EQ(f.n_items, 4u);
  EXPECT_EQ(f.n_categories, 3u);
  EXPECT_EQ(f.dim, 4u);
  EXPECT_DOUBLE_EQ(f.mean_members_per_category, 1.3333333333333333);
  // Label sizes 2, 1, 1 out of 4, normalised by ln 3.
  EXPECT_NEAR(f.category_size_entropy, 0.946394630357186, 1e-15);
  EXPECT_EQ(f.mean_sparsity, 0.5);
  EXPECT_NEAR(f.axis_utilization_entropy, 0.9056390622295664, 1e-15);
  // Upper medians of the inactive magnitudes per row are 0.03, 0.04, 0.02 and 0.049; their mean is
  // 0.139 / 4 = 0.03475.
  EXPECT_NEAR(f.noise_estimate, 0.03475, 1e-15);
  EXPECT_NEAR(f.mean_intra_category_similarity, 0.8349336450945707, 1e-15);
  EXPECT_NEAR(f.mean_inter_category_similarity, 0.055430255234679184, 1e-15);
  EXPECT_NEAR(f.category_separation_ratio, 15.062778288854167, 1e-12);
}

TEST(CorpusFeaturesExtract, DegenerateCorpora) {
  // One item: no pairs at all.
  const CorpusFeatures one = extracted({"a"}, {{0.3, 0.4, 0.0}});
  // With no pair, both means stay 0 and the ratio is 0 divided by the 1e-12 floor.
  EXPECT_EQ(one.mean_intra_category_similarity, 0.0);
  EXPECT_EQ(one.mean_inter_category_similarity, 0.0);
  EXPECT_EQ(one.category_separation_ratio, 0.0);
  EXPECT_EQ(one.category_size_entropy, 0.0);

  // One label: no inter pair, so the ratio divides by the floor.
  const CorpusFeatures single = extracted({"a", "a", "a"}, {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  EXPECT_EQ(single.n_categories, 1u);
  EXPECT_EQ(single.mean_members_per_category, 3.0);
  EXPECT_EQ(single.category_size_entropy, 0.0);
  EXPECT_EQ(single.mean_inter_category_similarity, 0.0);
  EXPECT_GT(single.mean_intra_category_similarity, 0.0);
  // Exact equality holds because the code performs this same division.
  EXPECT_EQ(single.category_separation_ratio, single.mean_intra_category_similarity / 1e-12);

  // Two labels of equal size; dim 1.
  const CorpusFeatures even = extracted({"x", "y", "y", "x"}, {{1.0}, {-2.0}, {0.5}, {0.01}});
  // Two labels of two items each give ln 2 / ln 2 = 1.
  EXPECT_DOUBLE_EQ(even.category_size_entropy, 1.0);
  EXPECT_EQ(even.axis_utilization_entropy, 0.0);
  EXPECT_EQ(even.noise_estimate, 0.01);  // only the last item has an inactive component

  // A zero row has cosine 0 with everything.
  const CorpusFeatures zero = extracted({"a", "a"}, {{0, 0, 0}, {1, 2, 3}});
  // The only pair is same-label, so the intra mean is exactly that pair's 0.
  EXPECT_EQ(zero.mean_intra_category_similarity, 0.0);
}

TEST(CorpusFeaturesExtract, ActivityThresholdIsStrictAndNoiseTakesTheUpperMiddle) {
  struct Case {
    const char* what;
    Rows rows;
    double sparsity;
    double noise;
  };
  const Case cases[] = {
      {"0.05 is inactive, 0.0500001 active", {{0.05, 0.0500001, -0.05, -0.0500001}}, 0.5, 0.05},
      {"even count: upper of the two middles", {{0.04, 0.9, 0.01, 0.03, 0.02}}, 0.2, 0.03},
      {"odd count: the middle", {{-0.03, 0.01, 0.02, 0.7}}, 0.25, 0.02},
      {"all active: no noise term", {{0.5, -0.6}, {0.7, 0.8}}, 1.0, 0.0},
      {"items without noise are left out of the mean", {{0.5, -0.6}, {0.04, 0.8}}, 0.75, 0.04},
  };
  // All rows share one label, so only sparsity and noise vary. Exact equality holds because each
  // expected noise is a single input value, or 0 when no row has noise.
  for (const Case& c : cases) {
    const Labels labels(c.rows.size(), "a");
    const CorpusFeatures f = extracted(labels, c.rows);
    EXPECT_EQ(f.mean_sparsity, c.sparsity) << c.what;
    EXPECT_EQ(f.noise_estimate, c.noise) << c.what;
  }
  // The threshold is a parameter of the internal form only.
  const auto strict = CorpusFeatures::extract_with_threshold(Labels{"a"}, Rows{{0.3, 0.1}}, 0.2);
  ASSERT_TRUE(strict.has_value());
  // With threshold 0.2, 0.3 is active and 0.1 is the only inactive value, so sparsity is 1/2 and
  // noise 0.1.
  EXPECT_EQ(strict->mean_sparsity, 0.5);
  EXPECT_EQ(strict->noise_estimate, 0.1);
}

// `count` rows of `dim` values with `labels` labels taking turns.
std::pair<Labels, Rows> random_corpus(std::size_t count, std::size_t dim, std::size_t labels, std::uint64_t seed) {
  SplitMix64 rng(seed);
  std::pair<Labels, Rows> corpus;
  for (std::size_t i = 0; i < count; ++i) {
    // Labels cycle l0, l1, l2 and so on by item index.
    corpus.first.push_back("l" + std::to_string(i % labels));
    std::vector<double> row(dim);
    // The +0.5 shift on every row of the first label makes those rows lean one way, so same-label
    // and different-label means differ.
    for (double& x : row) x = rng.next_f64() * 2.0 - 1.0 + (i % labels == 0 ? 0.5 : 0.0);
    corpus.second.push_back(std::move(row));
  }
  return corpus;
}

TEST(MeanPairSimilarity, GivesTheSameBitsOnAnyNumberOfThreadsAroundThePoolThreshold) {
  // Sizes just below, at and above the pool threshold; the size also serves as the seed.
  for (std::size_t n : {kParallelPairItems - 1, kParallelPairItems, std::size_t{700}}) {
    const auto [labels, rows] = random_corpus(n, 12, 3, n);
    double pooled[2];
    double serial[2];
    const PairSelection selections[] = {PairSelection::SameLabel, PairSelection::DifferentLabel};
    for (int s = 0; s < 2; ++s) pooled[s] = mean_pair_similarity(rows, labels, selections[s]);
    {
      // Caps TBB at one thread within this scope; the serial results must then equal the pooled
      // ones bit for bit.
      tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
      for (int s = 0; s < 2; ++s) serial[s] = mean_pair_similarity(rows, labels, selections[s]);
    }
    // A plain double loop over the same pairs, kept apart from the code under test.
    double sums[2] = {0, 0};
    std::size_t counts[2] = {0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const int s = labels[i] == labels[j] ? 0 : 1;
        sums[s] += *coords::cosine_similarity(rows[i], rows[j]);
        ++counts[s];
      }
    }
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(pooled[s], serial[s]) << n;
      // Against the plain loop only closeness within 1e-12 is required, since that loop adds the
      // pairs in a different order from the per-item slots.
      EXPECT_NEAR(pooled[s], sums[s] / static_cast<double>(counts[s]), 1e-12) << n;
    }
    // The profile's means come from the same pass, so they must equal the standalone function's
    // results exactly.
    const CorpusFeatures f = extracted(labels, rows);
    EXPECT_EQ(f.mean_intra_category_similarity, pooled[0]);
    EXPECT_EQ(f.mean_inter_category_similarity, pooled[1]);
  }
  // A single item returns 0.0 before its labels are looked at.
  EXPECT_EQ(mean_pair_similarity(Rows{{1.0, 2.0}}, Labels{"a"}, PairSelection::SameLabel), 0.0);
}

// The similarities compare directions: scaling every embedding, even past the top of the range of
// its squares, leaves them as they are while the products of lengths clear 2^-52 (the activity
// counts read raw magnitudes, so they change). Below that every pair is near zero and counts 0.
TEST(CorpusFeaturesExtract, ScaledEmbeddingsKeepTheirSimilarities) {
  const auto [labels, rows] = random_corpus(30, 6, 3, 5);
  const CorpusFeatures base = extracted(labels, rows);
  for (const double factor : {1e-20, 1e-200}) {
    Rows scaled = rows;
    for (auto& row : scaled) {
      for (double& x : row) x *= factor;
    }
    const CorpusFeatures f = extracted(labels, scaled);
    EXPECT_EQ(f.mean_intra_category_similarity, 0.0) << factor;
    EXPECT_EQ(f.mean_inter_category_similarity, 0.0) << factor;
  }
  for (const double factor : {1e200, 1e-7}) {
    Rows scaled = rows;
    for (auto& row : scaled) {
      for (double& x : row) x *= factor;
    }
    const CorpusFeatures f = extracted(labels, scaled);
    EXPECT_NEAR(f.mean_intra_category_similarity, base.mean_intra_category_similarity, 1e-12) << factor;
    EXPECT_NEAR(f.mean_inter_category_similarity, base.mean_inter_category_similarity, 1e-12) << factor;
    // The ratio is compared relative to the base value, since its size depends on how small the
    // inter mean is.
    EXPECT_NEAR(f.category_separation_ratio / base.category_separation_ratio, 1.0, 1e-9) << factor;
  }
}

// Values that are short in decimal, so the written text is fixed; 1e-7 is expected back in
// exponent form.
CorpusFeatures sample() {
  return {7, 2, 3, 3.5, 1.0, 0.25, 0.5, 1e-7, 0.75, -0.125, 2.0};
}

// Expected writer output: bare integers for the count fields and a trailing .0 on whole doubles.
constexpr const char* kSampleJson =
    R"({"n_items":7,"n_categories":2,"dim":3,"mean_members_per_category":3.5,"category_size_entropy":1.0,)"
    R"("mean_sparsity":0.25,"axis_utilization_entropy":0.5,"noise_estimate":1e-7,)"
    R"("mean_intra_category_similarity":0.75,"mean_inter_category_similarity":-0.125,)"
    R"("category_separation_ratio":2.0})";

TEST(CorpusFeaturesJson, WritesCompactlyInDeclarationOrderAndReadsBothForms) {
  EXPECT_EQ(json::to_json(sample()), kSampleJson);
  EXPECT_EQ(json::from_json<CorpusFeatures>(kSampleJson), sample());
  // Array form in declaration order; whole doubles may be given as integers here, as 1 and 2 show.
  EXPECT_EQ(json::from_json<CorpusFeatures>("[7,2,3,3.5,1,0.25,0.5,1e-7,0.75,-0.125,2]"), sample());
  // Keys in any order, unknown keys skipped.
  EXPECT_EQ(json::from_json<CorpusFeatures>(
                R"({"extra":[1,{"x":null}],"category_separation_ratio":2,"mean_inter_category_similarity":-0.125,)"
                R"("mean_intra_category_similarity":0.75,"noise_estimate":1e-7,"axis_utilization_entropy":0.5,)"
                R"("mean_sparsity":0.25,"category_size_entropy":1,"mean_members_per_category":3.5,"dim":3,)"
                R"("n_categories":2,"n_items":7})"),
            sample());

  CorpusFeatures odd = sample();
  odd.noise_estimate = std::numeric_limits<double>::quiet_NaN();
  // NaN is written as null, while reading null back for this required double fails, as the refusal
  // test shows.
  EXPECT_NE(json::to_json(odd).find(R"("noise_estimate":null)"), std::string::npos);

  // Inside another record's object.
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("corpus_id");
  out.string("x");
  sample().write_json_field(out);
  out.end_object();
  // The profile writes its own key and object as the second member, and the output shows the comma
  // between members in place.
  EXPECT_EQ(text, std::string(R"({"corpus_id":"x","features":)") + kSampleJson + "}");
}

TEST(CorpusFeaturesJson, RefusesWhatTheRecordCannotHold) {
  const std::string object = kSampleJson;
  // Replaces the first occurrence of the pattern; each pattern used occurs once in the sample
  // text.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = object;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    std::string message_start;
  };
  // Only the message start is compared, so the detail after the kind may vary: 3.0 for an integer
  // field is a type error, -1 a value error, and null for a double a type error.
  const Case cases[] = {
      {"[7,2,3,3.5,1,0.25,0.5,1e-7,0.75,-0.125]", "invalid length 10, expected struct CorpusFeatures with 11 elements"},
      {R"("features")", "invalid type: string \"features\", expected struct CorpusFeatures"},
      {with(R"("dim":3,)", ""), "missing field `dim`"},
      {with(R"("dim":3,)", R"("dim":3,"dim":3,)"), "duplicate field `dim`"},
      {with(R"("dim":3)", R"("dim":3.0)"), "invalid type"},
      {with(R"("dim":3)", R"("dim":-1)"), "invalid value"},
      {with(R"("noise_estimate":1e-7)", R"("noise_estimate":null)"), "invalid type: null"},
  };
  for (const Case& c : cases) {
    const auto read = json::from_json<CorpusFeatures>(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    // rfind starting at position 0 works as a prefix test.
    EXPECT_EQ(read.error().message.rfind(c.message_start, 0), 0u) << read.error().message;
  }
  // The first missing field in declaration order is the one reported.
  const auto missing_two = json::from_json<CorpusFeatures>(with(R"("noise_estimate":1e-7,)", "").replace(
      object.find(R"("dim":3,)") , 8, ""));
  // The second cut uses the offset of dim in the untouched object, which is still right because
  // the removed noise_estimate text comes after it.
  ASSERT_FALSE(missing_two.has_value());
  EXPECT_EQ(missing_two.error().message, "missing field `dim`");
}

TEST(CorpusFeaturesJson, AnExtractedProfileRoundTrips) {
  const auto [labels, rows] = random_corpus(40, 6, 4, 9);
  const CorpusFeatures f = extracted(labels, rows);
  // An extracted profile holds full-precision doubles, so this round trip only passes if the
  // writer keeps every digit.
  EXPECT_EQ(json::from_json<CorpusFeatures>(json::to_json(f)), f);
}

}  // namespace
}  // namespace zelvorin::corpus_features
