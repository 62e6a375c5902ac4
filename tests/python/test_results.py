"""The result classes: properties from their records, reprs, equality and the JSON forms."""

import json
import math
import types

import pytest

NAN = float("nan")
INF = float("inf")

HIT = {"id": "s-0000", "category": "unknown", "distance": 0.25, "certainty": 1.0, "intensity": 0.5}
STEP = {"id": "a", "category": "x", "cumulative_distance": 1.0, "hop_distance": 0.5, "bridge_strength": None}
GLOB = {"id": 3, "centroid": [0.0, 0.6, 0.8], "member_count": 7, "radius": 0.375,
        "top_categories": [("birds", 4), ("fish", 3)]}
MANIFOLD = {"centroid": [1.0, 2.0, 3.0], "normal": [0.0, 0.0, 1.0], "variance_ratio": 0.875}
SUMMARY = {"name": "birds", "member_count": 4, "centroid_theta": 1.25, "centroid_phi": 0.5,
           "angular_spread": 0.25, "cohesion": 0.8, "bridge_quality": 0.125}
BRIDGE = {"item_index": 5, "source_category": 0, "target_category": 1, "affinity_to_source": 0.75,
          "affinity_to_target": 0.625, "bridge_strength": 0.5, "classification": "Weak", "relation": None}
CATEGORY_STEP = {"category_index": 1, "category_name": "fish", "cumulative_distance": 1.5,
                 "bridges_to_next": [BRIDGE, BRIDGE], "hop_confidence": 0.25}
DRILL = {"item_index": 7, "distance": 0.123456, "used_inner_sphere": True}
INNER = {"category_name": "fish", "category_index": 1, "member_count": 3, "projection_type": "KernelPca",
         "inner_evr": 0.9, "global_subset_evr": 0.4, "evr_improvement": 0.5}
GROUP = {"member_categories": [0, 2], "category_names": ["birds", "reptiles"], "centroid_theta": 0.75,
         "centroid_phi": 1.5, "angular_spread": 0.5, "cohesion": 0.6, "total_items": 9}
WARNING = {"message": "low \"variance\"", "evr": 0.1, "severity": "Critical"}

# Every class with the dict of its fields, in the order of its property table.
EXAMPLES = {
    "NearestHit": HIT,
    "PathStep": STEP,
    "PathResult": {"total_distance": 2.0, "steps": [STEP, STEP, STEP]},
    "GlobInfo": GLOB,
    "ManifoldInfo": MANIFOLD,
    "CategorySummaryInfo": SUMMARY,
    "BridgeItemInfo": BRIDGE,
    "CategoryPathStep": CATEGORY_STEP,
    "CategoryPathResult": {"total_distance": 3.0, "steps": [CATEGORY_STEP], "path_confidence": 0.25},
    "DrillDownHit": DRILL,
    "InnerSphereInfo": INNER,
    "DomainGroupInfo": GROUP,
    "ProjectionWarningInfo": WARNING,
}
WITH_EQUALITY = ["NearestHit", "PathStep", "PathResult", "GlobInfo", "ManifoldInfo", "CategorySummaryInfo"]
IDENTITY_ONLY = [name for name in EXAMPLES if name not in WITH_EQUALITY]
WITH_JSON = ["NearestHit", "PathStep", "PathResult", "GlobInfo", "ManifoldInfo"]


@pytest.fixture
def make(hooks):
    def make(kind, **changes):
        return hooks.make_result(kind, dict(EXAMPLES[kind], **changes))

    return make


def plain(value):
    """A property value with result objects replaced by their field dicts, for comparison."""
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, tuple):
        return tuple(plain(v) for v in value)
    if type(value).__module__ == "builtins" and type(value).__name__ in EXAMPLES:
        return {name: plain(getattr(value, name)) for name in EXAMPLES[type(value).__name__]}
    return value


def expected_plain(value):
    if isinstance(value, list):
        return [expected_plain(v) for v in value]
    if isinstance(value, dict):
        return {k: expected_plain(v) for k, v in value.items()}
    return value


# ---- properties ------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", EXAMPLES)
def test_properties_are_the_record_fields_in_order(zelvorin, make, kind):
    cls = getattr(zelvorin, kind)
    properties = [name for name, member in vars(cls).items() if isinstance(member, types.GetSetDescriptorType)]
    assert properties == list(EXAMPLES[kind])
    obj = make(kind)
    assert plain(obj) == expected_plain(EXAMPLES[kind])


