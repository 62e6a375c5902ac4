"""The Pipeline class from Python: its whole build beside scikit-learn's PCA(3).fit_transform of the
same rows, its nearest and hierarchical queries beside a NumPy brute-force scan, and its
similarity query beside a NumPy cosine threshold scan of the input rows, on the digits data and
on 20,000 x 384 synthetic rows in 20 categories. Every figure is measured in this one run.

Run under Debian's Python 3.11 (NumPy, scikit-learn) with the module's build on PYTHONPATH; `make
bench` does both. The NumPy reference needs libopenblas0-pthread, or it flatters us tenfold."""
import gzip

import numpy as np
from sklearn.decomposition import PCA

import zelvorin
from reference_rows import best_seconds, numpy_scan, numpy_threshold

DIGITS = "/usr/lib/python3/dist-packages/sklearn/datasets/data/digits.csv.gz"
ITEMS, CATEGORIES, DIM = 20000, 20, 384
QUERIES, K = 200, 10
MIN_COSINE = 0.9


def time_text(seconds):
    if seconds >= 0.1:
        return f"{seconds:8.4f} s "
    if seconds >= 1e-4:
        return f"{seconds * 1e3:8.3f} ms"
    return f"{seconds * 1e6:8.2f} us"


def print_ratio(what, ours, theirs, reference):
    print(f"  {what:<34} ours {time_text(ours)}   {reference} {time_text(theirs)}   ratio ours/theirs {ours / theirs:.2f}")


def digits():
    with gzip.open(DIGITS, "rt") as f:
        lines = [line.split(",") for line in f if line.strip()]
    rows = np.array([[float(v) for v in line[:-1]] for line in lines])
    return [f"digit-{int(float(line[-1]))}" for line in lines], rows


def chained(rng, items, categories, dim):
    """Category centres along a chain of random directions (each shares one with the next, so
    neighbours overlap), members scattered around theirs, categories taking turns item by item;
    drawn like the C++ pipeline benchmark's corpus, though not from the same generator."""
    directions = rng.standard_normal((categories + 1, dim))
    centres = directions[:-1] + directions[1:]
    which = np.arange(items) % categories
    rows = centres[which] + 0.8 * rng.standard_normal((items, dim))
    return [f"category-{c}" for c in which], rows


def unit(x):
    return x / np.linalg.norm(x, axis=-1, keepdims=True)


def scan_target(pipeline, rows):
    """The 3-D points and a way to project queries onto them, if the class exposes both; otherwise
    the input rows themselves, compared by cosine. Today the points are exported but the pipeline's
    own projection of a query is not, so the scan visits the input rows."""
    points = getattr(pipeline, "exported_points", None)
    project = getattr(pipeline, "project", None)
    if points is not None and project is not None:
        points = points() if callable(points) else points
        return unit(np.asarray(points, dtype=float)), lambda q: unit(np.asarray(project(q), dtype=float)), "projected points"
    return unit(rows), unit, f"input rows' cosine ({rows.shape[1]}-D; no member projects a query as the pipeline does)"


def bench(name, labels, rows, queries):
    print(f"{name}: {rows.shape[0]} items in {len(set(labels))} categories, {rows.shape[1]} dimensions, "
          f"default configuration; target: the whole build within 1x scikit-learn's PCA(3) alone")
    built = []
    build = best_seconds(lambda: built.append(zelvorin.Pipeline(labels, rows)))
    pipeline = built[-1]
    # PCA is handed unit rows, as our fit normalises them; the normalisation counts against it.
    pca = best_seconds(lambda: PCA(3).fit_transform(unit(rows)))
    print(f"  {'explained variance ratio':<34} {pipeline.explained_variance_ratio:.4f} ({pipeline.projection_kind})")
    print_ratio("Pipeline(...) build vs PCA(3)", build, pca, "PCA(3).fit_transform")

    ours = best_seconds(lambda: [pipeline.nearest(q, K) for q in queries]) / len(queries)
    stored, project, what = scan_target(pipeline, rows)
    probes = [project(q) for q in queries]
    theirs = best_seconds(lambda: numpy_scan(stored, probes, K)) / len(queries)
    print(f"  k = {K}, {len(queries)} queries; the NumPy scan visits the {what}")
    print_ratio("nearest, per query", ours, theirs, "NumPy D @ q + argpartition")
    print(f"  {'nearest, queries per second':<34} ours {1 / ours:10.0f}   NumPy {1 / theirs:10.0f}")
    hierarchical = best_seconds(lambda: [pipeline.hierarchical_nearest(q, K) for q in queries]) / len(queries)
    print_ratio("hierarchical_nearest, per query", hierarchical, theirs, "NumPy D @ q + argpartition")

    kept = sum(len(pipeline.similar_above(q, MIN_COSINE)) for q in queries) / len(queries)
    print(f"  similar_above({MIN_COSINE}): {kept:.0f} items kept per query on average; the NumPy scan keeps the "
          f"input rows within the cosine of the query row")
    similar = best_seconds(lambda: [pipeline.similar_above(q, MIN_COSINE) for q in queries]) / len(queries)
    norms = np.linalg.norm(rows, axis=1)
    cosine = best_seconds(lambda: numpy_threshold(rows, norms, queries, MIN_COSINE)) / len(queries)
    print_ratio("similar_above, per query", similar, cosine, "NumPy X @ q / norms + nonzero")


def main():
    labels, rows = digits()
    bench("bench_pipeline.py digits", labels, rows, rows[::len(rows) // QUERIES][:QUERIES])

    labels, rows = chained(np.random.default_rng(2025), ITEMS + QUERIES, CATEGORIES, DIM)
    # The last rows are held back as queries: drawn like the items, but not among them.
    bench("bench_pipeline.py synthetic", labels[:ITEMS], rows[:ITEMS], rows[ITEMS:])


if __name__ == "__main__":
    main()
