"""One corpus scaled by 10^k for k from -300 to 300: every length, and every product of two
lengths, is compared with 2^-52 at its true size. A scale at which those clear the bound gives the
layout, features and hybrid ranking of the unscaled corpus; every scale below it gives the one
near-zero result, whether or not the squares underflow. No unscaled result lies below a
near-zero scale."""

import gzip
import math
import os
import random

import pytest

LOG_NEAR_ZERO = math.log10(2.0 ** -52)
SCALES = sorted(set(range(-300, 301, 10)) | {-155})


def corpus(n=40, dim=8, seed=11):
    rng = random.Random(seed)
    rows = [[rng.gauss(0.0, 1.0) + (1.5 if j == i % 2 else 0.0) for j in range(dim)] for i in range(n)]
    return ["ab"[i % 2] for i in range(n)], rows


def times(row, k):
    # Multiplying by 10^k in two steps keeps 10^k itself within the range of a double.
    return [x * 10.0 ** (k // 2) * 10.0 ** (k - k // 2) for x in row]


def log_length(row):
    return math.log10(math.sqrt(sum(x * x for x in row)))


def below_bound(log_sizes, k):
    """Whether sizes (their logarithms unscaled) scaled by 10^k lie below 2^-52; the corpus is
    chosen so that they all agree at every scale swept."""
    sides = {size + k < LOG_NEAR_ZERO for size in log_sizes}
    assert len(sides) == 1, f"the sizes straddle the bound at 10^{k}"
    return sides.pop()


def answers(zelvorin, labels, rows, bridge, k):
    scaled = [times(row, k) for row in rows]
    pipeline = zelvorin.Pipeline(labels, scaled)
    features = zelvorin.corpus_features(labels, scaled)
    hits = bridge.hybrid_search(times(rows[3], k), final_k=5, recall_k=20)
    return {
        "layout": [pipeline.explained_variance_ratio,
                   [[p[c] for c in ("x", "y", "z", "theta", "phi")] for p in pipeline.exported_points()]],
        "similarities": [features["mean_intra_category_similarity"], features["mean_inter_category_similarity"]],
        "hybrid": [(h["id"], h["score"]) for h in hits],
    }


def close(got, expected):
    """Equal up to rounding: the same ids and flags, floats within 1e-9."""
    if isinstance(expected, float):
        return got == pytest.approx(expected, abs=1e-9)
    if isinstance(expected, (list, tuple)):
        return len(got) == len(expected) and all(close(g, e) for g, e in zip(got, expected))
    return got == expected


def test_every_scale_gives_the_unscaled_or_the_near_zero_result(zelvorin):
    labels, rows = corpus()
    store = zelvorin.InMemoryStore("sweep", len(rows[0]))
    store.upsert([{"id": f"rec{i}", "vector": row, "metadata": {"category": c}}
                  for i, (row, c) in enumerate(zip(rows, labels))])
    bridge = zelvorin.VectorStoreBridge(store)
    bridge.build_pipeline()

    lengths = [log_length(row) for row in rows]
    # What each answer compares with 2^-52 at scale 10^k, as logarithms at scale 1 and the power
    # of 10^k they scale with: the rows' lengths; the products of two rows' lengths (both scaled);
    # the query's length times each stored row's (only the query is scaled).
    measured = {
        "layout": (lengths, 1),
        "similarities": ([a + b for i, a in enumerate(lengths) for b in lengths[i + 1:]], 2),
        "hybrid": ([lengths[3] + b for b in lengths], 1),
    }
    unscaled = answers(zelvorin, labels, rows, bridge, 0)
    assert unscaled["hybrid"][0] == ("rec3", pytest.approx(1.0))
    results = {k: answers(zelvorin, labels, rows, bridge, k) for k in SCALES}
    for name, (sizes, power) in measured.items():
        bands = [below_bound(sizes, power * k) for k in SCALES]
        # One near-zero band, then one unscaled band: monotone in the scale.
        assert bands == sorted(bands, reverse=True) and bands[0] and not bands[-1], name
        near_zero = results[SCALES[0]][name]
        for k, below in zip(SCALES, bands):
            got = results[k][name]
            if below:
                assert got == near_zero, f"{name} at 10^{k}"
            else:
                assert close(got, unscaled[name]), f"{name} at 10^{k}"
    near_zero = results[SCALES[0]]
    assert near_zero["layout"][0] == 1.0 and near_zero["similarities"] == [0.0, 0.0]
    assert [score for _, score in near_zero["hybrid"]] == [0.0] * 5


DIGITS = "/usr/lib/python3/dist-packages/sklearn/datasets/data/digits.csv.gz"


@pytest.mark.skipif(not os.path.exists(DIGITS), reason="the digits data comes with Debian's python3-sklearn")
def test_a_near_zero_query_scores_every_candidate_zero_in_both_stages(zelvorin):
    """The recall stage guards each length, the re-rank stage the product of the two; a query at
    1e-200 is near zero to both, so neither ranks by a score the other does not give."""
    with gzip.open(DIGITS, "rt") as f:
        lines = [line.split(",") for line in f.read().split("\n")[:90]]
    store = zelvorin.InMemoryStore("digits", 64)
    store.upsert([{"id": f"rec{i}", "vector": [float(x) for x in line[:64]], "metadata": {"category": line[64]}}
                  for i, line in enumerate(lines)])
    bridge = zelvorin.VectorStoreBridge(store)
    bridge.build_pipeline()
    row = [float(x) for x in lines[3][:64]]
    assert bridge.hybrid_search(row, final_k=4)[0]["id"] == "rec3"
    for factor in (1e-20, 1e-200):
        hits = bridge.hybrid_search([x * factor for x in row], final_k=4)
        assert [h["score"] for h in hits] == [0.0] * len(hits), factor
