"""NavigatorConfig, run_navigator and the navigator's report classes."""

import math
import types

import pytest

DEFAULTS = {
    "antipodal_radius": 0.5,
    "coverage_samples": 200000,
    "geodesic_epsilon": 0.3,
    "density_bins": 20,
    "voronoi_samples": 200000,
    "exclusivity_samples": 50000,
    "curvature_top_n": 20,
    "gap_sharpness": 5.0,
}
FLOAT_SETTINGS = ["antipodal_radius", "geodesic_epsilon", "gap_sharpness"]
COUNT_SETTINGS = [n for n in DEFAULTS if n not in FLOAT_SETTINGS]
REPORT_CLASSES = ["NavigatorReport", "AntipodalReport", "CoverageReport", "VoronoiCell", "CurvatureTriple",
                  "LuneReport"]


def small_config(hooks, **changes):
    settings = dict(coverage_samples=2000, voronoi_samples=2000, exclusivity_samples=500)
    settings.update(changes)
    return hooks.NavigatorConfig(**settings)


def corpus(categories):
    """Four unit-ish rows per category, clustered along separate axes of an 8-dimensional space."""
    labels, rows = [], []
    for c, name in enumerate(categories):
        for k in range(4):
            row = [0.05 * ((k + j) % 3) for j in range(8)]
            row[c % 8] += 1.0
            row[(c + 1) % 8] += 0.1 * k
            labels.append(name)
            rows.append(row)
    return labels, rows


# ---- NavigatorConfig ------------------------------------------------------------------------


def test_config_signature_defaults_and_repr(zelvorin):
    cls = zelvorin.NavigatorConfig
    assert cls.__text_signature__ == (
        "(antipodal_radius=0.5, coverage_samples=200000, geodesic_epsilon=0.3, density_bins=20, "
        "voronoi_samples=200000, exclusivity_samples=50000, curvature_top_n=20, gap_sharpness=5.0)")
    config = cls()
    for name, value in DEFAULTS.items():
        got = getattr(config, name)
        assert got == value and type(got) is type(value), name
    assert repr(config) == "NavigatorConfig(coverage_samples=200000, voronoi_samples=200000)"
    config.coverage_samples = 7
    config.voronoi_samples = 0
    assert repr(config) == "NavigatorConfig(coverage_samples=7, voronoi_samples=0)"


def test_config_positional_and_keyword_arguments(zelvorin):
    config = zelvorin.NavigatorConfig(0.7, 1000)
    assert (config.antipodal_radius, config.coverage_samples) == (0.7, 1000)
    assert config.gap_sharpness == 5.0
    config = zelvorin.NavigatorConfig(gap_sharpness=1, density_bins=True)
    assert config.gap_sharpness == 1.0 and type(config.gap_sharpness) is float
    assert config.density_bins == 1
    # No setting is tested against a range.
    config = zelvorin.NavigatorConfig(antipodal_radius=-3.0, curvature_top_n=0, voronoi_samples=2**64 - 1)
    assert (config.antipodal_radius, config.curvature_top_n, config.voronoi_samples) == (-3.0, 0, 2**64 - 1)


@pytest.mark.parametrize(
    "name, value, error, text",
    [
        ("coverage_samples", -1, OverflowError, "can't convert negative int to unsigned"),
        ("coverage_samples", 2**64, OverflowError, None),
        ("antipodal_radius", "0.5", TypeError, "argument 'antipodal_radius'"),
        ("density_bins", 2.5, TypeError, "argument 'density_bins'"),
        ("curvature_top_n", None, TypeError, "argument 'curvature_top_n'"),
    ],
)
def test_config_conversion_errors(zelvorin, name, value, error, text):
    with pytest.raises(error) as raised:
        zelvorin.NavigatorConfig(**{name: value})
    if text:
        assert text in str(raised.value)
    config = zelvorin.NavigatorConfig()
    with pytest.raises(error) as raised:
        setattr(config, name, value)
    if text:
        assert text in str(raised.value)
    assert getattr(config, name) == DEFAULTS[name]  # a failed write changes nothing


@pytest.mark.parametrize("name", list(DEFAULTS))
def test_config_setters(zelvorin, name):
    config = zelvorin.NavigatorConfig()
    value = 0.25 if name in FLOAT_SETTINGS else 3
    setattr(config, name, value)
    assert getattr(config, name) == value
    others = {n: getattr(config, n) for n in DEFAULTS if n != name}
    assert others == {n: v for n, v in DEFAULTS.items() if n != name}
    with pytest.raises(AttributeError, match="property has no deleter"):
        delattr(config, name)
    assert getattr(config, name) == value


def test_config_setter_accepts_numbers_and_indexes(zelvorin):
    class Index:
        def __index__(self):
            return 9

    config = zelvorin.NavigatorConfig()
    config.antipodal_radius = 2  # an int is a number
    assert type(config.antipodal_radius) is float
    config.curvature_top_n = Index()
    assert config.curvature_top_n == 9
    with pytest.raises(AttributeError):
        config.other = 1


