"""The Pipeline's category and layer queries."""

import concurrent.futures
import math

import pytest

from three_groups import LABELS, ROWS, angle

MEMBERS = {name: [i for i, label in enumerate(LABELS) if label == name] for name in "abc"}


def unit(theta, phi):
    return (math.sin(phi) * math.cos(theta), math.sin(phi) * math.sin(theta), math.cos(phi))


def fields(obj, names):
    return tuple(getattr(obj, name) for name in names)


GROUP_FIELDS = ("member_categories", "category_names", "centroid_theta", "centroid_phi", "angular_spread",
                "cohesion", "total_items")
SUMMARY_FIELDS = ("name", "member_count", "centroid_theta", "centroid_phi", "angular_spread", "cohesion",
                  "bridge_quality")


def test_category_stats_summarises_every_category(zelvorin, pipe):
    stats = pipe.category_stats()
    assert type(stats) is tuple and len(stats) == 2
    summaries, spheres = stats
    assert type(summaries) is list and type(spheres) is list
    assert all(type(s) is zelvorin.CategorySummaryInfo for s in summaries)
    assert all(type(s) is zelvorin.InnerSphereInfo for s in spheres)
    assert [(s.name, s.member_count) for s in summaries] == [("a", 4), ("b", 4), ("c", 4)]
    assert [s.name for s in summaries] == pipe.unique_categories()
    for s in spheres:
        assert s.category_name in "abc" and s.member_count == 4
    # Answers are copies: asking again gives equal, new objects.
    again = pipe.category_stats()[0]
    assert again == summaries and again[0] is not summaries[0]


@pytest.mark.parametrize("name", ["a", "b", "c"])
@pytest.mark.parametrize("k", [0, 1, 2, 5])
def test_category_neighbors_are_the_nearest_centroids(pipe, name, k):
    summaries = {s.name: s for s in pipe.category_stats()[0]}
    here = unit(summaries[name].centroid_theta, summaries[name].centroid_phi)
    others = sorted((angle(here, unit(s.centroid_theta, s.centroid_phi)), s.name)
                    for s in summaries.values() if s.name != name)
    neighbors = pipe.category_neighbors(name, k)
    assert [n.name for n in neighbors] == [other for _, other in others][:k]
    for n in neighbors:
        assert fields(n, SUMMARY_FIELDS) == fields(summaries[n.name], SUMMARY_FIELDS)
    if k == 5:
        assert pipe.category_neighbors(name) == neighbors  # the default k is 5


@pytest.mark.parametrize("name", ["a", "b", "c"])
def test_drill_down_finds_the_members_of_the_category_nearest_first(pipe, name):
    for item in MEMBERS[name]:
        hits = pipe.drill_down(name, ROWS[item], 3)
        assert len(hits) == 3
        assert {h.item_index for h in hits} <= set(MEMBERS[name])
        distances = [h.distance for h in hits]
        assert distances == sorted(distances)
        assert len({h.used_inner_sphere for h in hits}) == 1
    every = pipe.drill_down(name, ROWS[MEMBERS[name][0]])
    assert sorted(h.item_index for h in every) == MEMBERS[name]  # the default k of 10 covers the category
    assert pipe.drill_down(category=name, query=ROWS[0], k=0) == []


def test_drill_down_without_an_inner_sphere_measures_on_the_global_sphere(zelvorin, hooks, pipe):
    points = dict(hooks.pipeline_points(LABELS, ROWS))
    for name in "abc":
        hits = pipe.drill_down(name, ROWS[MEMBERS[name][1]], 4)
        if hits[0].used_inner_sphere:
            continue
        query_point = points["s-%04d" % MEMBERS[name][1]]
        for h in hits:
            assert h.distance == pytest.approx(angle(query_point, points["s-%04d" % h.item_index]), abs=1e-9)
        assert hits[0].item_index == MEMBERS[name][1] and hits[0].distance == pytest.approx(0.0, abs=1e-9)


def test_hierarchical_nearest_on_a_strong_projection_is_plain_nearest(zelvorin, pipe):
    assert pipe.explained_variance_ratio > pipe.config()["routing"]["low_evr_threshold"]
    for row in ROWS[:4]:
        hits = pipe.hierarchical_nearest(row)
        assert len(hits) == 5 and all(type(h) is zelvorin.NearestHit for h in hits)
        assert hits == pipe.nearest(row, 5)
        assert pipe.hierarchical_nearest(row, k=2) == pipe.nearest(row, 2)


def test_hierarchical_nearest_on_a_weak_projection_routes_through_a_group(zelvorin):
    # Near-isotropic rows in many dimensions leave three axes little of the variance.
    rows = [[math.sin(i * 7.1 + j * 3.3) * math.cos(i * j + 0.5) for j in range(24)] for i in range(30)]
    labels = ["g%d" % (i % 5) for i in range(30)]
    weak = zelvorin.Pipeline(labels, rows, config={"routing": {"low_evr_threshold": 0.99}})
    assert weak.explained_variance_ratio < 0.99
    hits = weak.hierarchical_nearest(rows[3], 4)
    assert 0 < len(hits) <= 4
    assert all(h.category == labels[int(h.id[2:])] for h in hits)
    assert [h.distance for h in hits] == sorted(h.distance for h in hits)


