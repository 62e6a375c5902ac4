"""The Pipeline class: construction, its errors, and its small members."""

import math

import pytest

LABELS = ["a", "b", "c"]
UNIT = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]


def corpus(n=12, dim=5):
    # Deterministic, well-spread rows in three groups.
    rows = [[math.sin(i * 1.3 + j * 0.7) + (1.0 if j == i % 3 else 0.0) for j in range(dim)] for i in range(n)]
    return ["abc"[i % 3] for i in range(n)], rows


@pytest.fixture(scope="module")
def unit_pipeline(zelvorin):
    return zelvorin.Pipeline(LABELS, UNIT)


def test_three_unit_vectors(zelvorin, unit_pipeline):
    p = unit_pipeline
    assert (len(p), p.num_items, bool(p), repr(p), str(p)) == (3, 3, True, "Pipeline(items=3)", "Pipeline(items=3)")
    assert p.projection_kind == "pca"
    assert isinstance(p.explained_variance_ratio, float)
    first = p.categories
    assert first == LABELS and first is not p.categories
    first.append("x")
    assert p.categories == LABELS


@pytest.mark.parametrize("factor", [1e200, 1e-14])
def test_embeddings_scaled_past_their_squares_give_the_unscaled_points(zelvorin, pipe, factor):
    """Rows whose squares overflow are finite and pass the checks; each is measured at its own
    scale, so the layout and its explained variance are those of the rows themselves. So are rows
    short as they stand, down to a length of 2^-52 (below it they are near zero)."""
    from three_groups import LABELS as labels, ROWS as rows

    p = zelvorin.Pipeline(labels, [[x * factor for x in row] for row in rows])
    assert p.explained_variance_ratio == pytest.approx(pipe.explained_variance_ratio, abs=1e-9)
    for got, expected in zip(p.exported_points(), pipe.exported_points(), strict=True):
        assert got["id"] == expected["id"]
        assert [got[k] for k in "xyz"] == pytest.approx([expected[k] for k in "xyz"], abs=1e-9)
        assert got["intensity"] == pytest.approx(factor * expected["intensity"], rel=1e-12)
    assert [w.message for w in p.projection_warnings()] == [w.message for w in pipe.projection_warnings()]


def test_config_of_default_and_given(zelvorin, hooks, unit_pipeline):
    default = unit_pipeline.config()
    assert default == hooks.default_config()
    assert list(default)[0] == "projection_kind" and default["projection_kind"] == "Pca"
    assert unit_pipeline.config() is not unit_pipeline.config()
    for same in (dict(config=None), dict(projection=None), dict(config={}), dict(projection=None, config=None)):
        p = zelvorin.Pipeline(LABELS, UNIT, **same)
        assert p.config() == default and p.categories == LABELS
    labels, rows = corpus()
    p = zelvorin.Pipeline(labels, rows, config={"min_category_size": 2})
    assert p.config() == dict(default, min_category_size=2)
    assert len(p) == 12


def test_keyword_arguments_tuple_inputs_and_labels_kept_in_order(zelvorin):
    labels, rows = corpus()
    p = zelvorin.Pipeline(embeddings=tuple(map(tuple, rows)), categories=tuple(labels))
    assert p.categories == labels and len(p) == len(labels)


