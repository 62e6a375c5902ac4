"""auto_tune and corpus_features: the tuner and the corpus profile from Python."""

import collections
import math
import random
import types

import pytest
import zelvorin

REPORT_KEYS = ["metric_name", "best_score", "best_config", "trials_count", "failures_count", "mean_score"]


def corpus(n_per=8, categories=3, dim=8, seed=5):
    """Clustered rows as plain lists, labels taking turns."""
    rng = random.Random(seed)
    centres = [[rng.gauss(0, 1) for _ in range(dim)] for _ in range(categories)]
    labels, rows = [], []
    for i in range(n_per * categories):
        c = i % categories
        labels.append(f"c{c}")
        rows.append([x + 0.3 * rng.gauss(0, 1) for x in centres[c]])
    return labels, rows


def quick_base():
    return {"spatial": {"coverage_samples": 500, "exclusivity_samples": 500, "voronoi_samples": 500}}


def small_space(**overrides):
    space = {
        "projection_kinds": ["Pca"],
        "laplacian_k_neighbors": [4, 6],
        "laplacian_active_threshold": [0.05],
        "umap_n_neighbors": [5],
        "umap_n_epochs": [10],
        "umap_category_weight": [1.5],
        "umap_min_dist": [0.1],
        "num_domain_groups": [3, 5],
        "low_evr_threshold": [0.25],
        "overlap_artifact_territorial": [0.3],
        "threshold_base": [0.4, 0.6],
        "threshold_evr_penalty": [0.4],
        "min_evr_improvement": [0.1],
    }
    space.update(overrides)
    return space


def test_defaults_run_random_with_budget_24():
    labels, rows = corpus()
    pipeline, report = zelvorin.auto_tune(labels, rows, base_config=quick_base())
    assert isinstance(pipeline, zelvorin.Pipeline)
    assert list(report) == REPORT_KEYS
    assert report["metric_name"] == "default_composite"
    assert report["trials_count"] + report["failures_count"] == 24
    assert type(report["trials_count"]) is int and type(report["best_score"]) is float
    assert report["mean_score"] <= report["best_score"]
    assert pipeline.config() == report["best_config"]
    assert pipeline.num_items == len(rows)
    # The query dimension comes from the first embedding.
    assert len(pipeline.nearest(rows[0], 3)) == 3
    with pytest.raises(ValueError, match="expected 8, got 7"):
        pipeline.nearest(rows[0][:7], 3)


@pytest.mark.parametrize(
    "strategy, kwargs, trials",
    [
        ("grid", {"budget": 1}, 4 + 8),  # the budget is ignored: 4 Pca positions, 8 Laplacian
        ("random", {"budget": 5, "seed": 9}, 5),
        ("bayesian", {"budget": 6, "warmup": 3, "gamma": 0.3, "seed": 9}, 6),
    ],
)
def test_strategies_are_reproducible(strategy, kwargs, trials):
    labels, rows = corpus()
    space = small_space(projection_kinds=["Pca", "LaplacianEigenmap"])
    first = zelvorin.auto_tune(labels, rows, strategy=strategy, search_space=space, base_config=quick_base(),
                               metric="bridge_diversity", **kwargs)
    second = zelvorin.auto_tune(labels, rows, strategy=strategy, search_space=space, base_config=quick_base(),
                                metric="bridge_diversity", **kwargs)
    assert first[1] == second[1]
    assert first[1]["trials_count"] == trials
    assert first[1]["metric_name"] == "bridge_diversity"


def test_none_arguments_equal_absent_ones_and_sets_read_as_axes():
    labels, rows = corpus()
    given = zelvorin.auto_tune(labels, rows, budget=3, base_config=None, search_space=None)
    absent = zelvorin.auto_tune(labels, rows, budget=3)
    assert given[1] == absent[1]
    one = small_space(num_domain_groups={5}, threshold_base=frozenset([0.4]))
    listed = small_space(num_domain_groups=[5], threshold_base=[0.4])
    from_sets = zelvorin.auto_tune(labels, rows, strategy="grid", search_space=one, base_config=quick_base())
    from_lists = zelvorin.auto_tune(labels, rows, strategy="grid", search_space=listed, base_config=quick_base())
    assert from_sets[1] == from_lists[1]
    assert from_sets[1]["trials_count"] == 1