def test_category_concept_path_between_categories(zelvorin, pipe):
    # Every pair of categories is joined in the category graph, so a path always exists.
    for source, target in (("a", "b"), ("b", "c"), ("c", "a"), ("c", "b")):
        path = pipe.category_concept_path(source, target)
        assert type(path) is zelvorin.CategoryPathResult
        names = [step.category_name for step in path.steps]
        assert names[0] == source and names[-1] == target and len(set(names)) == len(names)
        assert [step.category_index for step in path.steps] == ["abc".index(n) for n in names]
        assert path.total_distance == pytest.approx(path.steps[-1].cumulative_distance)
        assert repr(pipe.category_concept_path(source_category=source, target_category=target)) == repr(path)
    own = pipe.category_concept_path("b", "b")
    assert [s.category_name for s in own.steps] == ["b"] and own.total_distance == 0.0
    assert own.path_confidence == 1.0


@pytest.mark.parametrize("dim", [3, 8])
def test_layer_queries_need_no_query_in_any_dimension(zelvorin, dim):
    rows = [[math.cos(i * 0.9 + j) + (2.0 if j == i % 3 else 0.0) for j in range(dim)] for i in range(9)]
    pipe = zelvorin.Pipeline(["p", "q", "r"] * 3, rows)
    summaries, _ = pipe.category_stats()
    assert [s.name for s in summaries] == ["p", "q", "r"]
    assert [n.name for n in pipe.category_neighbors("q", 1)] != []
    pipe.category_concept_path("p", "r")


def test_domain_groups_and_warnings_are_new_copies(zelvorin, pipe):
    first, second = pipe.domain_groups(), pipe.domain_groups()
    assert first is not second and len(first) == len(second)
    for a, b in zip(first, second):
        assert a is not b and type(a) is zelvorin.DomainGroupInfo
        assert repr(a) == repr(b)
        assert fields(a, GROUP_FIELDS) == fields(b, GROUP_FIELDS)
    names = set()
    for group in first:
        assert len(group.member_categories) == len(group.category_names)
        names.update(group.category_names)
    assert names <= {"a", "b", "c"}
    assert pipe.projection_warnings() == [] and pipe.projection_warnings() is not pipe.projection_warnings()


def test_projection_warnings_of_a_weak_projection(zelvorin):
    rows = [[math.sin(i * 7.1 + j * 3.3) * math.cos(i * j + 0.5) for j in range(40)] for i in range(60)]
    weak = zelvorin.Pipeline(["w%d" % (i % 4) for i in range(60)], rows)
    evr = weak.explained_variance_ratio
    assert evr < 0.35
    (warning,) = weak.projection_warnings()
    assert type(warning) is zelvorin.ProjectionWarningInfo
    assert warning.evr == evr
    assert warning.severity == ("Info" if evr >= 0.25 else "Warning" if evr >= 0.15 else "Critical")


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda p: p.category_neighbors("zzz"), ValueError, "unknown category: zzz"),
        (lambda p: p.category_neighbors("a", -1), OverflowError, "can't convert negative int to unsigned"),
        (lambda p: p.category_neighbors("a", 1.0), TypeError,
         "argument 'k': 'float' object cannot be interpreted as an integer"),
        (lambda p: p.category_neighbors(b"a"), TypeError,
         "argument 'category': 'bytes' object is not an instance of 'str'"),
        (lambda p: p.category_concept_path("a", "nope"), ValueError, "unknown category: nope"),
        (lambda p: p.category_concept_path("nope", "a"), ValueError, "unknown category: nope"),
        (lambda p: p.category_concept_path("a", 3), TypeError,
         "argument 'target_category': 'int' object is not an instance of 'str'"),
        (lambda p: p.drill_down("zzz", ROWS[0]), ValueError, "unknown category: zzz"),
        # The dimension is checked before the library looks the category up ...
        (lambda p: p.drill_down("zzz", [1.0, 2.0]), ValueError, "query dimension mismatch: expected 5, got 2"),
        # ... and k before the query is read.
        (lambda p: p.drill_down("a", [1.0], 2.5), TypeError,
         "argument 'k': 'float' object cannot be interpreted as an integer"),
        (lambda p: p.drill_down("a", [math.inf] * 5), ValueError,
         "embedding values must be finite (no NaN or Inf), found inf at index 0"),
        (lambda p: p.drill_down(None, ROWS[0]), TypeError, "argument 'category': 'NoneType' object is not an instance of 'str'"),
        (lambda p: p.hierarchical_nearest(ROWS[0][:3]), ValueError, "query dimension mismatch: expected 5, got 3"),
        (lambda p: p.hierarchical_nearest([1.0], -3), OverflowError, "can't convert negative int to unsigned"),
        (lambda p: p.hierarchical_nearest("abcde"), TypeError, None),
        (lambda p: p.category_stats(1), TypeError, None),
        (lambda p: p.domain_groups(1), TypeError, None),
        (lambda p: p.drill_down("a"), TypeError,
         "Pipeline.drill_down() missing 1 required positional argument: 'query'"),
        (lambda p: p.category_neighbors(k=1), TypeError,
         "Pipeline.category_neighbors() missing 1 required positional argument: 'category'"),
    ],
)
def test_errors(pipe, call, error, message):
    with pytest.raises(error) as caught:
        call(pipe)
    if message is not None:
        assert str(caught.value) == message


