"""The main job: a pipeline built from real data, queried, its answers printed.

The data are the handwritten digits that Debian's scikit-learn package ships (1,797 images of
8 x 8 pixels, the classes 0-9), read with the standard library so the demo runs on any Python.
"""

import csv
import gzip
import math
import pathlib
import sys
from collections import Counter

import zelvorin as z

DIGITS = "/usr/lib/python3/dist-packages/sklearn/datasets/data/digits.csv.gz"
# The page goes into the build folder unless a path is given on the command line.
PAGE = pathlib.Path(__file__).resolve().parent.parent / "build" / "digits_sphere.html"


def load_digits(path=DIGITS):
    """64 pixel values and the class of every image, in file order."""
    labels, rows = [], []
    with gzip.open(path, "rt", newline="") as f:
        for line in csv.reader(f):
            if not line:
                continue
            *pixels, digit = line
            rows.append([float(v) for v in pixels])
            labels.append(f"digit {int(float(digit))}")
    return labels, rows


def main() -> int:
    try:
        labels, rows = load_digits()
    except OSError as e:
        print(f"cannot read the digits data at {DIGITS}: {e}", file=sys.stderr)
        print("it comes with Debian's python3-sklearn package (make demo installs it)", file=sys.stderr)
        return 1
    print(f"data: {len(rows)} handwritten digits of {len(rows[0])} pixels from {DIGITS}")
    print(f"      classes: {', '.join(f'{k} ({n})' for k, n in sorted(Counter(labels).items()))}")

    pipeline = z.Pipeline(labels, rows)
    print(f"\nbuilt {pipeline!r}")
    print(f"projection: {pipeline.projection_kind}, explained variance ratio {pipeline.explained_variance_ratio:.3f}")

    print("\nnearest items of a few digits (each query is an image of the corpus):")
    for index in (0, 1, 7, 42):
        hits = pipeline.nearest(rows[index], k=5)
        shown = ", ".join(f"{h.id} ({h.category}, {h.distance:.3f} rad)" for h in hits)
        print(f"  image {index} ({labels[index]}): {shown}")
        agree = sum(h.category == labels[index] for h in hits)
        print(f"    {agree} of {len(hits)} neighbours share its class")

    source = next(i for i, label in enumerate(labels) if label == "digit 0")
    target = next(i for i, label in enumerate(labels) if label == "digit 6")
    path = pipeline.concept_path(f"s-{source:04d}", f"s-{target:04d}", graph_k=10)
    print(f"\nconcept path from image {source} (digit 0) to image {target} (digit 6):")
    if path is None:
        print("  no path in the 10-nearest-neighbour graph")
    else:
        steps = " -> ".join(f"{s.id} ({s.category})" for s in path.steps)
        print(f"  {len(path.steps)} steps, {path.total_distance:.3f} rad in all: {steps}")

    globs = pipeline.detect_globs(max_k=10)
    print(f"\n{len(globs)} globs (spherical k-means, k chosen by the silhouette):")
    for g in globs:
        top = ", ".join(f"{name} x{count}" for name, count in g.top_categories)
        print(f"  glob {g.id}: {g.member_count} items, radius {g.radius:.3f} rad; mostly {top}")

    manifold = pipeline.local_manifold(rows[0], neighborhood_k=15)
    normal = ", ".join(f"{v:.3f}" for v in manifold.normal)
    print(f"\nlocal manifold around image 0: normal ({normal}), variance ratio {manifold.variance_ratio:.3f}")

    report = z.run_navigator(pipeline)
    cover = report.coverage
    print(f"\nnavigator: {report.num_categories} category caps cover {cover.coverage_fraction:.1%} of the sphere")
    if report.top_curvature_triples:
        t = report.top_curvature_triples[0]
        print(f"  largest centroid triangle: {', '.join(t.categories)} (excess {t.excess:.3f} sr, "
              f"{t.excess / (4 * math.pi):.2%} of the sphere)")

    output = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else PAGE
    output.parent.mkdir(parents=True, exist_ok=True)
    page = z.visualize_pipeline(pipeline, str(output), title="Handwritten digits on the sphere", open_browser=False)
    print(f"\nsphere page of the {len(rows)} digits: {page}")
    print("  open it in a web browser (it loads three.js from a CDN)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
