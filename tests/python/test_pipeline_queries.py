"""The Pipeline's item queries and their JSON forms."""

import json
import math
import threading

import pytest

from three_groups import LABELS, ROWS, angle

HIT_KEYS = ["category", "certainty", "distance", "id", "intensity"]


def hit_dict(hit):
    return {key: getattr(hit, key) for key in HIT_KEYS}


def same_number(json_value, value):
    return json_value is None if not math.isfinite(value) else json_value == value


@pytest.mark.parametrize("item", [0, 1, 2, 7])
def test_nearest_matches_a_brute_force_scan_of_the_points(hooks, pipe, item):
    points = hooks.pipeline_points(LABELS, ROWS)
    # An item's own embedding projects onto its point, so the scan starts there.
    scan = sorted((angle(points[item][1], point), ident) for ident, point in points)[:5]
    hits = pipe.nearest(ROWS[item], 5)
    assert [h.id for h in hits] == [ident for _, ident in scan]
    assert [h.distance for h in hits] == pytest.approx([d for d, _ in scan], abs=1e-9)
    assert [h.category for h in hits] == [LABELS[int(h.id[2:])] for h in hits]
    assert hits[0].id == points[item][0] and hits[0].distance == 0.0


def test_json_twins_agree_with_the_object_forms(pipe):
    forms = [
        ("nearest", (ROWS[3],), {"k": 7}),
        ("similar_above", (ROWS[4],), {"min_cosine": 0.5}),
        ("similar_above", (ROWS[4],), {}),
    ]
    for name, args, kwargs in forms:
        hits = getattr(pipe, name)(*args, **kwargs)
        text = getattr(pipe, name + "_json")(*args, **kwargs)
        assert isinstance(text, str) and " " not in text
        parsed = json.loads(text)
        assert [list(obj) for obj in parsed] == [HIT_KEYS] * len(hits)
        assert [(o["id"], o["category"]) for o in parsed] == [(h.id, h.category) for h in hits]
        for obj, hit in zip(parsed, hits):
            for key in ("distance", "certainty", "intensity"):
                assert same_number(obj[key], getattr(hit, key))
        assert text == "[" + ",".join(h.to_json() for h in hits) + "]"

    path = pipe.concept_path("s-0000", "s-0009", graph_k=4)
    assert path is not None and [s.id for s in path.steps][0] == "s-0000" and path.steps[-1].id == "s-0009"
    assert pipe.concept_path_json("s-0000", "s-0009", graph_k=4) == path.to_json()
    parsed = json.loads(path.to_json())
    assert list(parsed) == ["steps", "total_distance"]
    assert list(parsed["steps"][0]) == ["bridge_strength", "category", "cumulative_distance", "hop_distance", "id"]

    globs = pipe.detect_globs()
    assert globs and pipe.detect_globs_json() == "[" + ",".join(g.to_json() for g in globs) + "]"
    assert [list(o) for o in json.loads(pipe.detect_globs_json())] == [
        ["centroid", "id", "member_count", "radius", "top_categories"]] * len(globs)

    manifold = pipe.local_manifold(ROWS[5], neighborhood_k=6)
    text = pipe.local_manifold_json(ROWS[5], neighborhood_k=6)
    assert text == manifold.to_json()
    assert list(json.loads(text)) == ["centroid", "normal", "variance_ratio"]


@pytest.mark.parametrize("factor", [1e200, 1e-14])
def test_a_query_scaled_past_its_squares_answers_as_the_query_itself(pipe, factor):
    """The query is measured at its own scale before it is projected, so a query whose squares
    overflow finds what the unscaled query finds, and so does a short one down to 2^-52."""
    query = [0.5 * (a + b) for a, b in zip(ROWS[2], ROWS[6])]  # between items, matching none
    scaled = [x * factor for x in query]
    for name, kwargs in (("nearest", {"k": 6}), ("similar_above", {"min_cosine": 0.3}),
                         ("hierarchical_nearest", {"k": 6})):
        expected, got = getattr(pipe, name)(query, **kwargs), getattr(pipe, name)(scaled, **kwargs)
        assert [h.id for h in got] == [h.id for h in expected], name
        assert [h.distance for h in got] == pytest.approx([h.distance for h in expected], abs=1e-9), name
    expected, got = pipe.local_manifold(query, neighborhood_k=6), pipe.local_manifold(scaled, neighborhood_k=6)
    assert got.centroid == pytest.approx(expected.centroid, abs=1e-9)
    assert got.variance_ratio == pytest.approx(expected.variance_ratio, abs=1e-9)


