"""The dict forms of records: the pipeline configuration and a sample with every field kind."""

import dataclasses
import math
import types
from collections.abc import Mapping

import pytest

DEFAULT = {
    "projection_kind": "Pca",
    "inner_sphere": {"min_size": 20, "min_evr_improvement": 0.1, "kernel_pca_min_size": 80,
                     "min_kernel_improvement": 0.05},
    "bridges": {"threshold_base": 0.5, "threshold_evr_penalty": 0.4, "overlap_artifact_territorial": 0.3,
                "balanced_affinity_quantile": 0.25, "min_evr_for_classification": 0.2},
    "routing": {"num_domain_groups": 5, "group_routing_alpha": 0.8, "low_evr_threshold": 0.35},
    "laplacian": {"k_neighbors": 15, "active_threshold": 0.05},
    "umap": {"n_neighbors": 15, "n_epochs": 200, "category_weight": 1.5, "min_dist": 0.1,
             "warm_start_anchor": 0.0, "seed": 2712847316},
    "spatial": {"coverage_samples": 100000, "exclusivity_samples": 30000, "voronoi_samples": 100000},
    "min_category_size": 1,
}


def with_changes(**changes):
    out = {k: (dict(v) if isinstance(v, dict) else v) for k, v in DEFAULT.items()}
    for key, value in changes.items():
        if isinstance(value, dict):
            out[key].update(value)
        else:
            out[key] = value
    return out


def test_default_dict_keys_values_and_order(hooks):
    d = hooks.default_config()
    assert d == DEFAULT
    assert list(d) == list(DEFAULT)
    assert list(d["umap"]) == list(DEFAULT["umap"])
    assert type(d["umap"]["seed"]) is int and type(d["umap"]["min_dist"]) is float
    assert hooks.config_roundtrip(d) == d


class Numberish:
    def __index__(self):
        return 9


@pytest.mark.parametrize(
    "given, expected",
    [
        ({}, DEFAULT),
        ({"unknown": 1, "other": [object()]}, DEFAULT),
        ({"Projection_Kind": "KernelPca", "projection_kind ": "KernelPca"}, DEFAULT),
        ({"umap": {}}, DEFAULT),
        ({"umap": {"seed": 7}}, with_changes(umap={"seed": 7})),
        ({"projection_kind": "KernelPca"}, with_changes(projection_kind="KernelPca")),
        ({"projection_kind": {"UmapSphere": 3}}, with_changes(projection_kind="UmapSphere")),
        ({"projection_kind": types.MappingProxyType({"LaplacianEigenmap": None})},
         with_changes(projection_kind="LaplacianEigenmap")),
        ({"min_category_size": True}, with_changes(min_category_size=1)),
        ({"min_category_size": 2**64 - 1}, with_changes(min_category_size=2**64 - 1)),
        ({"min_category_size": Numberish()}, with_changes(min_category_size=9)),
        ({"bridges": {"threshold_base": 1}}, with_changes(bridges={"threshold_base": 1.0})),
        ({"bridges": {"threshold_base": -7.5, "unknown": "x"}}, with_changes(bridges={"threshold_base": -7.5})),
        (types.MappingProxyType({"min_category_size": 4}), with_changes(min_category_size=4)),
    ],
)
def test_reading_accepted_values(hooks, given, expected):
    assert hooks.config_roundtrip(given) == expected