@pytest.mark.parametrize("wrap", [types.MappingProxyType, lambda d: collections.OrderedDict(d)])
def test_sets_read_as_axes_in_any_mapping(wrap):
    labels, rows = corpus()
    listed = small_space(num_domain_groups=[5], threshold_base=[0.4])
    from_sets = wrap(small_space(num_domain_groups={5}, threshold_base=frozenset([0.4])))
    expected = zelvorin.auto_tune(labels, rows, strategy="grid", search_space=listed, base_config=quick_base())
    got = zelvorin.auto_tune(labels, rows, strategy="grid", search_space=from_sets, base_config=quick_base())
    assert got[1] == expected[1]


def test_documentation_tells_what_the_functions_do():
    labels, rows = corpus(n_per=2)
    features = zelvorin.corpus_features(labels, rows)
    doc = zelvorin.corpus_features.__doc__
    # It names the profile's own numbers and nothing the profile does not hold.
    assert [key for key in features if key not in doc] == []
    assert "spectral" not in doc
    # The default space is only what an absent search_space stands for.
    assert "search_space mapping, when given, takes the place of the default space" in zelvorin.auto_tune.__doc__


class PairsMapping(collections.abc.Mapping):
    """A mapping that lists its keys as given, so a key may come twice."""

    def __init__(self, pairs):
        self.pairs = pairs

    def __getitem__(self, key):
        return next(value for k, value in self.pairs if k == key)

    def __iter__(self):
        return iter([k for k, _ in self.pairs])

    def __len__(self):
        return len(self.pairs)


@pytest.mark.parametrize("pairs", [
    [("num_domain_groups", {5}), ("num_domain_groups", [5])],
    [("threshold_base", frozenset([0.4])), ("num_domain_groups", [5]), ("num_domain_groups", [5])],
    [("threshold_base", [0.4]), ("threshold_base", {0.4})],
])
def test_a_repeated_axis_is_reported_where_it_is_met_whatever_sets_come_before(pairs):
    labels, rows = corpus(n_per=2)
    named = {key for key, _ in pairs}
    space = PairsMapping([item for item in small_space().items() if item[0] not in named] + pairs)
    with pytest.raises(ValueError) as info:
        zelvorin.auto_tune(labels, rows, search_space=space)
    assert str(info.value) == f"invalid search_space dict: duplicate field `{pairs[-1][0]}`"


METRIC_CHOICES = ("territorial_health, bridge_coherence, bridge_diversity, cluster_silhouette, graph_modularity, "
                  "default_composite, connectivity_composite")


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"metric": "Default_Composite"}, ValueError,
         f'unknown metric "Default_Composite"; expected one of: {METRIC_CHOICES}'),
        ({"metric": 'a"b\\c\td\u0301'}, ValueError,
         f'unknown metric "a\\"b\\\\c\\td\\u{{301}}"; expected one of: {METRIC_CHOICES}'),
        ({"strategy": "rand"}, ValueError, 'unknown strategy "rand"; expected one of: grid, random, bayesian'),
        ({"metric": "nope", "base_config": {"projection_kind": "Nope"}}, ValueError, "invalid base_config dict: "),
        ({"strategy": "nope", "search_space": {"x": 1}}, ValueError, 'unknown strategy "nope"'),
        ({"search_space": {"projection_kinds": ["Pca"]}}, ValueError,
         "invalid search_space dict: missing field `laplacian_k_neighbors`"),
        ({"search_space": small_space(num_domain_groups=[])}, ValueError,
         "invalid search space: axis `num_domain_groups` is empty"),
        ({"budget": 0}, ValueError, "invalid search space: Random search requires budget >= 1"),
        ({"strategy": "grid", "budget": -1}, OverflowError, None),
        ({"gamma": "x"}, TypeError, "argument 'gamma': "),
        ({"metric": 3}, TypeError, "argument 'metric': "),
    ],
)
def test_auto_tune_errors(kwargs, error, message):
    labels, rows = corpus(n_per=2)
    with pytest.raises(error) as info:
        zelvorin.auto_tune(labels, rows, **kwargs)
    if message is not None:
        assert str(info.value).startswith(message)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: zelvorin.auto_tune(["a", "b"], [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]),
         "auto_tune produced no successful trials (24 failures)"),
        (lambda: zelvorin.auto_tune(["a", "b"], [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], strategy="bayesian", budget=5),
         "auto_tune produced no successful trials (5 failures)"),
        (lambda: zelvorin.auto_tune(["a"], [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]),
         "categories length (1) != embeddings length (2)"),
        (lambda: zelvorin.corpus_features(["a", "b"], [[1.0, 0.0, 0.0]]),
         "categories length (2) != embeddings length (1)"),
        (lambda: zelvorin.corpus_features([], []), "cannot extract features from an empty corpus"),
    ],
)
def test_corpus_errors(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def test_bare_str_categories_are_refused():
    for function in (zelvorin.auto_tune, zelvorin.corpus_features):
        with pytest.raises(TypeError, match="argument 'categories'"):
            function("ab", [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]])


