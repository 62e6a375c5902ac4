"""The default projection checked against a weighted PCA written here in NumPy: every row is
scaled to unit length, weighted by 1/sqrt(size of its category) so that each category counts
alike, centred on the weighted mean, and its three leading axes taken from the weighted scatter.
The explained variance ratio and the items' coordinates on the axes (up to each axis's sign) must
agree with the pipeline's."""

import gzip
import math

import pytest

from conftest import imported_or_skip

np = imported_or_skip("np")

DIGITS = "/usr/lib/python3/dist-packages/sklearn/datasets/data/digits.csv.gz"


def weighted_pca(labels, rows, weighted=True):
    """(explained variance ratio, n x 3 coordinates) of the weighted PCA described above."""
    labels = np.asarray(labels)
    x = rows / np.linalg.norm(rows, axis=1, keepdims=True)
    if weighted:
        _, inverse, counts = np.unique(labels, return_inverse=True, return_counts=True)
        w = 1.0 / np.sqrt(counts[inverse])
    else:
        w = np.ones(len(x))
    mean = (w[:, None] * x).sum(axis=0) / w.sum()
    centred = x - mean
    scaled = centred * np.sqrt(w)[:, None]
    eigenvalues, vectors = np.linalg.eigh(scaled.T @ scaled / len(x))
    order = np.argsort(eigenvalues)[::-1][:3]
    total = (scaled * scaled).sum() / len(x)
    return eigenvalues[order].sum() / total, centred @ vectors[:, order]


def digits():
    with gzip.open(DIGITS, "rt") as f:
        table = np.loadtxt(f, delimiter=",")
    return [f"digit-{int(c)}" for c in table[:, -1]], np.ascontiguousarray(table[:, :-1])


def lopsided():
    """Three clusters of very different sizes in 12 dimensions, so the weights move the axes."""
    rng = np.random.default_rng(7)
    sizes = {"big": 240, "mid": 40, "small": 8}
    labels, rows = [], []
    for c, (name, size) in enumerate(sizes.items()):
        centre = np.zeros(12)
        centre[c] = 4.0
        centre[c + 3] = 1.5 * (c + 1)
        labels += [name] * size
        rows.append(centre + rng.standard_normal((size, 12)) * (0.4 + 0.3 * c))
    rows = np.vstack(rows)
    # Interleave the categories, so no order in the input lines up with them.
    order = rng.permutation(len(labels))
    return [labels[i] for i in order], rows[order]


@pytest.fixture(scope="module", params=["digits", "lopsided"])
def corpus(request):
    if request.param == "digits":
        return digits()
    return lopsided()


def test_explained_variance_ratio_matches_a_weighted_numpy_pca(zelvorin, corpus):
    labels, rows = corpus
    pipeline = zelvorin.Pipeline(labels, rows)
    evr, _ = weighted_pca(labels, rows)
    assert pipeline.projection_kind == "pca"
    assert pipeline.explained_variance_ratio == pytest.approx(evr, rel=1e-7)


def test_item_points_match_the_weighted_axes_up_to_sign(zelvorin, corpus):
    labels, rows = corpus
    _, expected = weighted_pca(labels, rows)
    # Exported points come in item order, so they line up with the input rows.
    exported = zelvorin.Pipeline(labels, rows).exported_points()
    points = np.array([[p["x"], p["y"], p["z"]] for p in exported])
    assert points.shape == expected.shape
    # The axes come from a power iteration stopped at its tolerance, so they agree with the exact
    # eigenvectors closely but not to the last digits.
    cosines = (points * expected).sum(axis=0) / np.linalg.norm(points, axis=0) / np.linalg.norm(expected, axis=0)
    assert np.abs(cosines) == pytest.approx(np.ones(3), abs=1e-6)
    scale = np.abs(expected).max()
    assert np.abs(points - expected * np.sign(cosines)).max() <= 1e-3 * scale


def test_the_weights_matter_on_uneven_categories(zelvorin):
    # Guards the oracle itself: on this corpus a plain PCA gives a clearly different answer, so
    # the agreement above really checks the weighting.
    labels, rows = lopsided()
    weighted, _ = weighted_pca(labels, rows)
    plain, _ = weighted_pca(labels, rows, weighted=False)
    assert not math.isclose(weighted, plain, rel_tol=1e-3)
    assert zelvorin.Pipeline(labels, rows).explained_variance_ratio != pytest.approx(plain, rel=1e-4)
