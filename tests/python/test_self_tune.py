"""run_self_tune: concept dicts in, the tuned corpus and the report out."""

import math

import pytest
import zelvorin
from zelvorin import run_self_tune

ITERATION_KEYS = ["iteration", "n_concepts", "composite_score", "n_pruned", "mean_quality", "mean_quality_delta",
                  "evr", "bridge_coherence", "curvature_health", "category_balance", "composite"]
CONCEPT_KEYS = ["label", "category", "features", "quality", "axis_coherence", "bridge_degree",
                "source_confidence", "home_affinity", "source", "openalex_id"]
EMPTY_REPORT = {"iterations": [], "stopped_reason": "prune_floor_hit", "final_composite": None}


def concept(label, category="a", features=((1, 0.5),), quality=0.5, **extra):
    c = {"label": label, "category": category, "features": [list(p) for p in features], "quality": quality,
         "axis_coherence": 0.25, "bridge_degree": 3, "source_confidence": 1.0, "home_affinity": 1.0}
    c.update(extra)
    return c


def corpus(categories=3, per_category=6):
    out = []
    for j in range(per_category):
        for k in range(categories):
            out.append(concept(f"c{k}-{j}", f"c{k}",
                               [(4 * k, 1.0), (4 * k + 1, 0.2 + 0.1 * j), (40 + j, 0.3), (60 + (j + k) % 5, 0.2)],
                               quality=0.1 + 0.05 * (len(out) % 17)))
    return out


def test_a_corpus_runs_to_a_plateau_and_comes_back_as_new_dicts():
    given = corpus()
    snapshot = [dict(c) for c in given]
    tuned, report = run_self_tune(given)
    assert given == snapshot  # the input is not touched
    assert list(report) == ["iterations", "stopped_reason", "final_composite"]
    assert report["stopped_reason"] == "plateau"
    assert len(report["iterations"]) >= 2
    for i, it in enumerate(report["iterations"]):
        assert list(it) == ITERATION_KEYS
        assert it["iteration"] == i and it["composite_score"] == it["composite"]
        assert all(type(it[k]) is int for k in ITERATION_KEYS[:2] + ["n_pruned"])
        assert all(type(it[k]) is float for k in ITERATION_KEYS if k not in ("iteration", "n_concepts", "n_pruned"))
    assert report["iterations"][-1]["n_pruned"] == 0 and report["iterations"][-1]["mean_quality_delta"] == 0.0
    assert type(report["final_composite"]) is float
    # Categories of six sit below the default floor: every concept comes back, its quality rewritten.
    assert [c["label"] for c in tuned] == [c["label"] for c in given]
    for c in tuned:
        assert list(c) == CONCEPT_KEYS
        assert 0.0 <= c["quality"] <= 1.0
        assert c["features"] and all(type(p) is tuple for p in c["features"])
        assert c["source"] is None and c["openalex_id"] is None
    assert all(t is not g for t, g in zip(tuned, given))


def test_runs_repeat_and_the_seed_moves_the_numbers():
    cfg = {"plateau_epsilon": 0.0, "max_iterations": 3, "min_concepts_per_category": 4}
    first = run_self_tune(corpus(), cfg=cfg)
    assert run_self_tune(corpus(), cfg=cfg, seed=3735928559) == first
    assert run_self_tune(corpus(), None, cfg, None, 0xDEADBEEF) == first
    other = run_self_tune(corpus(), cfg=cfg, seed=7)
    assert other[1]["iterations"][0]["evr"] != first[1]["iterations"][0]["evr"]
    assert first[1]["stopped_reason"] == "max_iterations" and len(first[1]["iterations"]) == 3


def test_pruning_everything_hits_the_floor():
    tuned, report = run_self_tune(corpus(3, 4), cfg={"min_concepts_per_category": 0, "min_quality_to_keep": 2.0})
    assert tuned == []
    assert report["stopped_reason"] == "prune_floor_hit" and report["final_composite"] is None
    [it] = report["iterations"]
    assert it["n_pruned"] == it["n_concepts"] == 12 and it["mean_quality"] == 0.0


