"""The module entry: registration order, type objects, docstrings and import-time rules."""

import importlib.util
import math
import subprocess
import sys

import pytest
import zelvorin

# Every name the module registers, in registration order: 35 classes and 15 functions.
REGISTRATION_ORDER = [
    "SphericalPoint", "CartesianPoint", "GeoPoint",
    "angular_distance", "great_circle_distance", "chord_distance", "spherical_to_cartesian",
    "cartesian_to_spherical", "spherical_to_geo", "geo_to_spherical",
    "ProjectedPoint", "PcaProjection", "RandomProjection", "KernelPcaProjection",
    "LaplacianEigenmap", "Pipeline", "NearestHit", "PathResult", "PathStep", "GlobInfo",
    "ManifoldInfo", "CategorySummaryInfo", "BridgeItemInfo", "CategoryPathStep",
    "CategoryPathResult", "DrillDownHit", "InnerSphereInfo", "DomainGroupInfo",
    "ProjectionWarningInfo", "NavigatorConfig", "NavigatorReport", "AntipodalReport",
    "CoverageReport", "VoronoiCell", "CurvatureTriple", "LuneReport",
    "run_navigator", "visualize", "visualize_pipeline", "corpus_features", "auto_tune",
    "run_self_tune", "load_default_store", "append_to_default_store",
    "NearestNeighborMetaModel", "DistanceWeightedMetaModel", "FeedbackEvent",
    "FeedbackAggregator", "InMemoryStore", "VectorStoreBridge",
]

POINT_CLASSES = ["SphericalPoint", "CartesianPoint", "GeoPoint"]
FUNCTIONS = [
    ("angular_distance", "(a, b)"),
    ("great_circle_distance", "(a, b, radius)"),
    ("chord_distance", "(a, b)"),
    ("spherical_to_cartesian", "(p)"),
    ("cartesian_to_spherical", "(p)"),
    ("spherical_to_geo", "(p)"),
    ("geo_to_spherical", "(p)"),
]


def test_all_lists_registered_names_in_order():
    assert zelvorin.__all__ == REGISTRATION_ORDER
    kinds = [isinstance(getattr(zelvorin, n), type) for n in REGISTRATION_ORDER]
    assert (kinds.count(True), kinds.count(False)) == (35, 15)
    assert zelvorin.__doc__ == ""


@pytest.mark.parametrize(
    "name, signature",
    [("SphericalPoint", "(r, theta, phi)"), ("CartesianPoint", "(x, y, z)"), ("GeoPoint", "(lat, lon, alt)")],
)
def test_point_class_type_objects(name, signature):
    cls = getattr(zelvorin, name)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert cls.__text_signature__ == signature
    assert cls.__doc__ == ""  # a signature and no documentation
    assert cls.__base__ is object
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    p = cls(0, 0, 0)
    with pytest.raises(AttributeError):
        p.__dict__
    with pytest.raises(TypeError):
        __import__("weakref").ref(p)
    with pytest.raises(AttributeError):
        p.extra = 1


def test_class_without_signature_or_constructor():
    cls = zelvorin.ProjectedPoint
    assert cls.__doc__ is None
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


CLASSES = [name for name in REGISTRATION_ORDER if isinstance(getattr(zelvorin, name), type)]
# The type flags a class of the module must not carry: only its own list of flags is set.
FORBIDDEN_FLAGS = {"immutable type": 1 << 8, "subclassable": 1 << 10, "mapping": 1 << 6, "sequence": 1 << 5,
                   "instance dictionary": 1 << 4}


@pytest.mark.parametrize("name", CLASSES)
def test_type_flags_are_those_of_the_class_description(name):
    cls = getattr(zelvorin, name)
    assert {flag for flag, bit in FORBIDDEN_FLAGS.items() if cls.__flags__ & bit} == set()
    # The class itself takes attributes like any class that is not immutable ...
    cls.added_by_test = 1
    assert cls.added_by_test == 1
    del cls.added_by_test
    assert not hasattr(cls, "added_by_test")


def test_objects_cannot_change_class():
    # ... but an object still cannot be given another class of the module: their layouts differ.
    for obj, other in ((zelvorin.SphericalPoint(1, 0, 0), zelvorin.CartesianPoint),
                       (zelvorin.NavigatorConfig(), zelvorin.SphericalPoint)):
        with pytest.raises(TypeError):
            obj.__class__ = other
        assert type(obj) is not other


@pytest.mark.parametrize("name, signature", FUNCTIONS)
def test_functions_are_bound_to_the_module(name, signature):
    f = getattr(zelvorin, name)
    assert f.__module__ == "zelvorin"
    assert f.__self__ is zelvorin
    assert f.__name__ == name
    assert f.__text_signature__ == signature
    assert f.__doc__ is None


@pytest.mark.parametrize(
    "cls, method, signature",
    [("SphericalPoint", "to_cartesian", "($self)"), ("SphericalPoint", "to_geo", "($self)"),
     ("CartesianPoint", "magnitude", "($self)"), ("CartesianPoint", "normalize", "($self)"),
     ("CartesianPoint", "to_spherical", "($self)"), ("GeoPoint", "to_spherical", "($self)"),
     ("GeoPoint", "to_cartesian", "($self)")],
)
def test_method_signatures_without_documentation(cls, method, signature):
    m = getattr(getattr(zelvorin, cls), method)
    assert m.__text_signature__ == signature
    assert m.__doc__ is None


def _fresh_module():
    spec = importlib.util.spec_from_file_location("zelvorin", zelvorin.__file__)
    return spec, importlib.util.module_from_spec(spec)


def test_reimport_registers_the_same_type_objects():
    spec, module = _fresh_module()
    spec.loader.exec_module(module)
    assert module is not zelvorin
    assert module.__all__ == zelvorin.__all__
    assert module.SphericalPoint is zelvorin.SphericalPoint
    assert module.angular_distance.__self__ is module


