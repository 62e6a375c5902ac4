"""Pipeline.similar_above: its hits made into objects straight from the pipeline's own strings,
sharing one str per item id and per label with every hit the pipeline makes (the nearest searches'
too). The hits must be the dispatcher's, to the bit and in its order, and the items a scan of the
exported points keeps; the objects must behave as result records, hold their references right,
and outlive the pipeline."""

import gc
import json
import math
import pickle
import struct
import sys
import threading

import pytest

from three_groups import LABELS, ROWS


def spread(items, categories, dim, names):
    """Rows around one centre per category, categories taking turns item by item."""
    def value(i, j):
        return math.sin(i * 1.618 + j * 2.414) * 0.9 + (2.0 if j % categories == i % categories else 0.0)

    return [names[i % categories] for i in range(items)], [[value(i, j) for j in range(dim)] for i in range(items)]


def with_copies():
    """The three groups with a zero row, and exact copies of two rows under other labels and the
    same one: copies sit on one point, so their distances tie."""
    labels = LABELS + ["zero", "copy of 2", "\u00e9\u4e2d", LABELS[5]]
    rows = ROWS + [[0.0] * 5, ROWS[2], ROWS[2], ROWS[5]]
    return labels, rows


LONG_NAME = "a category name longer than any short-string buffer"
CORPORA = {
    "three groups": (LABELS, ROWS),
    "copies and ties": with_copies(),
    "hundreds of hits": spread(400, 5, 8, ["c0", "c1", LONG_NAME, "\u00e9", "c4"]),
}
QUERY_ITEMS = [0, 2, 5]
THRESHOLDS = [0.9, 0.5, 0.0, -1.0, 1.0, float("nan")]


def bits(x):
    return struct.unpack("<q", struct.pack("<d", x))[0]


def hit_bits(ident, category, distance, certainty, intensity):
    return ident, category, bits(distance), bits(certainty), bits(intensity)


def direction(point):
    s = math.sin(point["phi"])
    return (s * math.cos(point["theta"]), s * math.sin(point["theta"]), math.cos(point["phi"]))


def dot(u, v):
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]


def angle_between(u, v):
    """atan2(|u x v|, u . v), as the index measures it."""
    cross = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    return math.atan2(math.sqrt(dot(cross, cross)), dot(u, v))


def scanned(pipe, query_item, min_cosine):
    """Every exported point within acos(min_cosine) of the query item's own point (an item's
    embedding projects onto its point), through the result filter a Pipeline is built with
    (certainty and confidence at least 0), by id."""
    points = pipe.exported_points()
    query = direction(points[query_item])
    limit = math.acos(min_cosine if math.isnan(min_cosine) else max(-1.0, min(1.0, min_cosine)))  # NaN keeps none
    evr = pipe.explained_variance_ratio
    kept = {}
    for point in points:
        distance = angle_between(query, direction(point))
        certainty = point["certainty"]
        confidence = evr * certainty * max(math.sqrt(certainty), 0.01)
        if distance <= limit and certainty >= 0.0 and confidence >= 0.0:
            kept[point["id"]] = hit_bits(point["id"], point["category"], distance, certainty, point["intensity"])
    return kept


@pytest.mark.parametrize("name", CORPORA)
def test_hits_are_the_dispatchers_and_the_scans(zelvorin, hooks, name):
    labels, rows = CORPORA[name]
    pipe = zelvorin.Pipeline(labels, rows)
    for item in QUERY_ITEMS:
        for min_cosine in THRESHOLDS:
            where = f"{name}, item {item}, min_cosine {min_cosine}"
            hits = pipe.similar_above(rows[item], min_cosine)
            assert type(hits) is list and all(type(h) is zelvorin.NearestHit for h in hits), where
            assert all(type(h.id) is str and type(h.category) is str and type(h.distance) is float
                       and type(h.certainty) is float and type(h.intensity) is float for h in hits), where
            got = [hit_bits(h.id, h.category, h.distance, h.certainty, h.intensity) for h in hits]
            assert got == [hit_bits(*hit) for hit in hooks.similar_answer(labels, rows, rows[item], min_cosine)], where
            assert {hit[0]: hit for hit in got} == scanned(pipe, item, min_cosine), where
            assert pipe.similar_above_json(rows[item], min_cosine) == "[" + ",".join(h.to_json() for h in hits) + "]"