@pytest.mark.parametrize("given", [[], [concept("x"), concept("y", source="s", openalex_id="W1")]])
def test_corpora_too_small_to_build_come_back_unchanged(given):
    tuned, report = run_self_tune(given)
    assert report == EMPTY_REPORT
    assert tuned == [{"source": None, "openalex_id": None} | c | {"features": [tuple(p) for p in c["features"]]}
                     for c in given]


def test_other_projection_kinds_and_weights_are_read():
    cfg = {"max_iterations": 2, "plateau_epsilon": 0.0}
    _, pca = run_self_tune(corpus(), cfg=cfg)
    _, kernel = run_self_tune(corpus(), base_config={"projection_kind": "KernelPca"}, cfg=cfg)
    assert kernel != pca
    _, evr_only = run_self_tune(corpus(), cfg=cfg, weights={"w_evr": 1, "w_bridge": 0, "w_curvature": 0,
                                                             "w_balance": 0})
    for it in evr_only["iterations"]:
        assert it["composite"] == it["evr"]


def test_none_is_the_same_as_leaving_out():
    assert run_self_tune(corpus(), None, None, None) == run_self_tune(corpus())


# ---- dict forms ---------------------------------------------------------------------------------

@pytest.mark.parametrize("changes, kept", [
    ({"bridge_degree": 255}, {"bridge_degree": 255}),
    ({"bridge_degree": True}, {"bridge_degree": 1}),
    ({"features": []}, {"features": []}),
    ({"features": [(3, 1)]}, {"features": [(3, 1.0)]}),
    ({"features": ((200, 2.5), [3, 0.5])}, {"features": [(200, 2.5), (3, 0.5)]}),
    ({"source": None, "extra": object()}, {"source": None}),
    ({"source": "s", "openalex_id": "W2"}, {"source": "s", "openalex_id": "W2"}),
    ({"quality": math.inf, "home_affinity": -2}, {"quality": math.inf, "home_affinity": -2.0}),
])
def test_concept_dicts_read_and_write_back(changes, kept):
    given = concept("x", **changes)
    [back], _ = run_self_tune([given])
    assert list(back) == CONCEPT_KEYS
    for key, value in kept.items():
        assert back[key] == value and type(back[key]) is type(value), key
    assert type(back["quality"]) is float and type(back["bridge_degree"]) is int


# ---- errors -------------------------------------------------------------------------------------

def without(key, **extra):
    c = concept("x", **extra)
    del c[key]
    return c


@pytest.mark.parametrize("concepts, message", [
    ([without("features")], "invalid concepts list: missing field `features`"),
    ([concept("x", quality="high")], "invalid concepts list: "),
    ([{k: v for k, v in concept("x").items() if k not in ("label", "quality")}],
     "invalid concepts list: missing field `label`"),
    ([concept("x", bridge_degree=256)], "invalid concepts list: out of range integral type conversion attempted"),
    ([concept("x", bridge_degree=-1)], "invalid concepts list: out of range integral type conversion attempted"),
    ([concept("x", features=[(3, 0.5, 1.0)])], "invalid concepts list: "),
    ([concept("x", features=[(-1, 0.5)])], "invalid concepts list: can't convert negative int to unsigned"),
    ([concept("x"), 5], "invalid concepts list: "),
    (5, "invalid concepts list: "),
    ("abc", "invalid concepts list: "),
])
def test_unreadable_concepts(concepts, message):
    with pytest.raises(ValueError) as caught:
        run_self_tune(concepts)
    assert str(caught.value).startswith(message)


def test_a_concept_given_a_field_twice():
    class Twice(dict):
        def keys(self):
            return ["label", "label"]

        def values(self):
            return ["a", "b"]

        def __len__(self):
            return 2

    with pytest.raises(ValueError, match="^invalid concepts list: duplicate field `label`$"):
        run_self_tune([Twice()])