@pytest.mark.parametrize(
    "given, message",
    [
        ({"projection_kind": "pca"},
         "unknown variant `pca`, expected one of `Pca`, `KernelPca`, `LaplacianEigenmap`, `UmapSphere`"),
        ({"projection_kind": "kernel_pca"},
         "unknown variant `kernel_pca`, expected one of `Pca`, `KernelPca`, `LaplacianEigenmap`, `UmapSphere`"),
        ({"min_category_size": -1}, "can't convert negative int to unsigned"),
        ({"min_category_size": 2**64}, "int too big to convert"),
        ({"min_category_size": 2.0}, "'float' object cannot be interpreted as an integer"),
        ({"min_category_size": "3"}, "'str' object cannot be interpreted as an integer"),
        ({"bridges": {"threshold_base": "0.5"}}, "must be real number, not str"),
        ({"bridges": {"threshold_base": 10**400}}, "int too large to convert to float"),
        ({"inner_sphere": None}, "'NoneType' object is not an instance of 'Mapping'"),
        ({"inner_sphere": [1, 2]}, "'list' object is not an instance of 'Mapping'"),
        ({1: "x"}, "'int' object is not an instance of 'str'"),
        ({"umap": {"seed": 1, 5: 2}}, "'int' object is not an instance of 'str'"),
    ],
)
def test_reading_refused_values(hooks, given, message):
    with pytest.raises(ValueError) as info:
        hooks.config_roundtrip(given)
    assert str(info.value) == "invalid PipelineConfig dict: " + message


@pytest.mark.parametrize("kind", [{}, {"Pca": 1, "KernelPca": 2}, {3: None}, 3, None, ["Pca"]])
def test_projection_kind_needs_a_name_or_a_one_entry_mapping(hooks, kind):
    with pytest.raises(ValueError, match="^invalid PipelineConfig dict: "):
        hooks.config_roundtrip({"projection_kind": kind})


@pytest.mark.parametrize("given", [None, [], 5, "projection_kind"])
def test_reading_a_non_mapping_fails(hooks, given):
    with pytest.raises(ValueError, match="^invalid PipelineConfig dict: .* is not an instance of 'Mapping'$"):
        hooks.config_roundtrip(given)


def test_nan_and_infinities_round_trip(hooks):
    d = hooks.config_roundtrip({"bridges": {"threshold_base": math.nan, "threshold_evr_penalty": -math.inf}})
    assert math.isnan(d["bridges"]["threshold_base"])
    assert d["bridges"]["threshold_evr_penalty"] == -math.inf
    again = hooks.config_roundtrip(d)
    assert math.isnan(again["bridges"]["threshold_base"])


def test_a_written_dict_reads_back_unchanged(hooks):
    d = with_changes(projection_kind="UmapSphere", umap={"seed": 2**64 - 1, "min_dist": 0.3},
                     spatial={"voronoi_samples": 0}, min_category_size=3)
    assert hooks.config_roundtrip(d) == d


def test_dataclass_instances_read_like_mappings(hooks):
    @dataclasses.dataclass
    class Partial:
        projection_kind: str = "LaplacianEigenmap"
        min_category_size: int = 3

    expected = with_changes(projection_kind="LaplacianEigenmap", min_category_size=3)
    assert hooks.config_roundtrip(Partial()) == expected

    @dataclasses.dataclass
    class Umap:
        seed: int = 11

    assert hooks.config_roundtrip({"umap": Umap()}) == with_changes(umap={"seed": 11})


class ListedMapping(Mapping):
    """A Mapping that reports its entries through keys(), values() and len() as told."""

    def __init__(self, keys, values, length=None):
        self._keys, self._values = list(keys), list(values)
        self._length = len(self._keys) if length is None else length

    def __getitem__(self, key):
        return self._values[self._keys.index(key)]

    def __iter__(self):
        return iter(self._keys)

    def __len__(self):
        return self._length

    def keys(self):
        return list(self._keys)

    def values(self):
        return list(self._values)


def test_a_mapping_is_read_in_its_own_order(hooks):
    m = ListedMapping(["min_category_size", "umap"], [2, {"n_epochs": 5}])
    assert hooks.config_roundtrip(m) == with_changes(min_category_size=2, umap={"n_epochs": 5})


def test_a_field_given_twice_is_a_duplicate(hooks):
    m = ListedMapping(["min_category_size", "min_category_size"], [2, 3])
    with pytest.raises(ValueError) as info:
        hooks.config_roundtrip(m)
    assert str(info.value) == "invalid PipelineConfig dict: duplicate field `min_category_size`"
    # An unknown key given twice is not an error, and its values are not read.
    assert hooks.config_roundtrip(ListedMapping(["x", "x"], [object(), object()])) == DEFAULT