def test_config_write_under_a_borrow_fails(hooks):
    # The companion builds the same class table; its hook holds a borrow of its instances.
    config = hooks.NavigatorConfig()
    seen = []

    def write():
        seen.append(config.coverage_samples)  # reading under a shared borrow is fine
        seen.append(repr(config))
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            config.coverage_samples = 5

    hooks.hold_config(config, write)
    assert seen == [200000, "NavigatorConfig(coverage_samples=200000, voronoi_samples=200000)"]
    assert config.coverage_samples == 200000
    config.coverage_samples = 5  # released again after the call
    assert config.coverage_samples == 5


def test_config_write_converts_before_borrowing(zelvorin):
    # The value's own conversion runs Python code that may use the object being written.
    config = zelvorin.NavigatorConfig()

    class Sneaky:
        def __index__(self):
            return config.coverage_samples + 1

    config.coverage_samples = Sneaky()
    assert config.coverage_samples == 200001


# ---- run_navigator --------------------------------------------------------------------------


def test_run_navigator_signature_and_arguments(zelvorin):
    f = zelvorin.run_navigator
    assert f.__text_signature__ == "(pipeline, *, config=None)"
    assert f.__self__ is zelvorin and f.__module__ == "zelvorin"
    with pytest.raises(TypeError, match="argument 'pipeline'.*Pipeline"):
        f(5)
    with pytest.raises(TypeError, match="argument 'pipeline'"):
        f(pipeline=object(), config=None)
    with pytest.raises(TypeError):
        f(5, zelvorin.NavigatorConfig())  # config is keyword-only
    with pytest.raises(TypeError):
        f()


REPORT_PROPERTIES = {
    "NavigatorReport": ["antipodal", "coverage", "voronoi", "top_curvature_triples", "lunes", "num_categories",
                        "num_items", "explained_variance_ratio"],
    "AntipodalReport": ["category_name", "antipodal_coherence", "antipodal_item_count",
                        "dominant_antipodal_category"],
    "CoverageReport": ["coverage_fraction", "covered_area", "overlap_area", "void_samples", "total_samples"],
    "VoronoiCell": ["category_name", "cell_area", "item_count", "territorial_efficiency", "graph_neighbor_overlap",
                    "voronoi_neighbors"],
    "CurvatureTriple": ["categories", "excess"],
    "LuneReport": ["category_a", "category_b", "a_leaning_count", "b_leaning_count", "on_bisector_count",
                   "asymmetry"],
}


@pytest.mark.parametrize("name", REPORT_CLASSES)
def test_report_class_properties_in_declaration_order(zelvorin, name):
    cls = getattr(zelvorin, name)
    properties = [n for n, v in vars(cls).items() if isinstance(v, types.GetSetDescriptorType)]
    assert properties == REPORT_PROPERTIES[name]
    assert all(getattr(cls, n).__doc__ is None for n in properties)
    assert cls.__doc__ is None and "__repr__" not in vars(cls) and "__eq__" not in vars(cls)


def test_report_classes_cannot_be_made_or_changed(zelvorin, hooks):
    report = hooks.navigate(*corpus(["a", "b"]), config=small_config(hooks))
    for name in REPORT_CLASSES:
        cls = getattr(zelvorin, name)
        assert cls.__module__ == "builtins" and cls.__qualname__ == name
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        report.num_items = 3
    with pytest.raises(AttributeError):
        report.coverage.void_samples = 3
    # Identity equality, default repr, hashable.
    assert report == report and report != hooks.navigate(*corpus(["a", "b"]), config=small_config(hooks))
    assert repr(report).startswith("<builtins.NavigatorReport object at ")
    assert {report: 1}[report] == 1