def test_property_types(make):
    glob = make("GlobInfo")
    assert type(glob.id) is int and type(glob.radius) is float
    assert glob.top_categories == [("birds", 4), ("fish", 3)]
    assert all(type(pair) is tuple for pair in glob.top_categories)
    assert make("DrillDownHit").used_inner_sphere is True
    assert make("BridgeItemInfo").relation is None
    assert make("BridgeItemInfo", relation="studies").relation == "studies"
    assert make("PathStep").bridge_strength is None
    assert make("PathStep", bridge_strength=0.25).bridge_strength == 0.25


def test_list_properties_are_new_copies(make):
    path = make("PathResult")
    first, second = path.steps, path.steps
    assert first is not second and first[0] is not second[0]
    assert first == second
    first.append(first[0])
    first[0] = None
    assert len(path.steps) == 3 and path.steps[0] is not None
    group = make("DomainGroupInfo")
    group.category_names.append("x")
    assert group.category_names == ["birds", "reptiles"]


@pytest.mark.parametrize("kind, name, doc", [
    ("BridgeItemInfo", "classification", 'One of "Genuine", "OverlapArtifact", or "Weak".'),
    ("BridgeItemInfo", "relation", 'Inferred semantic relation as a snake_case string (e.g.\n"studies", '
                                   '"applies_to", "shared_method"), or None if no relation\nwas inferred for this bridge.'),
    ("DomainGroupInfo", "member_categories", "Indices of member categories in the category layer."),
    ("CategoryPathResult", "path_confidence", "Product of all hop confidences along the path. Low values "
                                              "indicate\nthe path routes through shaky connections."),
    ("CategorySummaryInfo", "bridge_quality", "Mean territorial-adjusted bridge strength across outgoing edges."
                                              "\n0.0 if this category has no bridged neighbors."),
    ("CategoryPathStep", "hop_confidence", "Spatial confidence of this hop: bridge_strength \u00d7 "
                                           "territorial_factor.\n0.0 for the last step."),
    ("ProjectionWarningInfo", "severity", '"Info", "Warning", or "Critical".'),
    ("NearestHit", "distance", None),
    ("BridgeItemInfo", "item_index", None),
])
def test_property_docstrings(zelvorin, kind, name, doc):
    assert vars(getattr(zelvorin, kind))[name].__doc__ == doc


@pytest.mark.parametrize("kind", EXAMPLES)
def test_objects_are_immutable_and_not_constructible(zelvorin, make, kind):
    obj = make(kind)
    first = next(iter(EXAMPLES[kind]))
    with pytest.raises(AttributeError):
        setattr(obj, first, getattr(obj, first))
    with pytest.raises(AttributeError):
        obj.other = 1
    with pytest.raises(TypeError):
        getattr(zelvorin, kind)()
    with pytest.raises(TypeError):
        getattr(zelvorin, kind).__repr__(5)


def test_conversions_from_library_records(hooks):
    made = hooks.embedded_results()
    hit = made["NearestHit"]
    assert (hit.id, hit.category, hit.distance, hit.certainty, hit.intensity) == ("s-0001", "birds", 0.25, 0.75, 0.5)
    path = made["PathResult"]
    assert [s.id for s in path.steps] == ["s-0001", "s-0002"]
    assert [s.bridge_strength for s in path.steps] == [None, 0.125]
    glob = made["GlobInfo"]
    assert (glob.id, glob.centroid, glob.member_count, glob.top_categories) == (
        3, [0.0, 0.6, 0.8], 7, [("birds", 4), ("fish", 3)])
    manifold = made["ManifoldInfo"]
    assert (manifold.centroid, manifold.normal, manifold.variance_ratio) == ([1.0, 2.0, 3.0], [0.0, 0.0, 1.0], 0.875)
    summary = made["CategorySummaryInfo"]
    assert (summary.centroid_theta, summary.centroid_phi, summary.bridge_quality) == (1.25, 0.5, 0.125)
    category_path = made["CategoryPathResult"]
    assert [s.category_name for s in category_path.steps] == ["birds", "fish"]
    assert [len(s.bridges_to_next) for s in category_path.steps] == [2, 0]
    bridge = category_path.steps[0].bridges_to_next[0]
    assert (bridge.item_index, bridge.classification, bridge.relation) == (5, "OverlapArtifact", None)
    assert category_path.path_confidence == 0.25
    assert made["InnerSphereInfo"].projection_type == "KernelPca"
    group = made["DomainGroupInfo"]
    assert (group.member_categories, group.category_names, group.centroid_theta, group.centroid_phi) == (
        [0, 2], ["birds", "reptiles"], 0.75, 1.5)
    assert made["ProjectionWarningInfo"].severity == "Critical"