@pytest.mark.parametrize("length", [0, 1, 3, 10])
def test_a_mapping_whose_length_disagrees_with_its_lists_is_refused(hooks, length):
    m = ListedMapping(["min_category_size", "umap"], [2, {}], length=length)
    with pytest.raises(ValueError, match="mapping reports length"):
        hooks.config_roundtrip(m)


def test_errors_from_the_mapping_itself_become_the_message(hooks):
    class Broken(ListedMapping):
        def keys(self):
            raise KeyError("no keys today")

    with pytest.raises(ValueError, match="^invalid PipelineConfig dict: 'no keys today'$"):
        hooks.config_roundtrip(Broken([], []))


def test_interrupts_are_not_turned_into_messages(hooks):
    class Interrupting:
        def __index__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        hooks.config_roundtrip({"min_category_size": Interrupting()})


SAMPLE = {"id": "c1", "degree": 255, "lift": None, "features": [(3, 0.5), (7, 1.0)], "shade": "Dark",
          "flag": False, "offset": 0}


def test_every_field_kind_round_trips(hooks):
    given = {"id": "c1", "degree": 255, "features": [[3, 0.5], (7, 1)], "lift": 0.25, "shade": {"Light": None},
             "flag": True, "offset": -5}
    assert hooks.sample_roundtrip(given) == {**SAMPLE, "lift": 0.25, "features": [(3, 0.5), (7, 1.0)],
                                             "shade": "Light", "flag": True, "offset": -5}
    assert hooks.sample_roundtrip({"id": "c1", "degree": 255, "features": [(3, 0.5), (7, 1.0)]}) == SAMPLE


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"degree": 256}, "out of range integral type conversion attempted"),
        ({"degree": -1}, "out of range integral type conversion attempted"),
        ({"offset": 2**31}, "out of range integral type conversion attempted"),
        ({"features": [(1, 2, 3)]}, "expected a sequence of 2 elements, got 3"),
        ({"features": "ab"}, "'str' object is not an instance of 'Sequence'"),
        ({"flag": 1}, "'int' object is not an instance of 'bool'"),
        ({"id": 5}, "'int' object is not an instance of 'str'"),
        ({"shade": "dark"}, "unknown variant `dark`, expected one of `Dark`, `Light`"),
    ],
)
def test_sample_refusals(hooks, changes, message):
    with pytest.raises(ValueError) as info:
        hooks.sample_roundtrip({**SAMPLE, **changes})
    assert str(info.value) == message


def test_integers_beyond_the_interpreters_conversion_keep_its_message(hooks):
    with pytest.raises(ValueError) as info:
        hooks.sample_roundtrip({**SAMPLE, "degree": 2**70})
    # The wording is the interpreter's own and differs between versions.
    assert "too" in str(info.value) and "convert" in str(info.value)
    assert "out of range integral" not in str(info.value)


def test_missing_required_fields_in_declaration_order(hooks):
    with pytest.raises(ValueError) as info:
        hooks.sample_roundtrip({"features": []})
    assert str(info.value) == "missing field `id`"
    with pytest.raises(ValueError) as info:
        hooks.sample_roundtrip({"id": "x", "features": []})
    assert str(info.value) == "missing field `degree`"


# ---- keys and texts the interpreter cannot write as UTF-8 -----------------------------------


@pytest.mark.parametrize(
    "given, expected",
    [
        ({"\ud800": 1, "min_category_size": 2}, with_changes(min_category_size=2)),
        ({"min_category_size\udcff": "not read"}, DEFAULT),
        ({"umap": {"se\ud800ed": object(), "seed": 4}}, with_changes(umap={"seed": 4})),
        (ListedMapping([type("Sub", (str,), {})("\udc80"), "min_category_size"], [None, 6]),
         with_changes(min_category_size=6)),
    ],
)
def test_a_key_with_a_lone_surrogate_names_no_field(hooks, given, expected):
    assert hooks.config_roundtrip(given) == expected