@pytest.mark.parametrize("kwargs, error, message", [
    ({"cfg": {"max_iterations": 0}}, ValueError, "max_iterations must be >= 1"),
    ({"cfg": {"max_iterations": 0, "bridge_genuine_boost": 0.5}}, ValueError,
     "bridge_genuine_boost must be >= 1.0, got 0.5"),
    ({"cfg": {"home_affinity_smoothing": 1.5}}, ValueError, "home_affinity_smoothing must be in [0, 1], got 1.5"),
    ({"cfg": {"bridge_artifact_penalty": 2.0}}, ValueError, "bridge_artifact_penalty must be in [0, 1], got 2"),
    ({"cfg": {"plateau_epsilon": math.inf}}, ValueError, "plateau_epsilon must be finite and >= 0.0, got inf"),
    ({"cfg": {"min_quality_to_keep": math.nan}}, ValueError, "min_quality_to_keep must be a number, got NaN"),
    ({"cfg": {"max_iterations": None}}, ValueError, "invalid cfg dict: "),
    ({"cfg": {"max_iterations": -1}}, ValueError, "invalid cfg dict: can't convert negative int to unsigned"),
    ({"cfg": [1]}, ValueError, "invalid cfg dict: "),
    ({"base_config": {"projection_kind": "Nope"}}, ValueError, "invalid base_config dict: "),
    ({"weights": {"w_evr": -1}}, ValueError, "invalid weights: negative weight: -1"),
    ({"weights": {"w_evr": 0, "w_bridge": 0, "w_curvature": 0, "w_balance": 0}}, ValueError,
     "invalid weights: all weights are zero"),
    ({"weights": {"w_evr": math.nan}}, ValueError, "invalid weights: non-finite weight: NaN"),
    ({"weights": {"w_evr": 1e308, "w_bridge": 1e308}}, ValueError, "invalid weights: non-finite weight sum: inf"),
    ({"weights": {"w_evr": "x"}}, ValueError, "invalid weights dict: "),
    ({"seed": None}, TypeError, "argument 'seed': "),
    ({"seed": 1.5}, TypeError, "argument 'seed': "),
    ({"seed": -1}, OverflowError, "can't convert negative int to unsigned"),
    ({"seed": 2 ** 64}, OverflowError, "int too big to convert"),
])
def test_argument_errors(kwargs, error, message):
    with pytest.raises(error) as caught:
        run_self_tune(corpus(1, 3), **kwargs)
    assert type(caught.value) is error
    text = str(caught.value)
    assert text == message if not message.endswith(": ") else text.startswith(message) and len(text) > len(message)


def test_valid_edge_settings_run():
    for cfg in ({"plateau_epsilon": -0.0, "max_iterations": 1}, {"min_concepts_per_category": 0,
                "min_quality_to_keep": -1.0, "curvature_z_threshold": -5.0, "max_iterations": 1}, {}):
        run_self_tune(corpus(1, 3), cfg=cfg)
    _, report = run_self_tune(corpus(1, 3), seed=True)
    assert report == run_self_tune(corpus(1, 3), seed=1)[1]


def test_errors_come_in_argument_order():
    with pytest.raises(ValueError, match="^invalid concepts list: "):
        run_self_tune([5], cfg={"max_iterations": 0}, weights={"w_evr": -1})
    with pytest.raises(ValueError, match="^invalid base_config dict: "):
        run_self_tune([], base_config=5, cfg=5)
    with pytest.raises(ValueError, match="^invalid cfg dict: "):
        run_self_tune([], cfg=5, weights=5)
    # The weights are checked before the loop validates its settings.
    with pytest.raises(ValueError, match="^invalid weights: "):
        run_self_tune([], cfg={"max_iterations": 0}, weights={"w_evr": -1})


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "run_self_tune() missing 1 required positional argument: 'concepts'"),
    (([], None, None, None, 0, 1), {}, "run_self_tune() takes from 1 to 5 positional arguments but 6 were given"),
    (([],), {"nope": 1}, "run_self_tune() got an unexpected keyword argument 'nope'"),
    (([],), {"concepts": []}, "run_self_tune() got multiple values for argument 'concepts'"),
])
def test_argument_matching(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        run_self_tune(*args, **kwargs)
    assert str(caught.value) == message


def test_documentation_and_place():
    assert run_self_tune.__text_signature__ == "(concepts, base_config=None, cfg=None, weights=None, seed=...)"
    assert run_self_tune.__doc__.startswith("Run one corpus self-tune loop and return the mutated corpus and report.\n\n")
    assert '(`"plateau"`, `"max_iterations"`, or `"prune_floor_hit"`), and' in run_self_tune.__doc__
    assert run_self_tune.__self__ is zelvorin
    names = zelvorin.__all__
    assert names.index("run_self_tune") == names.index("auto_tune") + 1