def test_a_query_shorter_than_the_bound_answers_alike_at_every_scale(pipe):
    """Below 2^-52 a query is near zero whether or not its squares underflow."""
    query = [0.5 * (a + b) for a, b in zip(ROWS[2], ROWS[6])]
    expected = pipe.nearest([x * 1e-20 for x in query], k=6)
    for factor in (1e-100, 1e-200, 1e-300):
        got = pipe.nearest([x * factor for x in query], k=6)
        assert [(h.id, h.distance) for h in got] == [(h.id, h.distance) for h in expected], factor


def test_empty_results(pipe):
    assert pipe.nearest(ROWS[0], 0) == [] and pipe.nearest_json(ROWS[0], k=0) == "[]"
    # A cosine of one keeps only items at the query's own point; this query lies on none.
    query = [1.0, 2.0, 3.0, 4.0, 5.0]
    assert pipe.similar_above(query, 1.0) == [] and pipe.similar_above_json(query, min_cosine=1.0) == "[]"


def test_similar_above_keeps_exactly_the_rows_reaching_the_threshold(pipe):
    ids = {h.id for h in pipe.similar_above(ROWS[0], 0.5)}
    assert "s-0000" in ids
    assert ids <= {h.id for h in pipe.similar_above(ROWS[0], 0.0)}


def test_concept_path_without_a_link_and_the_query_argument(zelvorin):
    # Two far-apart pairs: a neighbour graph of one neighbour cannot join them.
    pipe = zelvorin.Pipeline(["x", "x", "y", "y"], [[1.0, 0.0, 0.0], [0.99, 0.1, 0.0], [-1.0, 0.0, 0.1],
                                                    [-0.99, 0.0, 0.2]])
    assert pipe.concept_path("s-0000", "s-0002", graph_k=1) is None
    assert pipe.concept_path_json("s-0000", "s-0002", graph_k=1) == "null"
    base = pipe.concept_path("s-0000", "s-0001")
    assert base is not None
    for query in (None, [0.0, 0.0, 1.0], [5.0, -2.0, 0.5]):
        assert pipe.concept_path("s-0000", "s-0001", query=query) == base
    with pytest.raises(ValueError, match=r"^query dimension mismatch: expected 3, got 2$"):
        pipe.concept_path("s-0000", "s-0001", query=[1.0, 2.0])


def test_detect_globs_defaults(pipe):
    default = pipe.detect_globs()
    assert pipe.detect_globs(k=None) == default
    assert pipe.detect_globs(k=None, max_k=10, query=[0.0] * 5) == default
    assert pipe.detect_globs(query=ROWS[1]) == default
    assert [sorted(g.top_categories) for g in default] == [[("a", 4)], [("b", 4)], [("c", 4)]]
    assert len(pipe.detect_globs(k=2)) == 2


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda p: p.nearest(ROWS[0] + [1.0]), ValueError, "query dimension mismatch: expected 5, got 6"),
        (lambda p: p.nearest_json(ROWS[0][:4]), ValueError, "query dimension mismatch: expected 5, got 4"),
        (lambda p: p.local_manifold([1.0]), ValueError, "query dimension mismatch: expected 5, got 1"),
        (lambda p: p.similar_above([1.0] * 6), ValueError, "query dimension mismatch: expected 5, got 6"),
        (lambda p: p.nearest([math.nan] + [0.0] * 4), ValueError,
         "embedding values must be finite (no NaN or Inf), found NaN at index 0"),
        (lambda p: p.nearest(ROWS[0], -1), OverflowError, "can't convert negative int to unsigned"),
        (lambda p: p.nearest(ROWS[0], 2.5), TypeError,
         "argument 'k': 'float' object cannot be interpreted as an integer"),
        (lambda p: p.nearest(ROWS[0], None), TypeError,
         "argument 'k': 'NoneType' object cannot be interpreted as an integer"),
        # The arguments are converted before the query is read.
        (lambda p: p.nearest([math.nan], k="x"), TypeError,
         "argument 'k': 'str' object cannot be interpreted as an integer"),
        (lambda p: p.similar_above(ROWS[0], "high"), TypeError, "argument 'min_cosine': "),
        (lambda p: p.concept_path("s-0000", "s-9999"), ValueError, "unknown id: s-9999"),
        (lambda p: p.concept_path_json("nope", "s-0001"), ValueError, "unknown id: nope"),
        (lambda p: p.concept_path(1, "s-0001"), TypeError,
         "argument 'source_id': 'int' object is not an instance of 'str'"),
        (lambda p: p.detect_globs(3), TypeError, None),
        (lambda p: p.local_manifold(ROWS[0], 4), TypeError, None),
        (lambda p: p.detect_globs(max_k=-2), OverflowError, "can't convert negative int to unsigned"),
    ],
)
def test_errors(pipe, call, error, message):
    with pytest.raises(error) as caught:
        call(pipe)
    if message is not None:
        assert str(caught.value).startswith(message)


