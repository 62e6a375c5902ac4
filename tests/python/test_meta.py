"""The meta-model classes and the training-record store functions."""

import math
import os

import pytest
import zelvorin
from zelvorin import DistanceWeightedMetaModel, NearestNeighborMetaModel

BEFORE_FIT = ("{}::predict called before fit(); call .fit(records) with at least one record first")
MODELS = [NearestNeighborMetaModel, lambda: DistanceWeightedMetaModel(epsilon=0.1)]
MODEL_IDS = ["nearest", "weighted"]

RECORD_KEYS = ["corpus_id", "features", "best_config", "best_score", "score_lift", "metric_name", "strategy",
               "timestamp"]


@pytest.fixture
def home(tmp_path, monkeypatch):
    """A temporary HOME, so the store file never touches the real one."""
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("USERPROFILE", raising=False)
    return tmp_path


def features(entropy=0.5, **changes):
    f = {"n_items": 100, "n_categories": 5, "dim": 64, "mean_members_per_category": 20.0,
         "category_size_entropy": entropy, "mean_sparsity": 0.5, "axis_utilization_entropy": 0.5,
         "noise_estimate": 0.01, "mean_intra_category_similarity": 0.6, "mean_inter_category_similarity": 0.2,
         "category_separation_ratio": 3.0}
    f.update(changes)
    return f


def record(tag, entropy, score=0.5, metric="m", **changes):
    """Record `tag` is recognised by its configuration's min_category_size."""
    r = {"corpus_id": f"c{tag}", "features": features(entropy), "best_config": {"min_category_size": tag},
         "best_score": score, "metric_name": metric, "strategy": "grid", "timestamp": "1735689600"}
    r.update(changes)
    return r


@pytest.mark.parametrize("make", MODELS, ids=MODEL_IDS)
def test_predict_returns_a_full_config_dict_for_the_pipeline(make):
    model = make()
    model.fit([record(1, 0.0), record(2, 1.0), record(3, 5.0)])
    config = model.predict(features(0.9))
    assert config["min_category_size"] == 2
    assert list(config) == list(zelvorin.Pipeline(["a", "b", "c"], [[1, 0, 0], [0, 1, 0], [0, 0, 1]]).config())
    # Ready to pass on as it is.
    pipeline = zelvorin.Pipeline(["a", "b", "c"], [[1, 0, 0], [0, 1, 0], [0, 0, 1]], config=config)
    assert pipeline.config()["min_category_size"] == 2


def test_nearest_neighbor_table():
    model = NearestNeighborMetaModel()
    model.fit([record(1, 0.0), record(2, 1.0), record(3, 1.0), record(4, 5.0)])
    for query, tag in [(-9.0, 1), (0.6, 2), (1.0, 2), (3.1, 4), (math.nan, 1)]:
        assert model.predict(features(query))["min_category_size"] == tag, query


@pytest.mark.parametrize("epsilon, near_score, lift, tag", [
    (0.1, 0.5, None, 2),      # 0.9 / (0.1 + 1.41) < 0.5 / 0.1
    (10.0, 0.1, None, 1),     # a large epsilon lets quality decide
    (0.1, 0.5, 0.01, 1),      # the lift replaces the score
    (0.1, math.nan, None, 1),  # no finite quality: passed over
    (0.0, 0.5, None, 2),      # raised to 1e-12, the near weight stays finite
    (math.nan, 0.5, None, 2),
    (math.inf, 0.5, None, 1),  # every weight 0: the first
])
def test_distance_weighted_table(epsilon, near_score, lift, tag):
    model = DistanceWeightedMetaModel(epsilon=epsilon)
    model.fit([record(1, 0.0, 0.9), record(2, 1.0, near_score, score_lift=lift)])
    assert model.predict(features(1.0))["min_category_size"] == tag


def test_names_reprs_and_the_dominant_metric():
    nearest, weighted = NearestNeighborMetaModel(), DistanceWeightedMetaModel()
    assert (nearest.name, weighted.name) == ("nearest_neighbor", "distance_weighted")
    assert (repr(nearest), repr(weighted)) == ("NearestNeighborMetaModel(records=0)", "DistanceWeightedMetaModel(records=0)")
    metrics = ["a", "b", "a", "b", "a"]
    for model in (nearest, weighted):
        model.fit([record(i, float(i), metric=m) for i, m in enumerate(metrics)])
    assert repr(nearest) == "NearestNeighborMetaModel(records=3)"
    assert repr(weighted) == "DistanceWeightedMetaModel(records=3)"
    nearest.fit(tuple(record(i, 0.0, metric=m) for i, m in enumerate(["a", "a", "b", "b"])))
    assert nearest.predict(features(0.0))["min_category_size"] == 2  # equal counts: the greater name


@pytest.mark.parametrize("make, type_name", [(NearestNeighborMetaModel, "NearestNeighborMetaModel"),
                                             (DistanceWeightedMetaModel, "DistanceWeightedMetaModel")])
def test_predict_before_fit_and_after_an_empty_fit(make, type_name):
    model = make()
    with pytest.raises(ValueError) as info:
        model.predict(features())
    assert str(info.value) == BEFORE_FIT.format(type_name)
    model.fit([record(1, 0.0)])
    assert model.predict(features())["min_category_size"] == 1
    model.fit([])
    with pytest.raises(ValueError) as info:
        model.predict(features())
    assert str(info.value) == BEFORE_FIT.format(type_name)