def test_numpy_embeddings_build_the_same_pipeline(zelvorin, np):
    labels, rows = corpus()
    base = zelvorin.Pipeline(labels, rows)
    for arr in (np.array(rows), np.asfortranarray(np.array(rows))):
        p = zelvorin.Pipeline(labels, arr)
        assert p.explained_variance_ratio == base.explained_variance_ratio and p.categories == labels
    with pytest.raises(TypeError, match="not contiguous"):
        zelvorin.Pipeline(labels, np.array(rows)[:, ::2])


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("abc", UNIT), {}, TypeError, "argument 'categories': a 'str' cannot be read where a list is expected"),
    ((5, UNIT), {}, TypeError, "argument 'categories': 'int' object is not an instance of 'Sequence'"),
    ((["a", 1, "c"], UNIT), {}, TypeError, "argument 'categories': 'int' object is not an instance of 'str'"),
    ((["a"], UNIT[:2]), {}, ValueError, "categories length (1) != embeddings length (2)"),
    # A bad embedding is reported before the length mismatch and without an argument name.
    ((["a"], [[math.nan, 0.0], [1.0, 0.0]]), {}, ValueError,
     "embedding values must be finite (no NaN or Inf), found NaN at [0][0]"),
    ((LABELS, "xyz"), {}, TypeError, "a 'str' cannot be read where a list is expected"),
    ((LABELS, 5), {}, TypeError, "'int' object is not an instance of 'Sequence'"),
    ((["a", "b"], UNIT[:2]), {}, ValueError, "need at least 3 embeddings, got 2"),
    ((LABELS, UNIT), {"projection": 5}, TypeError,
     "argument 'projection': 'int' object is not an instance of 'PcaProjection'"),
    # The projection is checked before the embeddings are read.
    ((LABELS, "xyz"), {"projection": 5}, TypeError, "argument 'projection'"),
    ((LABELS, UNIT), {"config": 5}, ValueError, "invalid PipelineConfig dict: "),
    ((LABELS, UNIT), {"config": {"min_category_size": "x"}}, ValueError, "invalid PipelineConfig dict: "),
    # The configuration is read after the lengths are compared.
    ((["a"], UNIT), {"config": 5}, ValueError, "categories length (1) != embeddings length (3)"),
    ((LABELS, UNIT, None), {}, TypeError, "Pipeline.__new__() takes 2 positional arguments but 3 were given"),
    ((LABELS,), {}, TypeError, "Pipeline.__new__() missing 1 required positional argument: 'embeddings'"),
    ((LABELS, UNIT), {"other": 1}, TypeError, "Pipeline.__new__() got an unexpected keyword argument 'other'"),
    ((LABELS, UNIT), {"categories": LABELS}, TypeError, "Pipeline.__new__() got multiple values for argument 'categories'"),
])
def test_construction_errors(zelvorin, args, kwargs, error, message):
    with pytest.raises(error) as caught:
        zelvorin.Pipeline(*args, **kwargs)
    assert str(caught.value).startswith(message)


def test_ragged_rows_are_refused_by_the_build(zelvorin):
    with pytest.raises(ValueError):
        zelvorin.Pipeline(["a", "b", "c"], [[1.0, 0.0, 0.0], [0.0, 1.0], [0.0, 0.0, 1.0]])


def test_class_surface(zelvorin, unit_pipeline):
    cls = zelvorin.Pipeline
    assert cls.__text_signature__ == "(categories, embeddings, *, projection=None, config=None)"
    assert cls.config.__doc__.endswith("Return the [`PipelineConfig`] this pipeline was built with, as a dict.")
    assert cls.projection_kind.__doc__ == (
        'Short stable name of the projection family \u2014 "pca", "kernel_pca",\n'
        '"laplacian_eigenmap", or "umap_sphere".')
    for name in ("num_items", "categories", "projection_kind", "explained_variance_ratio"):
        with pytest.raises(AttributeError):
            setattr(unit_pipeline, name, 1)
    with pytest.raises(TypeError, match="Pipeline"):
        cls.config(5)
    assert unit_pipeline != zelvorin.Pipeline(LABELS, UNIT) and unit_pipeline == unit_pipeline
    hash(unit_pipeline)


def test_run_navigator_takes_a_pipeline(zelvorin):
    labels, rows = corpus()
    p = zelvorin.Pipeline(labels, rows)
    config = zelvorin.NavigatorConfig(coverage_samples=200, voronoi_samples=200, exclusivity_samples=200)
    report = zelvorin.run_navigator(p, config=config)
    assert report.num_items == len(p)
    assert report.explained_variance_ratio == p.explained_variance_ratio


def report_summary(report):
    cells = [(c.category_name, c.cell_area, c.item_count) for c in report.voronoi]
    anti = [(a.category_name, a.antipodal_coherence, a.dominant_antipodal_category) for a in report.antipodal]
    return report.coverage.coverage_fraction, cells, anti, [t.excess for t in report.top_curvature_triples]


def test_reports_run_from_two_threads_at_once_agree(zelvorin):
    import threading

    labels, rows = corpus(n=60, dim=6)
    p = zelvorin.Pipeline(labels, rows)
    config = zelvorin.NavigatorConfig(coverage_samples=20000, voronoi_samples=20000, exclusivity_samples=5000)
    expected = report_summary(zelvorin.run_navigator(p, config=config))
    results, errors = [], []

    def run():
        try:
            results.append(report_summary(zelvorin.run_navigator(p, config=config)))
        except BaseException as e:  # noqa: B902 - any failure in the thread fails the test
            errors.append(e)

    threads = [threading.Thread(target=run) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results == [expected, expected]