# ---- reprs -----------------------------------------------------------------------------------


@pytest.mark.parametrize("kind, changes, text", [
    ("NearestHit", {}, "NearestHit(id=s-0000, category=unknown, distance=0.2500)"),
    ("PathStep", {}, "PathStep(id=a, category=x, cumulative_distance=1.0000, hop=0.5000)"),
    ("PathResult", {}, "PathResult(steps=3, total_distance=2.0000)"),
    ("GlobInfo", {}, "GlobInfo(id=3, members=7, radius=0.3750)"),
    ("ManifoldInfo", {}, "ManifoldInfo(variance_ratio=0.8750)"),
    ("CategorySummaryInfo", {}, "CategorySummaryInfo(name=birds, members=4, cohesion=0.8000, bridge_quality=0.1250)"),
    ("BridgeItemInfo", {}, "BridgeItemInfo(item=5, src=0, tgt=1, strength=0.5000, class=Weak)"),
    ("CategoryPathStep", {}, "CategoryPathStep(category=fish, distance=1.5000, bridges=2, hop_conf=0.2500)"),
    ("CategoryPathResult", {}, "CategoryPathResult(steps=1, total_distance=3.0000, path_conf=0.2500)"),
    ("DrillDownHit", {}, "DrillDownHit(item=7, distance=0.1235, inner=true)"),
    ("DrillDownHit", {"used_inner_sphere": False}, "DrillDownHit(item=7, distance=0.1235, inner=false)"),
    ("InnerSphereInfo", {}, "InnerSphereInfo(category=fish, members=3, evr=0.9000, improvement=0.5000)"),
    ("DomainGroupInfo", {}, "DomainGroupInfo(categories=2, items=9, cohesion=0.6000)"),
    ("ProjectionWarningInfo", {}, 'ProjectionWarningInfo(severity=Critical, evr=0.1000, msg=low "variance")'),
    # Floats: ties to even from the exact binary value, no exponent, NaN and infinities by name.
    ("ManifoldInfo", {"variance_ratio": 0.00005}, "ManifoldInfo(variance_ratio=0.0001)"),
    ("ManifoldInfo", {"variance_ratio": 0.5}, "ManifoldInfo(variance_ratio=0.5000)"),
    ("ManifoldInfo", {"variance_ratio": -0.0}, "ManifoldInfo(variance_ratio=-0.0000)"),
    ("ManifoldInfo", {"variance_ratio": 1e20}, "ManifoldInfo(variance_ratio=100000000000000000000.0000)"),
    ("ManifoldInfo", {"variance_ratio": NAN}, "ManifoldInfo(variance_ratio=NaN)"),
    ("ManifoldInfo", {"variance_ratio": -INF}, "ManifoldInfo(variance_ratio=-inf)"),
    ("NearestHit", {"id": "é\n", "distance": INF}, "NearestHit(id=é\n, category=unknown, distance=inf)"),
])
def test_repr(make, kind, changes, text):
    assert repr(make(kind, **changes)) == text
    assert str(make(kind, **changes)) == text


# ---- equality --------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", WITH_EQUALITY)
def test_equal_values_compare_equal(make, kind):
    a, b = make(kind), make(kind)
    assert a == b and not (a != b)
    assert a != 5 and not (a == 5)
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        {a}


@pytest.mark.parametrize("kind, changes", [
    ("NearestHit", {"distance": 0.5}),
    ("NearestHit", {"category": "other"}),
    ("PathStep", {"bridge_strength": 0.0}),
    ("PathResult", {"steps": [STEP, STEP]}),
    ("PathResult", {"steps": [STEP, STEP, dict(STEP, id="b")]}),
    ("GlobInfo", {"top_categories": [("birds", 4), ("fish", 2)]}),
    ("GlobInfo", {"centroid": [0.0, 0.6, 0.9]}),
    ("ManifoldInfo", {"normal": [0.0, 1.0, 0.0]}),
    ("CategorySummaryInfo", {"member_count": 5}),
])
def test_one_differing_field_makes_objects_unequal(make, kind, changes):
    a, b = make(kind), make(kind, **changes)
    assert a != b and not (a == b)