def test_corpus_features_of_two_items():
    features = zelvorin.corpus_features(["a", "b"], [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]])
    assert list(features)[:3] == ["n_items", "n_categories", "dim"]
    assert (features["n_items"], features["n_categories"], features["dim"]) == (2, 2, 3)
    assert len(features) == 11


def test_corpus_features_against_numpy(np):
    labels, rows = corpus(n_per=5, categories=4, dim=6, seed=2)
    labels[:3] = ["c0", "c0", "c0"]  # uneven sizes
    features = zelvorin.corpus_features(labels, np.array(rows))
    x = np.array(rows)
    names, sizes = np.unique(labels, return_counts=True)
    p = sizes / sizes.sum()
    entropy = -(p * np.log(p)).sum() / np.log(len(names))
    unit = x / np.linalg.norm(x, axis=1, keepdims=True)
    cos = unit @ unit.T
    same = np.equal.outer(labels, labels)
    upper = np.triu(np.ones_like(cos, dtype=bool), k=1)
    intra = cos[same & upper].mean()
    inter = cos[~same & upper].mean()
    assert features["n_categories"] == len(names)
    assert features["mean_members_per_category"] == pytest.approx(len(labels) / len(names), rel=1e-12)
    assert features["category_size_entropy"] == pytest.approx(entropy, rel=1e-12)
    assert features["mean_sparsity"] == pytest.approx((np.abs(x) > 0.05).mean(), rel=1e-12)
    assert features["mean_intra_category_similarity"] == pytest.approx(intra, rel=1e-9)
    assert features["mean_inter_category_similarity"] == pytest.approx(inter, rel=1e-9)
    assert features["category_separation_ratio"] == pytest.approx(intra / max(abs(inter), 1e-12), rel=1e-9)


@pytest.mark.parametrize("name", ['say "hi"', "tab\there\\", "nbsp\u00a0e\u0301", "\U0001F600\u200b"])
def test_quoted_names_print_as_everywhere_else(name):
    """A metric name in the error shows exactly as an id does in a FeedbackEvent repr."""
    event = repr(zelvorin.FeedbackEvent(name, "q", 0.5))
    shown = event[len("FeedbackEvent(corpus_id="):event.index(', query_id=')]
    with pytest.raises(ValueError) as info:
        zelvorin.auto_tune(["a"], [[1.0, 0.0, 0.0]], metric=name)
    assert str(info.value).startswith(f"unknown metric {shown}; expected one of:")
    with pytest.raises(ValueError) as info:
        zelvorin.auto_tune(["a"], [[1.0, 0.0, 0.0]], strategy=name)
    assert str(info.value).startswith(f"unknown strategy {shown}; expected one of:")