def test_a_dataclass_field_with_a_lone_surrogate_names_no_field(hooks):
    class Fields:
        __dataclass_fields__ = {"\ud800": None, "min_category_size": None}

    obj = Fields()
    setattr(obj, "\ud800", object())
    obj.min_category_size = 8
    assert hooks.config_roundtrip(obj) == with_changes(min_category_size=8)


class Complaint:
    """An integer field value whose conversion raises `error`."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


class UnprintableError(TypeError):
    def __str__(self):
        raise RuntimeError("no text for you")


VARIANTS = "expected one of `Pca`, `KernelPca`, `LaplacianEigenmap`, `UmapSphere`"


@pytest.mark.parametrize(
    "given, message",
    [
        ({"min_category_size": Complaint(TypeError("bad \ud800 value"))}, "bad \ud800 value"),
        ({"min_category_size": Complaint(TypeError("before\0after"))}, "before\0after"),
        ({"min_category_size": Complaint(UnprintableError())}, "<exception str() failed>"),
        ({"projection_kind": "Pca\ud800"}, "unknown variant `Pca\ud800`, " + VARIANTS),
        ({"projection_kind": {"\udfff": None}}, "unknown variant `\udfff`, " + VARIANTS),
        ({"projection_kind": "Pca\0"}, "unknown variant `Pca\0`, " + VARIANTS),
    ],
)
def test_complaints_keep_their_whole_text(hooks, given, message):
    with pytest.raises(ValueError) as info:
        hooks.config_roundtrip(given)
    assert type(info.value) is ValueError
    assert str(info.value) == "invalid PipelineConfig dict: " + message


def test_a_dataclass_field_without_a_value_is_named_by_its_repr(hooks):
    class Key(str):
        def __init__(self, shown):
            self.shown = shown

        def __repr__(self):
            if isinstance(self.shown, BaseException):
                raise self.shown
            return self.shown

    def read(shown):
        class Fields:
            __dataclass_fields__ = {Key(shown): None}

        with pytest.raises(ValueError) as info:
            hooks.config_roundtrip(Fields())
        return str(info.value)

    lead = "invalid PipelineConfig dict: dataclass instance has no value for field "
    assert read("<the key>") == lead + "<the key>"
    assert read("a\0b") == lead + "a\0b"
    assert read(RuntimeError("repr refused")) == lead + "<object repr() failed>"
    # An interrupt is not a complaint about the dict.
    with pytest.raises(KeyboardInterrupt):
        read(KeyboardInterrupt())


# ---- objects that fight back while they are read --------------------------------------------
# Each runs in a fresh interpreter: before the reader held its own references these crashed it.

HOSTILE_PREAMBLE = """
import _zelvorin_testhooks as hooks
def show(value):
    try:
        print(repr(hooks.config_roundtrip(value)["min_category_size"]))
    except ValueError as e:
        print(repr(str(e)))
"""


@pytest.mark.parametrize(
    "script, printed",
    [
        # A missing field named by a repr that cannot be written as UTF-8.
        ("""
class Key(str):
    def __repr__(self):
        return "\\ud800"
class Fields:
    __dataclass_fields__ = {Key("absent"): None}
show(Fields())
""", repr("invalid PipelineConfig dict: dataclass instance has no value for field \ud800")),
        # A key whose comparison, run by the __dict__ lookup, drops every field key.
        ("""
class Key(str):
    def __eq__(self, other):
        Fields.__dataclass_fields__.clear()
        return str.__eq__(self, other)
    __hash__ = str.__hash__
class Fields:
    pass
Fields.__dataclass_fields__ = {Key("min_category_size"): None}
obj = Fields()
obj.min_category_size = 5
show(obj)
""", "5"),
    ],
)
def test_hostile_dataclass_fields(run_python, script, printed):
    result = run_python(HOSTILE_PREAMBLE + script)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == printed