@pytest.mark.parametrize("kind, changes", [
    ("NearestHit", {"distance": NAN}),
    ("PathStep", {"bridge_strength": NAN}),
    ("GlobInfo", {"centroid": [NAN, 0.0, 0.0]}),
    ("PathResult", {"steps": [dict(STEP, hop_distance=NAN)]}),
])
def test_nan_field_is_unequal_to_itself(make, kind, changes):
    a = make(kind, **changes)
    assert not (a == a) and a != a


def test_different_classes_are_unequal(make):
    assert make("PathStep") != make("PathResult")


@pytest.mark.parametrize("kind", IDENTITY_ONLY)
def test_other_classes_compare_by_identity(make, kind):
    a, b = make(kind), make(kind)
    assert a == a and a != b
    assert {a: 1, b: 2}[a] == 1
    assert hash(a) == hash(a)


# ---- JSON ------------------------------------------------------------------------------------


def test_to_json_text(make):
    assert make("NearestHit").to_json() == (
        '{"category":"unknown","certainty":1.0,"distance":0.25,"id":"s-0000","intensity":0.5}')
    assert make("PathStep").to_json().startswith('{"bridge_strength":null,"category":"x",')
    assert make("PathResult", steps=[]).to_json() == '{"steps":[],"total_distance":2.0}'
    assert make("GlobInfo", top_categories=[]).to_json() == (
        '{"centroid":[0.0,0.6,0.8],"id":3,"member_count":7,"radius":0.375,"top_categories":[]}')
    assert make("GlobInfo").to_json().endswith('"top_categories":[["birds",4],["fish",3]]}')
    assert make("ManifoldInfo", variance_ratio=1e16, centroid=[1e-6, 2.5e-7, 5e-324]).to_json() == (
        '{"centroid":[1e-6,2.5e-7,5e-324],"normal":[0.0,0.0,1.0],"variance_ratio":1e+16}')


@pytest.mark.parametrize("kind, changes", [
    ("NearestHit", {}),
    ("NearestHit", {"id": 'q"\\\x01\t\x7fé\u4e2d', "distance": 1e16, "certainty": -0.0}),
    ("PathStep", {}),
    ("PathStep", {"bridge_strength": 0.25}),
    ("PathResult", {}),
    ("PathResult", {"steps": []}),
    ("GlobInfo", {}),
    ("GlobInfo", {"id": 2**64 - 1, "top_categories": []}),
    ("ManifoldInfo", {}),
    ("ManifoldInfo", {"variance_ratio": 1.7976931348623157e308, "normal": [0.1, 0.2, 0.3]}),
])
def test_json_round_trip(zelvorin, make, kind, changes):
    # The test hooks carry their own copy of the classes: compare within one copy.
    obj = make(kind, **changes)
    text = obj.to_json()
    back = type(obj).from_json(text)
    assert type(back) is type(obj) and back == obj
    module_back = getattr(zelvorin, kind).from_json(text)
    assert type(module_back) is getattr(zelvorin, kind) and module_back.to_json() == text


def test_json_non_ascii_is_written_as_is(make):
    assert '"id":"é\\u0001"' in make("NearestHit", id="é\x01").to_json()


@pytest.mark.parametrize("kind, changes, key", [
    ("NearestHit", {"distance": NAN}, "distance"),
    ("NearestHit", {"intensity": INF}, "intensity"),
    ("PathStep", {"hop_distance": NAN}, "hop_distance"),
    ("PathResult", {"total_distance": -INF}, "total_distance"),
    ("GlobInfo", {"radius": NAN}, "radius"),
    ("ManifoldInfo", {"variance_ratio": NAN}, "variance_ratio"),
])
def test_non_finite_required_number_does_not_read_back(zelvorin, make, kind, changes, key):
    text = make(kind, **changes).to_json()
    assert f'"{key}":null' in text
    with pytest.raises(ValueError, match=f"^missing or non-numeric field: {key}$"):
        getattr(zelvorin, kind).from_json(text)