def test_text_signatures_and_documentation(zelvorin):
    cls = zelvorin.Pipeline
    assert {name: getattr(cls, name).__text_signature__ for name in (
        "category_concept_path", "category_neighbors", "drill_down", "hierarchical_nearest", "domain_groups",
        "projection_warnings", "category_stats")} == {
        "category_concept_path": "($self, source_category, target_category)",
        "category_neighbors": "($self, category, k=5)",
        "drill_down": "($self, category, query, k=10)",
        "hierarchical_nearest": "($self, query, k=5)",
        "domain_groups": "($self)",
        "projection_warnings": "($self)",
        "category_stats": "($self)",
    }
    assert cls.domain_groups.__doc__ == "Coarse domain groups detected from category geometry."
    assert cls.projection_warnings.__doc__ == (
        "Structured warnings when projection quality (EVR) is below the\n"
        "configured threshold. Empty when the projection is healthy.")
    assert len(cls.hierarchical_nearest.__doc__.split("\n")) == 4
    for name in ("category_concept_path", "category_neighbors", "drill_down", "category_stats"):
        assert getattr(cls, name).__doc__ is None
    with pytest.raises(TypeError, match="Pipeline"):
        cls.category_stats(5)


def layer_answers(zelvorin, p):
    """What a pipeline's category layer answers, every float as it is."""
    step_fields = ("category_index", "category_name", "cumulative_distance", "hop_confidence")
    paths = []
    for source, target in (("a", "c"), ("b", "a")):
        path = p.category_concept_path(source, target)
        paths.append((path.total_distance, path.path_confidence, [fields(step, step_fields) for step in path.steps]))
    report = zelvorin.run_navigator(p)
    return ([fields(s, SUMMARY_FIELDS) for s in p.category_stats()[0]],
            [fields(g, GROUP_FIELDS) for g in p.domain_groups()],
            paths,
            fields(report.coverage, ("coverage_fraction", "covered_area", "overlap_area")),
            [(t.categories, t.excess) for t in report.top_curvature_triples])


def test_entries_near_the_largest_double_give_the_layer_of_the_rows_themselves(zelvorin, pipe):
    """Entries near 2^1021 (about 4e307) overflow the plain sums behind the category means, though
    every row's length is finite. The layer reads directions only, so it is the layer of the same
    rows at 2^600 (measured at their own scale as well, but with sums that fit) to the bit, and
    that of the rows themselves up to rounding."""
    def scaled(exponent):
        return [[math.ldexp(x, exponent) for x in row] for row in ROWS]

    big = scaled(1021)
    assert math.isinf(sum(big[i][0] for i in MEMBERS["a"])), "the case needs a sum that overflows"
    got = layer_answers(zelvorin, zelvorin.Pipeline(LABELS, big))
    assert got == layer_answers(zelvorin, zelvorin.Pipeline(LABELS, scaled(600)))
    for summary, expected in zip(got[0], [fields(s, SUMMARY_FIELDS) for s in pipe.category_stats()[0]], strict=True):
        assert summary == pytest.approx(expected, abs=1e-12)
    assert [step[1] for step in got[2][0][2]] == [s.category_name for s in pipe.category_concept_path("a", "c").steps]
    assert got[3][0] > 0 and all(math.isfinite(excess) for _, excess in got[4])


def test_category_queries_from_several_threads_agree(pipe):
    # The querying members release the interpreter lock; answers must not depend on company.
    def answers(i):
        return repr((pipe.category_stats(), pipe.drill_down("abc"[i % 3], ROWS[i % 12], 3),
                     pipe.category_neighbors("abc"[i % 3], 2), pipe.hierarchical_nearest(ROWS[i % 12], 3),
                     pipe.category_concept_path("abc"[i % 3], "abc"[(i + 1) % 3])))

    expected = [answers(i) for i in range(48)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        assert list(pool.map(answers, range(48))) == expected


def test_numpy_queries_agree_with_lists(pipe, np):
    for row in (ROWS[1], ROWS[8]):
        assert repr(pipe.drill_down("b", np.array(row), 3)) == repr(pipe.drill_down("b", row, 3))
        assert pipe.hierarchical_nearest(np.array(row), 4) == pipe.hierarchical_nearest(row, 4)
    assert pipe.category_neighbors("a", np.uint8(1)) == pipe.category_neighbors("a", 1)
