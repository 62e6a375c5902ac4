"""InMemoryStore and VectorStoreBridge: record dicts in, metadata round trips, the bridge's
build and query surface in store ids, and the borrow rules while a build runs."""

import math
import random
import threading

import pytest
import zelvorin

DIM = 8


def rows_of(n, dim=DIM, seed=7):
    rng = random.Random(seed)
    return [[rng.gauss(0.0, 1.0) for _ in range(dim)] for _ in range(n)]


def categories_of(n):
    return ["abc"[i % 3] for i in range(n)]


def filled_store(n=10, dim=DIM, seed=7, metadata=None):
    store = zelvorin.InMemoryStore("docs", dim)
    store.upsert([{"id": f"rec{i}", "vector": row, "metadata": {"category": cat, **(metadata or {})}}
                  for i, (row, cat) in enumerate(zip(rows_of(n, dim, seed), categories_of(n)))])
    return store


@pytest.fixture
def built():
    store = filled_store()
    bridge = zelvorin.VectorStoreBridge(store)
    bridge.build_pipeline()
    return store, bridge


def metadata_of(bridge, query):
    """The record's metadata as a search hands it back (the record nearest `query`)."""
    return bridge.hybrid_search(query, final_k=1)[0]["metadata"]


# ---- InMemoryStore ------------------------------------------------------------------------

def test_new_store_and_upsert_replacing_by_id():
    store = zelvorin.InMemoryStore("my docs", 3)
    assert (repr(store), len(store), store.count()) == ("InMemoryStore(collection=my docs, dimension=3)", 0, 0)
    store.upsert([{"id": "a", "vector": [1, 0, 0]}, {"id": "b", "vector": (0.0, 1.0, 0.0)}])
    store.upsert([{"id": "a", "vector": [0, 0, 1], "metadata": {}}])
    assert (len(store), store.count()) == (2, 2)
    assert store.upsert([]) is None and zelvorin.InMemoryStore("empty", 0).count() == 0


@pytest.mark.parametrize("args, error, message", [
    (("c", -1), OverflowError, "can't convert negative int to unsigned"),
    (("c", 3.0), TypeError, "^argument 'dimension': "),
    ((3, 3), TypeError, "^argument 'collection': "),
])
def test_store_constructor_arguments(args, error, message):
    with pytest.raises(error, match=message):
        zelvorin.InMemoryStore(*args)


class Opaque:
    pass