def test_non_finite_lenient_fields_read_back_as_defaults(zelvorin, make):
    step = zelvorin.PathStep.from_json(make("PathStep", bridge_strength=INF).to_json())
    assert step.bridge_strength is None
    glob = zelvorin.GlobInfo.from_json(make("GlobInfo", centroid=[NAN, 1.0, 2.0]).to_json())
    assert glob.centroid == [0.0, 1.0, 2.0]
    manifold = zelvorin.ManifoldInfo.from_json(make("ManifoldInfo", normal=[1.0, NAN, 2.0]).to_json())
    assert manifold.normal == [1.0, 0.0, 2.0]


def read(zelvorin, kind, value):
    return getattr(zelvorin, kind).from_json(value if isinstance(value, str) else json.dumps(value))


GLOB_TEXT = {"id": 1, "member_count": 2, "radius": 0.5, "top_categories": [], "centroid": [1, 2, 3]}
STEP_TEXT = {"id": "a", "category": "b", "cumulative_distance": 1, "hop_distance": 2}


@pytest.mark.parametrize("kind, value, message", [
    ("NearestHit", {"id": "a"}, "missing or non-string field: category"),
    ("NearestHit", {"id": 1, "category": "c"}, "missing or non-string field: id"),
    ("NearestHit", {"id": "a", "category": "c", "distance": "1"}, "missing or non-numeric field: distance"),
    ("NearestHit", {"id": "a", "category": "c", "distance": 1, "certainty": None},
     "missing or non-numeric field: certainty"),
    ("PathStep", dict(STEP_TEXT, hop_distance=[1]), "missing or non-numeric field: hop_distance"),
    ("PathResult", {"steps": {}}, "missing 'steps' array"),
    ("PathResult", {"total_distance": 1}, "missing 'steps' array"),
    ("PathResult", {"steps": []}, "missing or non-numeric field: total_distance"),
    ("PathResult", {"steps": [{"id": "a"}], "total_distance": 1}, "missing or non-string field: category"),
    ("PathResult", {"steps": [{"id": "a"}]}, "missing or non-numeric field: total_distance"),
    ("PathResult", {"steps": [STEP_TEXT, 5, {"id": 1}], "total_distance": 1}, "missing or non-string field: id"),
    ("GlobInfo", dict(GLOB_TEXT, id=1.0), "missing or non-integer field: id"),
    ("GlobInfo", '{"id":3e0,"member_count":2}', "missing or non-integer field: id"),
    ("GlobInfo", dict(GLOB_TEXT, id=-1), "missing or non-integer field: id"),
    ("GlobInfo", dict(GLOB_TEXT, id="1"), "missing or non-integer field: id"),
    ("GlobInfo", dict(GLOB_TEXT, member_count=2**64), "missing or non-integer field: member_count"),
    ("GlobInfo", dict(GLOB_TEXT, radius=None), "missing or non-numeric field: radius"),
    ("GlobInfo", dict(GLOB_TEXT, top_categories=None), "missing 'top_categories' array"),
    ("GlobInfo", dict(GLOB_TEXT, top_categories=[["a", 2], "b"]), r"top_categories\[1\] must be an array"),
    ("GlobInfo", dict(GLOB_TEXT, top_categories=[[]]), r"top_categories\[0\]\[0\] must be a string"),
    ("GlobInfo", dict(GLOB_TEXT, top_categories=[[1, 2]]), r"top_categories\[0\]\[0\] must be a string"),
    ("GlobInfo", dict(GLOB_TEXT, top_categories=[["a"]]), r"top_categories\[0\]\[1\] must be an integer"),
    ("GlobInfo", dict(GLOB_TEXT, top_categories=[["a", -2]]), r"top_categories\[0\]\[1\] must be an integer"),
    ("GlobInfo", dict(GLOB_TEXT, top_categories=[["a", 2.0]]), r"top_categories\[0\]\[1\] must be an integer"),
    ("GlobInfo", "[]", "missing or non-integer field: id"),
    ("GlobInfo", "3", "missing or non-integer field: id"),
    ("ManifoldInfo", "[]", "missing or non-numeric field: variance_ratio"),
    ("ManifoldInfo", "null", "missing or non-numeric field: variance_ratio"),
    ("ManifoldInfo", '"x"', "missing or non-numeric field: variance_ratio"),
])
def test_from_json_field_faults(zelvorin, kind, value, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        read(zelvorin, kind, value)


@pytest.mark.parametrize("text", ["", "{", '{"variance_ratio":1} x', '{"variance_ratio":NaN}', '"\ud800"',
                                  '{"variance_ratio":1,"x\udc00":2}',
                                  '{"variance_ratio":1,}', "{'variance_ratio':1}", '{"variance_ratio":+1}',
                                  '{"variance_ratio":01}', '{"variance_ratio":1e999}', "[" * 128 + "]" * 128])
def test_from_json_text_faults_name_line_and_column(zelvorin, text):
    with pytest.raises(ValueError, match=r"line \d+ column \d+"):
        zelvorin.ManifoldInfo.from_json(text)


def test_from_json_nesting_limit(zelvorin):
    deep = '{"variance_ratio":1,"x":' + "[" * 126 + "]" * 126 + "}"
    assert zelvorin.ManifoldInfo.from_json(deep).variance_ratio == 1.0


@pytest.mark.parametrize("value, triple", [
    ([1, "x", 3, 4], [1.0, 0.0, 3.0]),
    ([1, 2], [0.0, 0.0, 0.0]),
    (None, [0.0, 0.0, 0.0]),
    ({"x": 1}, [0.0, 0.0, 0.0]),
    ([1e16, -2, 2**64 - 1], [1e16, -2.0, float(2**64 - 1)]),
])
def test_lenient_triples(zelvorin, value, triple):
    assert read(zelvorin, "ManifoldInfo", {"variance_ratio": 1, "centroid": value}).centroid == triple
    assert read(zelvorin, "GlobInfo", dict(GLOB_TEXT, centroid=value)).centroid == triple
    assert read(zelvorin, "ManifoldInfo", {"variance_ratio": 1}).normal == [0.0, 0.0, 0.0]


def test_from_json_reading_rules(zelvorin):
    # Whitespace around the value, the last of a repeated key, unknown keys ignored, a string
    # bridge strength read as none, extra top-category elements ignored, integers as floats.
    hit = zelvorin.NearestHit.from_json(' \n\t{"id":"a","id":"b","category":"c","distance":1,"certainty":-3,'
                                        '"intensity":18446744073709551615,"other":[1,{}]}\r\n')
    assert (hit.id, hit.distance, hit.certainty, hit.intensity) == ("b", 1.0, -3.0, 18446744073709551615.0)
    assert type(hit.distance) is float
    step = read(zelvorin, "PathStep", dict(STEP_TEXT, bridge_strength="0.5"))
    assert step.bridge_strength is None
    assert read(zelvorin, "PathStep", dict(STEP_TEXT, bridge_strength=2)).bridge_strength == 2.0
    glob = read(zelvorin, "GlobInfo", dict(GLOB_TEXT, top_categories=[["a", 2, "x"]], member_count=0))
    assert glob.top_categories == [("a", 2)] and glob.member_count == 0


def test_from_json_is_static_and_takes_json_by_name(zelvorin, make):
    hit = make("NearestHit")
    text = hit.to_json()
    assert type(hit).from_json(json=text) == hit
    # Called on an instance, which is ignored.
    manifold = make("ManifoldInfo", variance_ratio=0.5)
    assert manifold.from_json(make("ManifoldInfo").to_json()) == make("ManifoldInfo")
    assert zelvorin.NearestHit.from_json(json=text).to_json() == text
    with pytest.raises(TypeError, match="json"):
        zelvorin.NearestHit.from_json(b"{}")
    with pytest.raises(TypeError):
        zelvorin.NearestHit.to_json(5)


@pytest.mark.parametrize("kind", WITH_JSON)
def test_json_member_signatures(zelvorin, kind):
    cls = getattr(zelvorin, kind)
    assert cls.to_json.__text_signature__ == "($self)"
    assert cls.from_json.__text_signature__ == "(json)"


@pytest.mark.parametrize("kind", IDENTITY_ONLY + ["CategorySummaryInfo"])
def test_only_five_classes_have_json(zelvorin, kind):
    cls = getattr(zelvorin, kind)
    assert not hasattr(cls, "to_json") and not hasattr(cls, "from_json")


def test_floats_read_back_exactly(zelvorin, make):
    values = [0.25, 1.0, 1e16, 0.1, 1e-7, 123456.789, 1e15, math.pi]
    for v in values:
        assert zelvorin.ManifoldInfo.from_json(make("ManifoldInfo", variance_ratio=v).to_json()).variance_ratio == v