@pytest.mark.parametrize("make", MODELS, ids=MODEL_IDS)
def test_bad_records_leave_the_model_as_it_was(make):
    model = make()
    model.fit([record(1, 0.0), record(2, 1.0)])
    cases = [
        ([{"corpus_id": "x"}], "invalid training records: missing field `features`"),
        ([record(3, 0.0, score="0.8")], "invalid training records: "),
        ([record(3, 0.0), record(4, 0.0, timestamp=4)], "invalid training records: "),
        ([record(3, 0.0, features={"dim": 1})], "invalid training records: missing field `n_items`"),
        (5, "invalid training records: "),
    ]
    for records, prefix in cases:
        with pytest.raises(ValueError) as info:
            model.fit(records)
        assert str(info.value).startswith(prefix), (records, str(info.value))
    assert repr(model).endswith("(records=2)")
    assert model.predict(features(0.0))["min_category_size"] == 1


def test_records_read_from_sets_and_as_numbers():
    model = NearestNeighborMetaModel()

    class Frozen(dict):
        def __hash__(self):
            return id(self)

    model.fit({Frozen(record(1, 0.0, score=1, note="ignored"))})  # an int score, an extra key
    assert repr(model) == "NearestNeighborMetaModel(records=1)"


def test_features_dict_errors():
    model = NearestNeighborMetaModel()
    model.fit([record(1, 0.0)])
    no_dim = features()
    del no_dim["dim"]
    with pytest.raises(ValueError, match=r"^invalid CorpusFeatures dict: missing field `dim`$"):
        model.predict(no_dim)
    with pytest.raises(ValueError, match=r"^invalid CorpusFeatures dict: "):
        model.predict([1, 2, 3])
    # The separation ratio takes no part.
    assert model.predict(features(category_separation_ratio=-1e300))["min_category_size"] == 1


def test_epsilon_is_keyword_only_and_a_float():
    with pytest.raises(TypeError):
        DistanceWeightedMetaModel(0.5)
    for bad in (None, "0.1"):
        with pytest.raises(TypeError, match="^argument 'epsilon': "):
            DistanceWeightedMetaModel(epsilon=bad)
    assert DistanceWeightedMetaModel.__text_signature__ == "(*, epsilon=0.1)"
    assert NearestNeighborMetaModel.fit.__text_signature__ == "($self, records)"


def test_fit_holds_the_model_while_it_reads():
    model = NearestNeighborMetaModel()
    seen = []

    class Sneaky(dict):
        def keys(self):
            try:
                repr(model)  # touches the model being fitted
            except RuntimeError as e:
                seen.append(str(e))
                raise
            return super().keys()

    with pytest.raises(ValueError, match="^invalid training records: Already mutably borrowed$"):
        model.fit([Sneaky(record(1, 0.0))])
    assert seen == ["Already mutably borrowed"]
    assert repr(model) == "NearestNeighborMetaModel(records=0)"


# ---- the store --------------------------------------------------------------------------------

def test_store_round_trip(home):
    assert zelvorin.load_default_store() == []
    r = record(3, 0.25, score=0.1 + 0.2)
    path = zelvorin.append_to_default_store(r)
    assert path == os.path.join(str(home), ".zelvorin", "meta_records.json")
    assert path.endswith(".zelvorin" + os.sep + "meta_records.json")
    zelvorin.append_to_default_store(record=record(4, 0.5, score_lift=0.75))
    first, second = zelvorin.load_default_store()
    assert list(first) == RECORD_KEYS
    assert first["score_lift"] is None and second["score_lift"] == 0.75
    assert first["best_score"] == 0.1 + 0.2
    assert first["features"] == features(0.25)
    default_config = zelvorin.Pipeline(["a", "b", "c"], [[1, 0, 0], [0, 1, 0], [0, 0, 1]]).config()
    assert first["best_config"] == dict(default_config, min_category_size=3)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    assert len(lines) == 3 and lines[2] == "" and lines[0].startswith('{"corpus_id":"c3","features":{')
    # What was loaded trains a model.
    model = NearestNeighborMetaModel()
    model.fit(zelvorin.load_default_store())
    assert repr(model) == "NearestNeighborMetaModel(records=2)"


def test_store_errors(home, monkeypatch):
    with pytest.raises(ValueError, match=r"^invalid record dict: missing field `features`$"):
        zelvorin.append_to_default_store({"corpus_id": "x"})
    assert not (home / ".zelvorin").exists()
    # Values without a number form are refused before anything is written.
    for bad in (record(1, 0.0, score=math.nan), record(1, math.inf), record(1, 0.0, best_config={"umap": {"min_dist": math.nan}})):
        with pytest.raises(ValueError, match=r"^failed to append record: "):
            zelvorin.append_to_default_store(bad)
    assert zelvorin.load_default_store() == []

    (home / ".zelvorin").mkdir(exist_ok=True)
    (home / ".zelvorin" / "meta_records.json").write_text("{not json}\n", encoding="utf-8")
    with pytest.raises(ValueError, match=r"^failed to load default store: "):
        zelvorin.load_default_store()

    monkeypatch.delenv("HOME")
    for call in (zelvorin.load_default_store, lambda: zelvorin.append_to_default_store(record(1, 0.0))):
        with pytest.raises(ValueError, match=r": neither HOME nor USERPROFILE is set$"):
            call()