def test_preset_all_that_is_not_a_list_fails_the_import():
    spec, module = _fresh_module()
    module.__all__ = ()
    with pytest.raises(TypeError):
        spec.loader.exec_module(module)
    assert not hasattr(module, "SphericalPoint")


def test_existing_all_list_is_extended():
    spec, module = _fresh_module()
    module.__all__ = ["before"]
    spec.loader.exec_module(module)
    assert module.__all__[0] == "before"
    assert module.__all__[1:] == zelvorin.__all__


# (class, method, foreign receiver, the arguments after it): methods without arguments and
# with them, with keywords, immutable classes and classes with a borrow flag.
FOREIGN_RECEIVERS = [
    ("SphericalPoint", "to_cartesian", zelvorin.CartesianPoint(1, 2, 3), (), {}),
    ("Pipeline", "nearest", 1, ([1.0, 0.0, 0.0],), {}),
    ("Pipeline", "nearest", None, ([1.0, 0.0, 0.0],), {"k": 2}),
    ("PcaProjection", "project", 1, ([1.0, 0.0, 0.0],), {}),
    ("NearestHit", "to_json", 5, (), {}),
    ("FeedbackEvent", "to_dict", {}, (), {}),
    ("FeedbackAggregator", "record", "text", (object(),), {}),
    ("InMemoryStore", "count", zelvorin.SphericalPoint(1, 0, 0), (), {}),
]


@pytest.mark.parametrize("cls, method, receiver, args, kwargs", FOREIGN_RECEIVERS)
def test_methods_called_through_the_class_check_the_receiver(cls, method, receiver, args, kwargs):
    message = f"'{type(receiver).__name__}' object is not an instance of '{cls}'"
    member = getattr(getattr(zelvorin, cls), method)
    with pytest.raises(TypeError) as raised:
        member(receiver, *args, **kwargs)
    assert str(raised.value) == message
    # Binding the descriptor by hand checks the same way (None there means "through the class").
    if receiver is None:
        return
    with pytest.raises(TypeError) as raised:
        vars(getattr(zelvorin, cls))[method].__get__(receiver)
    assert str(raised.value) == message


def test_methods_called_through_the_class_run_for_their_own_instances():
    p = zelvorin.SphericalPoint(1, 0, 0)
    assert math.isclose(zelvorin.SphericalPoint.to_cartesian(p).z, 1.0)
    assert repr(zelvorin.CartesianPoint.to_spherical(zelvorin.CartesianPoint(0, 0, 2))) == repr(p.__class__(2, 0, 0))
    bound = p.to_cartesian
    assert type(bound).__name__ == "builtin_function_or_method" and bound.__self__ is p
    # Misuse past the receiver keeps the interpreter's own words.
    for call, message in [
        (lambda: zelvorin.SphericalPoint.to_cartesian(), "unbound method SphericalPoint.to_cartesian() needs an argument"),
        (lambda: zelvorin.SphericalPoint.to_cartesian(p, 1), "SphericalPoint.to_cartesian() takes no arguments (1 given)"),
        (lambda: zelvorin.SphericalPoint.to_cartesian(p, x=1), "SphericalPoint.to_cartesian() takes no keyword arguments"),
    ]:
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == message


def test_unbound_calls_without_arguments_repeated_at_one_call_site():
    # The interpreter's specialised call of its own method descriptors read a receiver that
    # was not there once a site had been warmed up, and the process died.
    code = ("import zelvorin as z\n"
            "for _ in range(200):\n"
            "    for m in (z.SphericalPoint.to_cartesian, z.PcaProjection.project, z.Pipeline.nearest):\n"
            "        try: m()\n"
            "        except TypeError as e: message = str(e)\n"
            "print(message)\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "unbound method Pipeline.nearest() needs an argument"


# Each function and class of the later families documents itself after its text signature,
# beginning with these words.
DOCUMENTATION_OPENINGS = [
    ("visualize", "Generate an interactive 3D sphere visualization from embeddings."),
    ("visualize_pipeline", "Generate a visualization from an already-built Pipeline."),
    ("corpus_features", "Extract a corpus feature profile."),
    ("auto_tune", "Run the auto-tuner over a default [`SearchSpace`] and return the\n"
                  "best-scoring pipeline alongside a summary report."),
    ("run_self_tune", "Run one corpus self-tune loop and return the mutated corpus and report."),
    ("load_default_store", "Load all training records from the default store at\n`~/.zelvorin/meta_records.json`."),
    ("append_to_default_store", "Append one training record to the default store."),
    ("NearestNeighborMetaModel", "Nearest-neighbor meta-model: picks the training record whose corpus\n"
                                 "feature vector is closest to the query (z-score normalized Euclidean)."),
    ("DistanceWeightedMetaModel", "Distance-weighted meta-model: picks the training record that\n"
                                  "maximizes `best_score × 1/(distance + epsilon)`, balancing similarity\n"),
    ("FeedbackEvent", "One user-supplied satisfaction signal attached to a specific query."),
    ("FeedbackAggregator", "Accumulates [`FeedbackEvent`]s and summarizes them by `corpus_id`."),
    ("InMemoryStore", "In-memory vector store for testing and small datasets."),
    ("VectorStoreBridge", "Bridge between an InMemoryStore and the zelvorin pipeline."),
]


@pytest.mark.parametrize("name, opening", DOCUMENTATION_OPENINGS)
def test_documentation_follows_the_text_signature(name, opening):
    # The interpreter splits the text signature off the docstring.
    member = getattr(zelvorin, name)
    assert member.__text_signature__.startswith("(")
    assert member.__doc__.startswith(opening)