# (records, exception, exact message); the first record is always valid, so "nothing stored"
# shows that every dict is read before the store is touched.
GOOD = {"id": "ok", "vector": [1.0, 2.0, 3.0]}
REFUSED_BATCHES = [
    ("not a list", TypeError, "argument 'records': a 'str' cannot be read where a list is expected"),
    (5, TypeError, "argument 'records': 'int' object is not an instance of 'Sequence'"),
    ([GOOD, ["id", "x"]], TypeError, "argument 'records': 'list' object is not an instance of 'dict'"),
    ([GOOD, {"vector": [1, 2, 3]}], ValueError, "record missing 'id'"),
    ([GOOD, {"id": "x"}], ValueError, "record missing 'vector'"),
    ([GOOD, {"id": 7, "vector": [1, 2, 3]}], TypeError, "'int' object is not an instance of 'str'"),
    ([GOOD, {"id": "x", "vector": "abc"}], TypeError, "a 'str' cannot be read where a list is expected"),
    ([GOOD, {"id": "x", "vector": [1, 2, 3], "metadata": None}], ValueError, "'metadata' must be a dict"),
    ([GOOD, {"id": "x", "vector": [1, 2, 3], "metadata": [("k", 1)]}], ValueError, "'metadata' must be a dict"),
    ([GOOD, {"id": "x", "vector": [1, 2, 3], "metadata": {1: "v"}}], TypeError,
     "'int' object is not an instance of 'str'"),
    ([GOOD, {"id": "x", "vector": [1, 2, 3], "metadata": {"k": Opaque()}}], ValueError,
     "metadata value error: 'Opaque' object has no JSON form"),
    ([GOOD, {"id": "x", "vector": [1, 2, 3], "metadata": {"k": 2 ** 64}}], ValueError,
     "metadata value error: int outside the 64-bit signed and unsigned range"),
    ([GOOD, {"id": "x", "vector": [1, 2, 3], "metadata": {"k": -2 ** 63 - 1}}], ValueError,
     "metadata value error: int outside the 64-bit signed and unsigned range"),
    ([GOOD, {"id": "x", "vector": [1, 2, 3], "metadata": {"k": {1: 2}}}], ValueError,
     "metadata value error: object key of type 'int' is not a str"),
    # A str that UTF-8 cannot hold has no JSON form, wherever it stands in the metadata.
    ([GOOD, {"id": "x", "vector": [1, 2, 3], "metadata": {"k": "a\ud800"}}], ValueError,
     "metadata value error: 'utf-8' codec can't encode character '\\ud800' in position 1: surrogates not allowed"),
    ([GOOD, {"id": "x", "vector": [1, 2, 3], "metadata": {"k": [{"\udc00": 1}]}}], ValueError,
     "metadata value error: 'utf-8' codec can't encode character '\\udc00' in position 0: surrogates not allowed"),
    ([GOOD, {"id": "x", "vector": [1, 2, 3], "metadata": {"\ud800": 1}}], ValueError,
     "metadata value error: 'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
    ([GOOD, {"id": "x", "vector": [1, float("nan"), 3]}], RuntimeError,
     "invalid configuration: record 'x' (index 1) has a non-finite vector value at component 1"),
]


@pytest.mark.parametrize("records, error, message", REFUSED_BATCHES)
def test_refused_batches_store_nothing(records, error, message):
    store = zelvorin.InMemoryStore("c", 3)
    with pytest.raises(error) as info:
        store.upsert(records)
    assert str(info.value) == message
    assert store.count() == 0


def test_wrong_length_keeps_the_records_before_it():
    store = zelvorin.InMemoryStore("c", 3)
    with pytest.raises(RuntimeError, match=r"^dimension mismatch: expected 3, got 2$"):
        store.upsert([GOOD, {"id": "short", "vector": [1.0, 2.0]}, {"id": "after", "vector": [1, 2, 3]}])
    assert store.count() == 1


def test_record_dicts_are_read_by_their_stored_entries():
    class Tricky(dict):
        def __getitem__(self, key):
            raise AssertionError("the stored entries are read, not __getitem__")

        def __missing__(self, key):
            return [0.0, 0.0, 1.0]

    store = zelvorin.InMemoryStore("c", 3)
    store.upsert([Tricky(id="a", vector=[1.0, 0.0, 0.0], extra="ignored")])
    assert store.count() == 1
    with pytest.raises(ValueError, match="^record missing 'vector'$"):
        store.upsert([Tricky(id="b")])


# Each value as the store hands it back, with its exact Python type kept apart: a bool is not
# an int, an int not a float, the largest unsigned and the most negative signed survive whole.
ROUND_TRIPS = [
    ("true", True, True),
    ("false", False, False),
    ("none", None, None),
    ("zero", 0, 0),
    ("u64 max", 2 ** 64 - 1, 2 ** 64 - 1),
    ("above i64", 2 ** 63, 2 ** 63),
    ("negative", -5, -5),
    ("i64 min", -2 ** 63, -2 ** 63),
    ("float", 1.5, 1.5),
    ("integral float", 2.0, 2.0),
    ("negative zero", -0.0, -0.0),
    ("infinity", math.inf, None),
    ("nan", math.nan, None),
    ("text", "caf\u00e9 \u2014 ok", "caf\u00e9 \u2014 ok"),
    ("list", [1, "two", [3.0, None]], [1, "two", [3.0, None]]),
    ("tuple", (1, False), [1, False]),
    ("set", {7}, [7]),
    ("range", range(3), [0, 1, 2]),
    ("nested object", {"y": 2, "x": {"b": [True], "a": -1}}, {"x": {"a": -1, "b": [True]}, "y": 2}),
]


def test_metadata_round_trips_keep_kinds_apart():
    store = zelvorin.InMemoryStore("c", DIM)
    given = {name: value for name, value, _ in ROUND_TRIPS}
    store.upsert([{"id": f"r{i}", "vector": row, "metadata": dict(given, category="x")}
                  for i, row in enumerate(rows_of(4))])
    bridge = zelvorin.VectorStoreBridge(store)
    bridge.build_pipeline()
    back = metadata_of(bridge, rows_of(4)[0])
    for name, _, expected in ROUND_TRIPS:
        got = back[name]
        assert (type(got), got) == (type(expected), expected) or (got == expected == 0.0), name
        if isinstance(expected, float):
            assert math.copysign(1.0, got) == math.copysign(1.0, expected), name
    # Nested objects come back in byte-wise key order.
    assert list(back["nested object"]) == ["x", "y"] and list(back["nested object"]["x"]) == ["a", "b"]


def nested_list(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


def nested_dict(depth):
    value = {}
    for _ in range(depth - 1):
        value = {"k": value}
    return value


def self_list():
    value = [1]
    value.append(value)
    return value


def self_dict():
    value = {"a": 1}
    value["me"] = {"again": value}
    return value


@pytest.mark.parametrize("value, message", [
    (nested_list(128), "nested deeper than 127 levels"),
    (nested_dict(128), "nested deeper than 127 levels"),
    (nested_list(200_000), "nested deeper than 127 levels"),
    (nested_dict(200_000), "nested deeper than 127 levels"),
    (self_list(), "a container holds itself"),
    (self_dict(), "a container holds itself"),
], ids=["list 128", "dict 128", "list 200000", "dict 200000", "self list", "self dict"])
def test_deep_or_self_referencing_metadata_fails_cleanly(value, message):
    store = zelvorin.InMemoryStore("c", 3)
    with pytest.raises(ValueError) as info:
        store.upsert([{"id": "x", "vector": [1, 2, 3], "metadata": {"v": value}}])
    assert str(info.value) == f"metadata value error: {message}"
    assert store.count() == 0


def test_nesting_up_to_the_limit_and_shared_values_are_accepted():
    shared = [1, 2]
    store = zelvorin.InMemoryStore("c", 3)
    # The same list twice side by side is not a cycle.
    store.upsert([{"id": "x", "vector": [1, 2, 3], "metadata": {"deep": nested_list(127), "a": shared, "b": shared}}])
    assert store.count() == 1


# Ways to hand over the same vector as a NumPy array. Record vectors and query embeddings are
# read element by element like any sequence, so no memory layout is refused.
ARRAY_FORMS = [
    ("contiguous row", lambda np, rows: rows),
    ("strided view", lambda np, rows: np.asfortranarray(np.repeat(rows, 2, axis=1))[:, ::2]),
    ("reversed twice", lambda np, rows: rows[:, ::-1][:, ::-1]),
    ("float32", lambda np, rows: rows.astype(np.float32)),
]


@pytest.mark.parametrize("form", [f for _, f in ARRAY_FORMS], ids=[n for n, _ in ARRAY_FORMS])
def test_numpy_arrays_are_read_as_vectors(form, np):
    given = form(np, np.asarray(rows_of(6), dtype=np.float64))
    plain = given.tolist()  # the same values as plain floats
    answers = []
    for vectors in (given, plain):
        store = zelvorin.InMemoryStore("np", DIM)
        store.upsert([{"id": f"r{i}", "vector": vectors[i], "metadata": {"category": "x"}} for i in range(6)])
        bridge = zelvorin.VectorStoreBridge(store)
        bridge.build_pipeline()
        answers.append((bridge.query_nearest(vectors[2], k=6), bridge.hybrid_search(vectors[4], final_k=6)))
    assert answers[0] == answers[1]
    assert (answers[0][0][0].id, answers[0][1][0]["id"]) == ("r2", "r4")


# ---- VectorStoreBridge before a build -------------------------------------------------------

LONG = "pipeline not built \u2014 call build_pipeline() first"
SHORT = "pipeline not built"
Q = [0.1] * DIM
UNBUILT_CALLS = [
    ("query_nearest", lambda b, q: b.query_nearest(q), LONG),
    ("query_similar", lambda b, q: b.query_similar(q), LONG),
    ("query_concept_path", lambda b, q: b.query_concept_path("rec0", "rec1", embedding=q), LONG),
    ("query_detect_globs", lambda b, q: b.query_detect_globs(q), LONG),
    ("query_local_manifold", lambda b, q: b.query_local_manifold(q), LONG),
    ("drill_down", lambda b, q: b.drill_down("a", q), LONG),
    ("hybrid_search", lambda b, q: b.hybrid_search(q), LONG),
    ("hierarchical_nearest", lambda b, q: b.hierarchical_nearest(q), SHORT),
    ("category_stats", lambda b, q: b.category_stats(), LONG),
    ("category_neighbors", lambda b, q: b.category_neighbors("a"), LONG),
    ("category_concept_path", lambda b, q: b.category_concept_path("a", "b"), LONG),
    ("sync_projections", lambda b, q: b.sync_projections(), LONG),
    ("domain_groups", lambda b, q: b.domain_groups(), SHORT),
    ("projection_warnings", lambda b, q: b.projection_warnings(), SHORT),
]


def test_bridge_before_any_build():
    bridge = zelvorin.VectorStoreBridge(filled_store())
    assert (len(bridge), repr(bridge), bridge.config(), bridge.projection_kind) == (
        0, "VectorStoreBridge(records=0)", None, None)


@pytest.mark.parametrize("name, call, message", UNBUILT_CALLS, ids=[c[0] for c in UNBUILT_CALLS])
def test_unbuilt_bridge_refuses(name, call, message):
    bridge = zelvorin.VectorStoreBridge(filled_store())
    # Before a build there is no dimension to check: a query of any length meets the same error.
    for query in (Q, [1.0]):
        with pytest.raises(RuntimeError) as info:
            call(bridge, query)
        assert str(info.value) == message


@pytest.mark.parametrize("kwargs, got", [
    ({"batch_size": 0}, 0),
    ({"max_records": 2}, 2),
    ({"max_records": 0}, 0),
])
def test_small_limits_are_accepted_and_builds_then_fail(kwargs, got):
    bridge = zelvorin.VectorStoreBridge(filled_store(), **kwargs)
    with pytest.raises(RuntimeError, match=rf"^insufficient data: need at least 3 records, got {got}$"):
        bridge.build_pipeline()
    assert len(bridge) == 0


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((object(),), {}, TypeError, "^argument 'store': 'object' object is not an instance of 'InMemoryStore'$"),
    ((None,), {"batch_size": -1}, TypeError, "^argument 'store': "),
    ((), {"batch_size": -1}, OverflowError, "can't convert negative int to unsigned"),
    ((), {"max_records": 1.5}, TypeError, "^argument 'max_records': "),
])
def test_bridge_constructor_arguments(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        zelvorin.VectorStoreBridge(*(args or (filled_store(),)), **kwargs)


# ---- VectorStoreBridge after a build ------------------------------------------------------

def test_built_bridge_answers_in_store_ids(built):
    store, bridge = built
    ids = {f"rec{i}" for i in range(10)}
    assert (len(bridge), repr(bridge), bridge.projection_kind) == (10, "VectorStoreBridge(records=10)", "pca")
    query = rows_of(10)[3]
    for hits in (bridge.query_nearest(query, k=4), bridge.hierarchical_nearest(query, k=4),
                 bridge.query_similar(query, min_cosine=-1.0)):
        assert hits and {h.id for h in hits} <= ids
    assert bridge.query_nearest(query, k=1)[0].id == "rec3"
    path = bridge.query_concept_path("rec0", "rec5", embedding=query)
    assert path is not None and {s.id for s in path.steps} <= ids
    assert (path.steps[0].id, path.steps[-1].id) == ("rec0", "rec5")
    with pytest.raises(RuntimeError, match=r"^invalid configuration: unknown id: nope$"):
        bridge.query_concept_path("rec0", "nope", embedding=query)
    with pytest.raises(RuntimeError, match=r"^invalid configuration: unknown category: zz$"):
        bridge.category_neighbors("zz")
    hits = bridge.drill_down("a", query, k=3)
    assert hits and all(0 <= h.item_index < 10 for h in hits)
    summaries, _ = bridge.category_stats()
    assert sorted(s.name for s in summaries) == ["a", "b", "c"]
    assert isinstance(bridge.domain_groups(), list) and isinstance(bridge.projection_warnings(), list)
    assert bridge.config()["projection_kind"] == "Pca"


@pytest.mark.parametrize("call", [
    lambda b, q: b.query_nearest(q),
    lambda b, q: b.query_similar(q),
    lambda b, q: b.query_concept_path("rec0", "rec1", embedding=q),
    lambda b, q: b.query_detect_globs(q),
    lambda b, q: b.query_local_manifold(q),
    lambda b, q: b.drill_down("a", q),
    lambda b, q: b.hierarchical_nearest(q),
    lambda b, q: b.hybrid_search(q),
])
def test_query_dimension_is_checked_after_a_build(built, call):
    _, bridge = built
    with pytest.raises(ValueError, match=r"^query dimension mismatch: expected 8, got 7$"):
        call(bridge, [0.5] * 7)
    with pytest.raises(TypeError, match=r"^argument 'embedding': a 'str' cannot be read where a list is expected$"):
        call(bridge, "abcdefgh")


QUERY_MEMBERS = [
    ("query_nearest", lambda b, q: b.query_nearest(q)),
    ("query_similar", lambda b, q: b.query_similar(q)),
    ("query_concept_path", lambda b, q: b.query_concept_path("rec0", "rec1", embedding=q)),
    ("query_detect_globs", lambda b, q: b.query_detect_globs(q)),
    ("query_local_manifold", lambda b, q: b.query_local_manifold(q)),
    ("drill_down", lambda b, q: b.drill_down("a", q)),
    ("hierarchical_nearest", lambda b, q: b.hierarchical_nearest(q)),
    ("hybrid_search", lambda b, q: b.hybrid_search(q)),
]
NON_FINITE = [("nan", math.nan, "NaN"), ("inf", math.inf, "inf"), ("-inf", -math.inf, "-inf")]


@pytest.mark.parametrize("index", [0, DIM - 1], ids=["first", "last"])
@pytest.mark.parametrize("value, shown", [v[1:] for v in NON_FINITE], ids=[v[0] for v in NON_FINITE])
@pytest.mark.parametrize("call", [m[1] for m in QUERY_MEMBERS], ids=[m[0] for m in QUERY_MEMBERS])
def test_queries_refuse_values_that_are_not_finite(built, call, value, shown, index):
    _, bridge = built
    query = rows_of(1)[0]
    query[index] = value
    with pytest.raises(ValueError) as info:
        call(bridge, query)
    assert str(info.value) == f"embedding values must be finite (no NaN or Inf), found {shown} at index {index}"


@pytest.mark.parametrize("call", [m[1] for m in QUERY_MEMBERS], ids=[m[0] for m in QUERY_MEMBERS])
def test_finiteness_is_checked_before_the_dimension_and_the_build(call):
    # As the Pipeline's queries do: the values first, then the length; and a value that no build
    # could answer is refused before a build too.
    unbuilt = zelvorin.VectorStoreBridge(filled_store())
    bridge = zelvorin.VectorStoreBridge(filled_store())
    bridge.build_pipeline()
    for b in (bridge, unbuilt):
        with pytest.raises(ValueError, match=r"^embedding values must be finite \(no NaN or Inf\), found NaN at index 2$"):
            call(b, [0.5, 0.5, math.nan])
    with pytest.raises(TypeError, match="^argument 'embedding': must be real number, not str$"):
        call(bridge, [math.nan, "x"])


def test_hybrid_search_and_write_back(built):
    store, bridge = built
    query = rows_of(10)[6]
    hits = bridge.hybrid_search(query, final_k=3, recall_k=10)
    assert [list(h) for h in hits] == [["id", "score", "metadata"]] * 3
    assert hits[0]["id"] == "rec6" and hits[0]["score"] == pytest.approx(1.0)
    assert [h["score"] for h in hits] == sorted((h["score"] for h in hits), reverse=True)
    assert hits[0]["metadata"] == {"category": "a"}
    assert bridge.sync_projections() == 10
    written = bridge.hybrid_search(query, final_k=10, recall_k=10)
    assert len(written) == 10
    for hit in written:
        meta = hit["metadata"]
        assert {"_zelvorin_r", "_zelvorin_theta", "_zelvorin_phi", "category"} == set(meta)
        assert all(type(meta[k]) is float for k in ("_zelvorin_r", "_zelvorin_theta", "_zelvorin_phi"))
    assert store.count() == 10  # the write-back adds no records


def test_records_added_after_a_build_wait_for_the_next(built):
    store, bridge = built
    store.upsert([{"id": "late", "vector": rows_of(1, seed=99)[0], "metadata": {"category": "a"}}])
    assert (len(bridge), store.count()) == (10, 11)
    bridge.build_pipeline()
    assert len(bridge) == 11


def test_build_with_config_and_category_key():
    store = zelvorin.InMemoryStore("c", DIM)
    store.upsert([{"id": f"r{i}", "vector": row, "metadata": {"topic": cat}}
                  for i, (row, cat) in enumerate(zip(rows_of(30), categories_of(30)))])
    bridge = zelvorin.VectorStoreBridge(store)
    bridge.build_pipeline_with_config({"projection_kind": "KernelPca"}, category_key="topic")
    assert bridge.projection_kind == "kernel_pca"
    assert bridge.config()["projection_kind"] == "KernelPca"
    assert sorted(s.name for s in bridge.category_stats()[0]) == ["a", "b", "c"]
    # Without the key every record is "unknown".
    bridge.build_pipeline()
    assert (bridge.projection_kind, [s.name for s in bridge.category_stats()[0]]) == ("pca", ["unknown"])
    with pytest.raises(ValueError, match=r"^invalid config dict: "):
        bridge.build_pipeline_with_config({"projection_kind": "Nope"})
    # A failed build keeps the previous one.
    assert (len(bridge), bridge.projection_kind) == (30, "pca")


def test_bridge_keeps_the_store_alive(run_python):
    result = run_python(
        "import zelvorin, gc\n"
        "s = zelvorin.InMemoryStore('c', 3)\n"
        "s.upsert([{'id': str(i), 'vector': [i + 1.0, 1.0, (i * 7) % 5]} for i in range(5)])\n"
        "b = zelvorin.VectorStoreBridge(s)\n"
        "del s; gc.collect()\n"
        "b.build_pipeline()\n"
        "print(len(b), b.hybrid_search([1.0, 1.0, 0.0], final_k=1)[0]['id'])\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["5", "0"]


# ---- agreement with a Pipeline built from the same rows -------------------------------------

def fields(value):
    """A result value as plain data, every property followed (not all result classes compare)."""
    if isinstance(value, (list, tuple)):
        return [fields(v) for v in value]
    if type(value).__module__ == "builtins" and hasattr(type(value), "__text_signature__") and \
            type(value).__name__ in zelvorin.__all__:
        return {name: fields(getattr(value, name)) for name in dir(type(value))
                if isinstance(getattr(type(value), name), type(zelvorin.SphericalPoint.r))}
    return value


def test_bridge_answers_as_a_pipeline_of_the_same_rows():
    n = 30
    rows, cats = rows_of(n), categories_of(n)
    store = filled_store(n)
    bridge = zelvorin.VectorStoreBridge(store)
    bridge.build_pipeline()
    # The bridge builds with a PCA of magnitude radius, volumetric, and the default configuration.
    pipeline = zelvorin.Pipeline(cats, rows, projection=zelvorin.PcaProjection.fit(rows, radial="magnitude",
                                                                                  volumetric=True))
    to_record = {f"s-{i:04d}": f"rec{i}" for i in range(n)}

    def in_store_ids(hits):
        return [(to_record[h.id], h.category, h.distance, h.certainty, h.intensity) for h in hits]

    def plain(hits):
        return [(h.id, h.category, h.distance, h.certainty, h.intensity) for h in hits]

    for q in (rows[0], rows[17], [0.3, -1.0, 0.0, 2.0, 0.5, 0.5, -0.2, 1.0]):
        assert plain(bridge.query_nearest(q, k=7)) == in_store_ids(pipeline.nearest(q, k=7))
        assert plain(bridge.query_similar(q, min_cosine=0.2)) == in_store_ids(pipeline.similar_above(q, min_cosine=0.2))
        assert plain(bridge.hierarchical_nearest(q, k=5)) == in_store_ids(pipeline.hierarchical_nearest(q, k=5))
        assert bridge.query_local_manifold(q) == pipeline.local_manifold(q)
        assert fields(bridge.drill_down("b", q, k=4)) == fields(pipeline.drill_down("b", q, k=4))
        assert bridge.query_detect_globs(q, max_k=4) == pipeline.detect_globs(max_k=4, query=q)
    ours = bridge.query_concept_path("rec2", "rec11", embedding=rows[0])
    theirs = pipeline.concept_path("s-0002", "s-0011")
    assert [to_record[s.id] for s in theirs.steps] == [s.id for s in ours.steps]
    assert ours.total_distance == theirs.total_distance
    assert fields(bridge.category_stats()) == fields(pipeline.category_stats())
    assert bridge.category_neighbors("a", k=2) == pipeline.category_neighbors("a", k=2)
    assert fields(bridge.category_concept_path("a", "c")) == fields(pipeline.category_concept_path("a", "c"))
    assert fields(bridge.domain_groups()) == fields(pipeline.domain_groups())
    assert bridge.config() == pipeline.config()
    assert fields(bridge.category_stats())[0] and fields(bridge.drill_down("a", rows[0]))


# ---- borrows --------------------------------------------------------------------------------

class Intruding(dict):
    """A config mapping that calls back into the bridge while the build holds it."""

    def __init__(self, bridge, call):
        super().__init__(projection_kind="Pca")
        self.bridge, self.call, self.seen = bridge, call, None

    def keys(self):
        try:
            self.call(self.bridge)
        except RuntimeError as error:
            self.seen = str(error)
        return super().keys()


@pytest.mark.parametrize("call, message", [
    (lambda b: b.query_nearest(Q), "Already mutably borrowed"),
    (lambda b: len(b), "Already mutably borrowed"),
    (lambda b: b.projection_kind, "Already mutably borrowed"),
    (lambda b: b.build_pipeline(), "Already borrowed"),
])
def test_a_build_holds_the_bridge_exclusively(call, message):
    bridge = zelvorin.VectorStoreBridge(filled_store())
    intruder = Intruding(bridge, call)
    try:
        bridge.build_pipeline_with_config(intruder)
    except ValueError:
        pass  # a mapping the reader does not take whole; the borrow was seen all the same
    assert intruder.seen == message


def test_another_thread_sees_the_borrow_during_a_build_not_a_torn_state():
    n = 6000
    store = filled_store(n, dim=16, seed=3)
    bridge = zelvorin.VectorStoreBridge(store, batch_size=50)
    query = rows_of(1, dim=16, seed=5)[0]
    failures = []

    def build():
        try:
            bridge.build_pipeline()
        except BaseException as error:  # reported below, on the main thread
            failures.append(error)

    worker = threading.Thread(target=build)
    worker.start()
    seen = []
    # Retried until the build is seen holding the bridge, or has ended: either way every answer
    # is a whole one (nothing built yet, or all n records), never a partly replaced state.
    while worker.is_alive() and not seen:
        try:
            answer = len(bridge)
        except RuntimeError as error:
            seen.append(str(error))
        else:
            assert answer in (0, n)
        try:
            bridge.query_nearest(query)
        except RuntimeError as error:
            assert str(error) in ("Already mutably borrowed", LONG)
            if str(error) != LONG:
                seen.append(str(error))
    worker.join()
    assert not failures
    assert set(seen) <= {"Already mutably borrowed"}
    assert len(bridge) == n and len(bridge.query_nearest(query, k=3)) == 3
    # The store stays usable by its own object throughout.
    assert store.count() == n