def test_the_table_reaches_ties_names_and_the_zero_threshold(zelvorin):
    """The corpora hold what the comparisons above are meant to meet."""
    labels, rows = CORPORA["copies and ties"]
    hits = zelvorin.Pipeline(labels, rows).similar_above(rows[2], 1.0)
    assert [h.distance for h in hits] == [0.0, 0.0, 0.0]
    assert sorted(h.category for h in hits) == sorted(["c", "copy of 2", "\u00e9\u4e2d"])
    labels, rows = CORPORA["hundreds of hits"]
    hits = zelvorin.Pipeline(labels, rows).similar_above(rows[2], 0.0)
    assert len(hits) > 100 and LONG_NAME in {h.category for h in hits}


def test_hits_behave_as_result_records(zelvorin):
    labels, rows = CORPORA["copies and ties"]
    pipe = zelvorin.Pipeline(labels, rows)
    hits = pipe.similar_above(rows[2], 0.0)
    hit = next(h for h in hits if h.category == "\u00e9\u4e2d")
    fields = {"id": hit.id, "category": hit.category, "distance": hit.distance, "certainty": hit.certainty,
              "intensity": hit.intensity}
    assert zelvorin.NearestHit.from_json(json.dumps(fields)) == hit
    assert zelvorin.NearestHit.from_json(hit.to_json()) == hit
    assert json.loads(hit.to_json()) == fields and list(json.loads(hit.to_json())) == sorted(fields)
    assert repr(hit) == f"NearestHit(id={hit.id}, category={hit.category}, distance={hit.distance:.4f})"
    assert str(hit) == repr(hit)
    # Equality is by value: the same items found again, by a lower threshold or by the nearest
    # search, are equal to these.
    again = {h.id: h for h in pipe.similar_above(rows[2], -1.0)}
    assert all(again[h.id] == h and not (again[h.id] != h) for h in hits)
    assert all(again[h.id] == h for h in pipe.nearest(rows[2], 5))
    other = zelvorin.NearestHit.from_json(json.dumps(dict(fields, category=fields["category"] + "x")))
    assert other != hit and not (other == hit)
    assert (hit == 5) is False and (hit != 5) is True
    with pytest.raises(TypeError, match="unhashable"):
        hash(hit)
    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(hit)
    with pytest.raises(AttributeError):
        hit.id = "other"


def test_shared_names_keep_their_reference_counts(zelvorin):
    labels, rows = CORPORA["hundreds of hits"]
    pipe = zelvorin.Pipeline(labels, rows)
    hits = pipe.similar_above(rows[0], -1.0)
    names = [hits[0].id, hits[-1].id, LONG_NAME]
    names += [h.category for h in hits if h.category == LONG_NAME][:1]
    counts = [sys.getrefcount(name) for name in names]
    for _ in range(50):
        assert len(pipe.similar_above(rows[0], -1.0)) == len(hits)
        pipe.similar_above(rows[3], 0.5)
        pipe.similar_above_json(rows[0], -1.0)
        # The nearest searches make their hits through the same table.
        pipe.nearest(rows[0], 10)
        pipe.hierarchical_nearest(rows[0], 10)
    assert [sys.getrefcount(name) for name in names] == counts


def test_hits_outlive_their_pipeline(zelvorin):
    labels, rows = CORPORA["hundreds of hits"]
    pipe = zelvorin.Pipeline(labels, rows)
    hits = pipe.similar_above(rows[1], 0.0) + pipe.nearest(rows[1], 10) + pipe.hierarchical_nearest(rows[1], 10)
    seen = [(h.id, h.category, h.distance, h.certainty, h.intensity, repr(h), h.to_json()) for h in hits]
    ident = hits[0].id
    count = sys.getrefcount(ident)
    del pipe
    gc.collect()
    # The pipeline's table gives its reference back; each hit keeps its own.
    assert sys.getrefcount(ident) == count - 1
    assert [(h.id, h.category, h.distance, h.certainty, h.intensity, repr(h), h.to_json()) for h in hits] == seen
    assert hits == [zelvorin.NearestHit.from_json(text) for *_, text in seen]


def test_threads_filling_one_table_get_the_same_hits(zelvorin):
    labels, rows = CORPORA["hundreds of hits"]
    expected = [[(h.id, h.category, h.distance) for h in zelvorin.Pipeline(labels, rows).similar_above(rows[q], 0.0)]
                for q in range(4)]
    pipe = zelvorin.Pipeline(labels, rows)
    results, errors = [None] * 8, []

    def ask(slot):
        try:
            results[slot] = [[(h.id, h.category, h.distance) for h in pipe.similar_above(rows[q], 0.0)]
                             for q in range(4)]
        except Exception as e:  # noqa: BLE001 - every failure is the finding
            errors.append(repr(e))

    threads = [threading.Thread(target=ask, args=(slot,)) for slot in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and results == [expected] * 8