def test_report_properties(hooks):
    names = ["alpha", "beta", "gamma", "delta"]
    labels, rows = corpus(names)
    report = hooks.navigate(labels, rows, config=small_config(hooks))
    # The hook's objects are of the companion's classes, which share the module's class tables.
    assert type(report).__qualname__ == "NavigatorReport"
    assert report.num_items == len(rows)
    assert report.num_categories == len(names)
    assert 0.0 < report.explained_variance_ratio <= 1.0

    assert [a.category_name for a in report.antipodal] == names
    for a in report.antipodal:
        assert type(a).__qualname__ == "AntipodalReport"
        assert isinstance(a.antipodal_coherence, float)
        assert isinstance(a.antipodal_item_count, int) and 0 <= a.antipodal_item_count <= len(rows)
        assert a.dominant_antipodal_category is None or a.dominant_antipodal_category in names

    coverage = report.coverage
    assert coverage is not report.coverage  # a new object on every read
    assert coverage.total_samples == 2000
    assert 0 <= coverage.void_samples <= coverage.total_samples
    assert coverage.coverage_fraction == pytest.approx(1 - coverage.void_samples / coverage.total_samples)
    assert coverage.covered_area == pytest.approx(4 * math.pi * coverage.coverage_fraction)
    assert 0.0 <= coverage.overlap_area <= coverage.covered_area

    assert [v.category_name for v in report.voronoi] == names
    assert sum(v.item_count for v in report.voronoi) == len(rows)
    assert sum(v.cell_area for v in report.voronoi) == pytest.approx(4 * math.pi, rel=0.01)
    for v in report.voronoi:
        assert all(n in names and n != v.category_name for n in v.voronoi_neighbors)
        assert 0.0 <= v.graph_neighbor_overlap <= 1.0
        assert isinstance(v.territorial_efficiency, float)

    triples = report.top_curvature_triples
    assert len(triples) == 4  # C(4, 3), under the limit of 20
    excesses = [t.excess for t in triples]
    assert excesses == sorted(excesses, reverse=True)
    for t in triples:
        assert type(t.categories) is list and len(t.categories) == 3 and set(t.categories) <= set(names)

    for lune in report.lunes:
        assert lune.category_a in names and lune.category_b in names
        for count in (lune.a_leaning_count, lune.b_leaning_count, lune.on_bisector_count):
            assert isinstance(count, int)
        assert isinstance(lune.asymmetry, float)

    # Lists are new on every read; changing one changes nothing in the report.
    listed = report.antipodal
    listed.clear()
    assert len(report.antipodal) == len(names)


def test_report_of_a_single_category(zelvorin, hooks):
    report = hooks.navigate(*corpus(["only"]), config=small_config(hooks))
    assert report.num_categories == 1
    assert len(report.antipodal) == 1 and len(report.voronoi) == 1
    assert report.top_curvature_triples == [] and report.lunes == []
    assert report.voronoi[0].cell_area == pytest.approx(4 * math.pi)


def test_config_settings_reach_the_run(zelvorin, hooks):
    labels, rows = corpus(["a", "b", "c", "d", "e"])

    def summary(report):
        return (
            [(a.category_name, a.antipodal_coherence, a.antipodal_item_count, a.dominant_antipodal_category)
             for a in report.antipodal],
            [getattr(report.coverage, f) for f in
             ("coverage_fraction", "covered_area", "overlap_area", "void_samples", "total_samples")],
            [(v.category_name, v.cell_area, v.item_count, v.voronoi_neighbors) for v in report.voronoi],
            [(t.categories, t.excess) for t in report.top_curvature_triples],
            [(l.category_a, l.category_b, l.a_leaning_count, l.asymmetry) for l in report.lunes],
            report.num_items, report.num_categories, report.explained_variance_ratio,
        )

    base = summary(hooks.navigate(labels, rows, config=small_config(hooks)))
    # The three settings the run does not read change nothing; the run is deterministic.
    unread = small_config(hooks, geodesic_epsilon=9.0, density_bins=1, gap_sharpness=-1.0)
    assert summary(hooks.navigate(labels, rows, config=unread)) == base
    limited = small_config(hooks)
    limited.curvature_top_n = 5
    limited.coverage_samples = 300
    report = hooks.navigate(labels, rows, config=limited)
    assert len(report.top_curvature_triples) == 5
    assert [t.excess for t in report.top_curvature_triples] == [e for _, e in base[3][:5]]
    assert report.coverage.total_samples == 300
    # The triples kept are bounded by how many there are, however many the caller asks for.
    report = hooks.navigate(labels, rows, config=small_config(hooks, curvature_top_n=2**64 - 1))
    assert [(t.categories, t.excess) for t in report.top_curvature_triples] == base[3]
    assert len(base[3]) == 10  # C(5, 3)


def test_run_without_config_uses_the_defaults(zelvorin, hooks):
    labels, rows = corpus(["a", "b", "c"])
    plain = hooks.navigate(labels, rows)
    given = hooks.navigate(labels, rows, config=hooks.NavigatorConfig())
    assert plain.coverage.total_samples == given.coverage.total_samples == 200000
    assert [v.cell_area for v in plain.voronoi] == [v.cell_area for v in given.voronoi]
    with pytest.raises(TypeError, match="argument 'config'"):
        hooks.navigate(labels, rows, config=5)
    with pytest.raises(TypeError):
        hooks.navigate(labels, rows, hooks.NavigatorConfig())  # config is keyword-only


def test_stub_declares_the_writable_settings(hooks):
    stub = hooks.module_stub()
    assert ("    @property\n    def coverage_samples(self) -> builtins.int: ...\n"
            "    @coverage_samples.setter\n    def coverage_samples(self, value: builtins.int) -> None: ...\n") in stub
    assert "def run_navigator(pipeline: Pipeline, *, config: typing.Optional[NavigatorConfig] = None)" in stub
    assert "def num_items(self) -> builtins.int: ...\n    @property" in stub  # report properties stay read-only