def test_text_signatures(pipe):
    assert {name: getattr(pipe, name).__text_signature__ for name in
            ("nearest", "similar_above_json", "concept_path", "detect_globs_json", "local_manifold")} == {
        "nearest": "($self, query, k=5)",
        "similar_above_json": "($self, query, min_cosine=0.8)",
        "concept_path": "($self, source_id, target_id, *, graph_k=10, query=None)",
        "detect_globs_json": "($self, *, k=None, max_k=10, query=None)",
        "local_manifold": "($self, query, *, neighborhood_k=10)",
    }


@pytest.mark.parametrize("kind, tolerance", [("KernelPca", 0.0), ("UmapSphere", 1e-9), ("LaplacianEigenmap", None)])
def test_local_manifold_of_a_layout_at_huge_radii(zelvorin, kind, tolerance):
    """These projections place items at their rows' lengths, so rows scaled by 2^660 (about 1e198)
    lie at radii near 1e198, where the squares of the neighbourhood's distances and spreads
    overflow. The plane is still fitted. Kernel PCA lays the rows out as the rows themselves, to
    the bit, and the sphere layout up to rounding; the Laplacian eigenmap reads raw magnitudes
    against its activity threshold, so its graph changes with the scale by design."""
    config = {"projection_kind": kind}
    big = [[math.ldexp(x, 660) for x in row] for row in ROWS]
    base, scaled = zelvorin.Pipeline(LABELS, ROWS, config=config), zelvorin.Pipeline(LABELS, big, config=config)
    for item in (0, 5):
        got = scaled.local_manifold(big[item], neighborhood_k=5)
        assert math.hypot(*got.normal) == pytest.approx(1.0, abs=1e-12)
        assert 0.0 <= got.variance_ratio <= 1.0
        assert all(math.isfinite(x) for x in got.centroid)
        if tolerance is None:
            continue
        expected = base.local_manifold(ROWS[item], neighborhood_k=5)
        assert got.normal == pytest.approx(expected.normal, rel=0, abs=tolerance)
        assert got.variance_ratio == pytest.approx(expected.variance_ratio, rel=0, abs=tolerance)
        assert [math.ldexp(x, -660) for x in got.centroid] == pytest.approx(expected.centroid, rel=0, abs=tolerance)


def test_queries_from_several_threads_agree(pipe):
    expected = [pipe.nearest_json(row, 4) for row in ROWS]
    paths = {k: pipe.concept_path_json("s-0000", "s-0011", graph_k=k) for k in (2, 3, 5)}
    failures = []

    def run(offset):
        for i in range(20):
            row = (i + offset) % len(ROWS)
            if pipe.nearest_json(ROWS[row], 4) != expected[row]:
                failures.append(row)
            k = (2, 3, 5)[(i + offset) % 3]
            if pipe.concept_path_json("s-0000", "s-0011", graph_k=k) != paths[k]:
                failures.append(k)

    threads = [threading.Thread(target=run, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_numpy_queries_agree_with_lists(pipe, np):
    assert pipe.nearest(np.array(ROWS[2]), 3) == pipe.nearest(ROWS[2], 3)
    assert pipe.nearest(np.array(ROWS[2], dtype=np.float32), 3) == pipe.nearest(
        [float(x) for x in np.array(ROWS[2], dtype=np.float32)], 3)
