"""The type stub written beside the module, read back with `ast` and held against the running
module: every name, member, parameter, default and documentation text it states must be what
the interpreter shows, and its annotations must follow the module's annotation rules."""

import ast
import inspect
import os

import pytest
import zelvorin

# Names the stub's annotations may use without importing anything.
PLAIN_NAMES = {"tuple", "dict", "None"}
# Slots every class inherits from `object`: a class lists them only when it provides its own.
OWN_SLOTS = ("__new__", "__repr__", "__eq__")
# What the interpreter itself gives every class it creates.
INTERPRETER_OWN = {"__module__"}
KINDS = inspect.Parameter


@pytest.fixture(scope="module")
def stub():
    path = os.path.join(os.path.dirname(zelvorin.__file__), "zelvorin.pyi")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return text, ast.parse(text, filename=path)


def top_level(tree):
    return {node.name: node for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}


def class_members(node):
    """name -> list of definitions (a property and its setter share a name)."""
    members = {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            members.setdefault(item.name, []).append(item)
    return members


def decorators(fn):
    return [ast.unparse(d) for d in fn.decorator_list]


def stub_parameters(fn, text, drop_receiver):
    """(name, kind, default source text or None, annotation text) per parameter."""
    a = fn.args
    assert not a.posonlyargs and a.vararg is None and a.kwarg is None, ast.unparse(fn)
    positional = a.args[1:] if drop_receiver else a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    rows = [(p.arg, KINDS.POSITIONAL_OR_KEYWORD, d, p.annotation) for p, d in zip(positional, defaults)]
    rows += [(p.arg, KINDS.KEYWORD_ONLY, d, p.annotation) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return [(name, kind, None if d is None else ast.get_source_segment(text, d), ann) for name, kind, d, ann in rows]


def runtime_default(value):
    return None if value is KINDS.empty else value


# Where the stub states more than the text signature can: the text signature writes "..." for
# this default, whose value the stub spells out.
DEFAULT_EXCEPTIONS = {("run_self_tune", "seed"): (Ellipsis, "3735928559")}


def check_parameters(where, fn, text, runtime_params, drop_receiver):
    stated = stub_parameters(fn, text, drop_receiver)
    assert [(n, k) for n, k, _, _ in stated] == [(p.name, p.kind) for p in runtime_params], where
    for (name, _, default_text, _), p in zip(stated, runtime_params):
        value = runtime_default(p.default)
        exception = DEFAULT_EXCEPTIONS.get((where, name))
        if exception is not None:
            assert (value, default_text) == exception, where
        elif p.default is KINDS.empty:
            assert default_text is None, f"{where}: {name}"
        else:
            # The stub writes a default as Python's repr writes it (strings in single quotes).
            assert default_text == repr(value), f"{where}: {name}"


def runtime_signature(obj):
    return list(inspect.signature(obj).parameters.values())


def stub_doc(fn):
    return ast.get_docstring(fn) or ""


def runtime_doc(obj):
    return inspect.cleandoc(obj.__doc__) if obj.__doc__ else ""


def runtime_members(cls):
    """The members a class adds to what `object` gives every class, as `dir` shows them."""
    names = set(dir(cls)) - set(dir(object)) - INTERPRETER_OWN
    names |= {name for name in OWN_SLOTS if name in vars(cls)}
    return names


def test_stub_parses_and_names_every_entry_in_order(stub):
    _, tree = stub
    names = [node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))]
    assert names == list(zelvorin.__all__)
    for name in zelvorin.__all__:
        expected = ast.ClassDef if isinstance(getattr(zelvorin, name), type) else ast.FunctionDef
        assert isinstance(top_level(tree)[name], expected), name


def test_stub_sits_beside_the_module_and_matches_the_tables(stub, hooks):
    # The stub on disk is the one the binding tables give now, not a stale copy.
    text, _ = stub
    assert text == hooks.module_stub()


@pytest.mark.parametrize("name", [n for n in zelvorin.__all__ if not isinstance(getattr(zelvorin, n), type)])
def test_function_agrees_with_the_module(stub, name):
    text, tree = stub
    fn = top_level(tree)[name]
    obj = getattr(zelvorin, name)
    assert not fn.decorator_list
    check_parameters(name, fn, text, runtime_signature(obj), drop_receiver=False)
    assert stub_doc(fn) == runtime_doc(obj)


@pytest.mark.parametrize("name", [n for n in zelvorin.__all__ if isinstance(getattr(zelvorin, n), type)])
def test_class_agrees_with_the_module(stub, name):
    text, tree = stub
    node = top_level(tree)[name]
    cls = getattr(zelvorin, name)
    assert not node.bases and not node.keywords and not node.decorator_list
    members = class_members(node)
    assert set(members) == runtime_members(cls)
    # The class documentation without its text signature.
    assert (ast.get_docstring(node) or "") == runtime_doc(cls)

    for member, defs in members.items():
        where = f"{name}.{member}"
        runtime = inspect.getattr_static(cls, member)
        first = defs[0]
        if member == "__new__":
            assert (decorators(first), len(defs)) == ([], 1), where
            check_parameters(where, first, text, runtime_signature(cls), drop_receiver=True)
            assert ast.unparse(first.returns) == name, where
        elif member in ("__repr__", "__len__", "__bool__"):
            assert [a.arg for a in first.args.args] == ["self"], where
        elif member == "__eq__":
            # Equality is rich comparison at run time; the stub states it as __eq__ with the
            # interpreter's other comparisons left to it.
            assert ast.unparse(first.args) == f"self, other: {name}", where
            assert ast.unparse(first.returns) == "builtins.bool", where
            assert vars(cls)["__hash__"] is None and "__ne__" in vars(cls), where
        elif isinstance(runtime, type(zelvorin.SphericalPoint.r)):  # a property
            assert decorators(first) == ["property"], where
            assert stub_doc(first) == runtime_doc(runtime), where
            for setter in defs[1:]:
                assert decorators(setter) == [f"{member}.setter"], where
        else:
            assert len(defs) == 1, where
            if isinstance(runtime, staticmethod):
                assert decorators(first) == ["staticmethod"], where
                runtime = runtime.__func__
                check_parameters(where, first, text, runtime_signature(runtime), drop_receiver=False)
            else:
                kind = "classmethod" if type(runtime).__name__ == "classmethod_descriptor" else None
                assert decorators(first) == ([kind] if kind else []), where
                assert first.args.args[0].arg == ("cls" if kind else "self"), where
                # Through the class: a class method is bound, an instance method still names $self.
                params = runtime_signature(getattr(cls, member))
                check_parameters(where, first, text, params if kind else params[1:], drop_receiver=True)
            assert stub_doc(first) == runtime_doc(runtime), where


def annotations(tree):
    """(where, annotation node) for every parameter but the receiver, and every result."""
    for node in ast.walk(tree):
        if isinstance(node, ast.FunctionDef):
            a = node.args
            for i, p in enumerate(a.posonlyargs + a.args + a.kwonlyargs):
                if i == 0 and p.arg in ("self", "cls"):
                    continue
                yield f"{node.name}({p.arg})", p.annotation
            yield f"{node.name} ->", node.returns


def test_every_annotation_resolves_through_the_stub_imports(stub):
    _, tree = stub
    imported = {alias.name for node in tree.body if isinstance(node, ast.Import) for alias in node.names}
    used = set()
    for where, ann in annotations(tree):
        assert ann is not None, f"{where}: no annotation"
        module_names = set()
        for part in ast.walk(ann):
            if isinstance(part, ast.Attribute):
                assert isinstance(part.value, ast.Name), f"{where}: {ast.unparse(ann)}"
                used.add(part.value.id)
                module_names.add(id(part.value))
        for part in ast.walk(ann):
            if isinstance(part, ast.Name) and id(part) not in module_names:
                assert part.id in PLAIN_NAMES or part.id in zelvorin.__all__, f"{where}: {ast.unparse(ann)}"
            elif isinstance(part, ast.Constant):
                assert part.value is None, f"{where}: {ast.unparse(ann)}"
    # Exactly the modules the annotations need.
    assert imported == used
    assert used <= {"builtins", "typing"}


# Results the module's naming fixes for every class: (member name, result annotation, where
# "{cls}" is the owning class).
RESULT_RULES = [
    ("__repr__", "builtins.str"),
    ("to_json", "builtins.str"),
    ("to_csv", "builtins.str"),
    ("__len__", "builtins.int"),
    ("__bool__", "builtins.bool"),
    ("__new__", "{cls}"),
    ("from_json", "{cls}"),
    ("load", "{cls}"),
    ("load_default", "{cls}"),
    ("fit", "{cls}"),
    ("project", "SphericalPoint"),
    ("project_rich", "ProjectedPoint"),
]


# Members whose result the annotation table states against the naming rules.
RESULT_EXCEPTIONS = {("NearestNeighborMetaModel", "fit"): "None", ("DistanceWeightedMetaModel", "fit"): "None"}


def test_results_follow_the_naming_rules(stub):
    _, tree = stub
    checked = 0
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        for member, defs in class_members(node).items():
            rule = dict(RESULT_RULES).get(member)
            if member.endswith("_json") and member != "from_json":
                rule = "builtins.str"
            rule = RESULT_EXCEPTIONS.get((node.name, member), rule)
            if rule is not None:
                assert ast.unparse(defs[0].returns) == rule.format(cls=node.name), f"{node.name}.{member}"
                checked += 1
    assert checked > 0


def test_a_parameter_defaulting_to_none_is_optional(stub):
    text, tree = stub
    for node in ast.walk(tree):
        if not isinstance(node, ast.FunctionDef):
            continue
        for name, _, default_text, ann in stub_parameters(node, text, drop_receiver=False):
            if default_text == "None":
                assert ast.unparse(ann).startswith("typing.Optional["), f"{node.name}({name})"


def member_def(tree, path):
    owner, _, member = path.partition(".")
    node = top_level(tree).get(owner)
    if node is None:
        return None
    if not member:
        return node
    defs = class_members(node).get(member)
    return defs[0] if defs else None


def annotated(text, fn):
    """The stub's text of a definition's parameters and result, as it stands in the stub."""
    line = text.splitlines()[fn.lineno - 1].strip()
    return line[len(f"def {fn.name}"):line.rindex(":")]


# Annotations the C++ types cannot tell: members as the stub must write them. Members that the
# module does not provide yet are skipped; extend the table as they arrive.
ANNOTATED = [
    ("Pipeline.__new__",
     "(cls, categories: typing.Sequence[builtins.str], embeddings: typing.Any, *, "
     "projection: typing.Optional[PcaProjection] = None, config: typing.Optional[typing.Any] = None) -> Pipeline"),
    ("Pipeline.nearest", "(self, query: typing.Any, k: builtins.int = 5) -> builtins.list[NearestHit]"),
    ("Pipeline.nearest_json", "(self, query: typing.Any, k: builtins.int = 5) -> builtins.str"),
    ("Pipeline.similar_above",
     "(self, query: typing.Any, min_cosine: builtins.float = 0.8) -> builtins.list[NearestHit]"),
    ("Pipeline.concept_path",
     "(self, source_id: builtins.str, target_id: builtins.str, *, graph_k: builtins.int = 10, "
     "query: typing.Optional[typing.Any] = None) -> typing.Optional[PathResult]"),
    ("Pipeline.detect_globs",
     "(self, *, k: typing.Optional[builtins.int] = None, max_k: builtins.int = 10, "
     "query: typing.Optional[typing.Any] = None) -> builtins.list[GlobInfo]"),
    ("Pipeline.local_manifold",
     "(self, query: typing.Any, *, neighborhood_k: builtins.int = 10) -> ManifoldInfo"),
    ("Pipeline.config", "(self) -> typing.Any"),
    ("Pipeline.exported_points",
     "(self) -> builtins.list[builtins.dict[builtins.str, typing.Any]]"),
    ("Pipeline.category_stats",
     "(self) -> tuple[builtins.list[CategorySummaryInfo], builtins.list[InnerSphereInfo]]"),
    ("PcaProjection.fit",
     "(cls, embeddings: typing.Any, *, radial: typing.Optional[typing.Any] = None, "
     "volumetric: builtins.bool = False) -> PcaProjection"),
    ("RandomProjection.__new__",
     "(cls, dim: builtins.int, *, radial: typing.Optional[typing.Any] = None, seed: builtins.int = 42) "
     "-> RandomProjection"),
    ("RandomProjection.project_batch", "(self, embeddings: typing.Any) -> builtins.list[SphericalPoint]"),
    ("RandomProjection.project_rich_batch", "(self, embeddings: typing.Any) -> builtins.list[ProjectedPoint]"),
    ("run_navigator",
     "(pipeline: Pipeline, *, config: typing.Optional[NavigatorConfig] = None) -> NavigatorReport"),
    ("InMemoryStore.__new__", "(cls, collection: builtins.str, dimension: builtins.int) -> InMemoryStore"),
    ("InMemoryStore.upsert", "(self, records: typing.Sequence[dict]) -> None"),
    ("InMemoryStore.count", "(self) -> builtins.int"),
    ("VectorStoreBridge.__new__",
     "(cls, store: InMemoryStore, *, batch_size: typing.Optional[builtins.int] = None, "
     "max_records: typing.Optional[builtins.int] = None) -> VectorStoreBridge"),
    ("VectorStoreBridge.build_pipeline", "(self, *, category_key: builtins.str = 'category') -> None"),
    ("VectorStoreBridge.build_pipeline_with_config",
     "(self, config: typing.Any, *, category_key: builtins.str = 'category') -> None"),
    ("VectorStoreBridge.query_nearest",
     "(self, embedding: typing.Sequence[builtins.float], *, k: builtins.int = 5) -> builtins.list[NearestHit]"),
    ("VectorStoreBridge.query_similar",
     "(self, embedding: typing.Sequence[builtins.float], *, min_cosine: builtins.float = 0.8) "
     "-> builtins.list[NearestHit]"),
    ("VectorStoreBridge.query_concept_path",
     "(self, source_id: builtins.str, target_id: builtins.str, *, graph_k: builtins.int = 10, "
     "embedding: typing.Sequence[builtins.float]) -> typing.Optional[PathResult]"),
    ("VectorStoreBridge.query_detect_globs",
     "(self, embedding: typing.Sequence[builtins.float], *, k: typing.Optional[builtins.int] = None, "
     "max_k: builtins.int = 10) -> builtins.list[GlobInfo]"),
    ("VectorStoreBridge.query_local_manifold",
     "(self, embedding: typing.Sequence[builtins.float], *, neighborhood_k: builtins.int = 10) -> ManifoldInfo"),
    ("VectorStoreBridge.category_concept_path",
     "(self, source_category: builtins.str, target_category: builtins.str) -> typing.Optional[CategoryPathResult]"),
    ("VectorStoreBridge.category_neighbors",
     "(self, category: builtins.str, *, k: builtins.int = 5) -> builtins.list[CategorySummaryInfo]"),
    ("VectorStoreBridge.drill_down",
     "(self, category: builtins.str, embedding: typing.Sequence[builtins.float], *, k: builtins.int = 10) "
     "-> builtins.list[DrillDownHit]"),
    ("VectorStoreBridge.category_stats",
     "(self) -> tuple[builtins.list[CategorySummaryInfo], builtins.list[InnerSphereInfo]]"),
    ("VectorStoreBridge.hierarchical_nearest",
     "(self, embedding: typing.Sequence[builtins.float], *, k: builtins.int = 5) -> builtins.list[NearestHit]"),
    ("VectorStoreBridge.domain_groups", "(self) -> builtins.list[DomainGroupInfo]"),
    ("VectorStoreBridge.projection_warnings", "(self) -> builtins.list[ProjectionWarningInfo]"),
    ("VectorStoreBridge.hybrid_search",
     "(self, embedding: typing.Sequence[builtins.float], *, final_k: builtins.int = 5, "
     "recall_k: builtins.int = 20) -> builtins.list[dict]"),
    ("VectorStoreBridge.sync_projections", "(self) -> builtins.int"),
    ("VectorStoreBridge.config", "(self) -> typing.Optional[typing.Any]"),
    ("run_self_tune",
     "(concepts: typing.Any, base_config: typing.Optional[typing.Any] = None, "
     "cfg: typing.Optional[typing.Any] = None, weights: typing.Optional[typing.Any] = None, "
     "seed: builtins.int = 3735928559) -> tuple[typing.Any, dict]"),
    ("NearestNeighborMetaModel.__new__", "(cls) -> NearestNeighborMetaModel"),
    ("NearestNeighborMetaModel.fit", "(self, records: typing.Any) -> None"),
    ("NearestNeighborMetaModel.predict", "(self, features: typing.Any) -> typing.Any"),
    ("DistanceWeightedMetaModel.__new__", "(cls, *, epsilon: builtins.float = 0.1) -> DistanceWeightedMetaModel"),
    ("DistanceWeightedMetaModel.fit", "(self, records: typing.Any) -> None"),
    ("DistanceWeightedMetaModel.predict", "(self, features: typing.Any) -> typing.Any"),
    ("FeedbackEvent.to_dict", "(self) -> typing.Any"),
    ("FeedbackAggregator.load", "(path: builtins.str) -> FeedbackAggregator"),
    ("FeedbackAggregator.save", "(self, path: builtins.str) -> None"),
    ("FeedbackAggregator.summarize", "(self, corpus_id: builtins.str) -> typing.Optional[typing.Any]"),
    ("FeedbackAggregator.summarize_all", "(self) -> dict"),
    ("visualize",
     "(categories: typing.Sequence[builtins.str], embeddings: typing.Sequence[typing.Sequence[builtins.float]], "
     "output: builtins.str = 'sphere_viz.html', labels: typing.Optional[typing.Sequence[builtins.str]] = None, "
     "title: typing.Optional[builtins.str] = None, open_browser: builtins.bool = True) -> builtins.str"),
    ("load_default_store", "() -> typing.Any"),
    ("append_to_default_store", "(record: typing.Any) -> builtins.str"),
    ("corpus_features", "(categories: typing.Sequence[builtins.str], embeddings: typing.Any) -> typing.Any"),
    ("auto_tune",
     "(categories: typing.Sequence[builtins.str], embeddings: typing.Any, *, "
     "metric: builtins.str = 'default_composite', strategy: builtins.str = 'random', budget: builtins.int = 24, "
     "seed: builtins.int = 0, warmup: builtins.int = 4, gamma: builtins.float = 0.25, "
     "base_config: typing.Optional[typing.Any] = None, search_space: typing.Optional[typing.Any] = None) "
     "-> tuple[Pipeline, typing.Any]"),
]

# Properties whose annotation is not a plain builtin.
PROPERTY_ANNOTATIONS = [
    ("NavigatorReport.antipodal", "builtins.list[AntipodalReport]"),
    ("NavigatorReport.coverage", "CoverageReport"),
    ("CurvatureTriple.categories", "builtins.list[builtins.str]"),
    ("AntipodalReport.dominant_antipodal_category", "typing.Optional[builtins.str]"),
    ("BridgeItemInfo.relation", "typing.Optional[builtins.str]"),
    ("CategoryPathStep.bridges_to_next", "builtins.list[BridgeItemInfo]"),
    ("ManifoldInfo.normal", "builtins.list[builtins.float]"),
    ("PathStep.bridge_strength", "typing.Optional[builtins.float]"),
    ("GlobInfo.top_categories", "builtins.list[tuple[builtins.str, builtins.int]]"),
    ("DomainGroupInfo.member_categories", "builtins.list[builtins.int]"),
    ("DrillDownHit.used_inner_sphere", "builtins.bool"),
    ("Pipeline.categories", "builtins.list[builtins.str]"),
    ("ProjectedPoint.position", "SphericalPoint"),
    ("LaplacianEigenmap.eigenvalues", "tuple[builtins.float, builtins.float, builtins.float]"),
    ("VectorStoreBridge.projection_kind", "typing.Optional[builtins.str]"),
    ("NearestNeighborMetaModel.name", "builtins.str"),
    ("DistanceWeightedMetaModel.name", "builtins.str"),
]


@pytest.mark.parametrize("path, expected", ANNOTATED)
def test_member_annotations(stub, path, expected):
    text, tree = stub
    fn = member_def(tree, path)
    if fn is None:
        pytest.skip(f"{path} is not in the module yet")
    assert annotated(text, fn) == expected


@pytest.mark.parametrize("path, expected", PROPERTY_ANNOTATIONS)
def test_property_annotations(stub, path, expected):
    _, tree = stub
    fn = member_def(tree, path)
    assert ast.unparse(fn.returns) == expected


def test_writable_properties_have_setters_taking_their_type(stub):
    _, tree = stub
    defs = class_members(top_level(tree)["NavigatorConfig"])
    for name, expected in [("antipodal_radius", "builtins.float"), ("coverage_samples", "builtins.int"),
                           ("gap_sharpness", "builtins.float")]:
        getter, setter = defs[name]
        assert (ast.unparse(getter.returns), ast.unparse(setter.args)) == (expected, f"self, value: {expected}")
    # Read-only elsewhere.
    assert len(class_members(top_level(tree)["SphericalPoint"])["r"]) == 1


# Defaults as the stub writes them (the module-wide check above holds them to the text
# signatures; this pins the values). Extend the table as members arrive.
DEFAULTS = [
    ("NavigatorConfig.__new__",
     "antipodal_radius=0.5, coverage_samples=200000, geodesic_epsilon=0.3, density_bins=20, "
     "voronoi_samples=200000, exclusivity_samples=50000, curvature_top_n=20, gap_sharpness=5.0"),
    ("Pipeline.__new__", "projection=None, config=None"),
    ("Pipeline.nearest", "k=5"),
    ("Pipeline.nearest_json", "k=5"),
    ("Pipeline.similar_above", "min_cosine=0.8"),
    ("Pipeline.similar_above_json", "min_cosine=0.8"),
    ("Pipeline.concept_path", "graph_k=10, query=None"),
    ("Pipeline.concept_path_json", "graph_k=10, query=None"),
    ("Pipeline.detect_globs", "k=None, max_k=10, query=None"),
    ("Pipeline.detect_globs_json", "k=None, max_k=10, query=None"),
    ("Pipeline.local_manifold", "neighborhood_k=10"),
    ("Pipeline.local_manifold_json", "neighborhood_k=10"),
    ("RandomProjection.__new__", "radial=None, seed=42"),
    ("PcaProjection.fit", "radial=None, volumetric=False"),
    ("KernelPcaProjection.fit", "sigma=None, radial=None, volumetric=False"),
    ("LaplacianEigenmap.fit", "radial=None, k_neighbors=None, active_threshold=None"),
    ("run_navigator", "config=None"),
    ("VectorStoreBridge.__new__", "batch_size=None, max_records=None"),
    ("VectorStoreBridge.build_pipeline", "category_key='category'"),
    ("VectorStoreBridge.build_pipeline_with_config", "category_key='category'"),
    ("VectorStoreBridge.query_nearest", "k=5"),
    ("VectorStoreBridge.category_neighbors", "k=5"),
    ("VectorStoreBridge.hierarchical_nearest", "k=5"),
    ("VectorStoreBridge.query_similar", "min_cosine=0.8"),
    ("VectorStoreBridge.query_concept_path", "graph_k=10"),
    ("VectorStoreBridge.query_detect_globs", "k=None, max_k=10"),
    ("VectorStoreBridge.query_local_manifold", "neighborhood_k=10"),
    ("VectorStoreBridge.drill_down", "k=10"),
    ("VectorStoreBridge.hybrid_search", "final_k=5, recall_k=20"),
    ("run_self_tune", "base_config=None, cfg=None, weights=None, seed=3735928559"),
    ("DistanceWeightedMetaModel.__new__", "epsilon=0.1"),
    ("auto_tune", "metric='default_composite', strategy='random', budget=24, seed=0, warmup=4, gamma=0.25, "
     "base_config=None, search_space=None"),
]


@pytest.mark.parametrize("path, expected", DEFAULTS)
def test_defaults(stub, path, expected):
    text, tree = stub
    fn = member_def(tree, path)
    stated = stub_parameters(fn, text, drop_receiver=path.count(".") == 1)
    assert ", ".join(f"{n}={d}" for n, _, d, _ in stated if d is not None) == expected


# Documentation the stub carries for members whose docstring holds more than a signature;
# each must be the member's own text (checked for every member above), and present.
DOCUMENTED = [
    "Pipeline.config",
    "Pipeline.projection_kind",
    "Pipeline.hierarchical_nearest",
    "Pipeline.domain_groups",
    "Pipeline.projection_warnings",
    "BridgeItemInfo.classification",
    "BridgeItemInfo.relation",
    "CategoryPathResult.path_confidence",
    "CategoryPathStep.hop_confidence",
    "DomainGroupInfo.member_categories",
    "CategorySummaryInfo.bridge_quality",
    "ProjectionWarningInfo.severity",
    "LaplacianEigenmap.explained_variance_ratio",
    "LaplacianEigenmap.connectivity_ratio",
    "LaplacianEigenmap.eigenvalues",
    "InMemoryStore.upsert",
    "InMemoryStore.count",
    "VectorStoreBridge.build_pipeline",
    "VectorStoreBridge.build_pipeline_with_config",
    "VectorStoreBridge.query_local_manifold",
    "VectorStoreBridge.category_concept_path",
    "VectorStoreBridge.category_neighbors",
    "VectorStoreBridge.drill_down",
    "VectorStoreBridge.category_stats",
    "VectorStoreBridge.domain_groups",
    "VectorStoreBridge.projection_warnings",
    "VectorStoreBridge.config",
    "VectorStoreBridge.projection_kind",
    "NearestNeighborMetaModel.fit",
    "NearestNeighborMetaModel.predict",
    "visualize",
    "visualize_pipeline",
]


@pytest.mark.parametrize("path", DOCUMENTED)
def test_documented_members_carry_their_text(stub, path):
    _, tree = stub
    owner, _, member = path.partition(".")
    doc = stub_doc(member_def(tree, path))
    documented = getattr(zelvorin, owner)
    if member:
        documented = inspect.getattr_static(documented, member)
    assert doc and doc == runtime_doc(documented)


# Classes whose docstring documents the class: their constructors carry a text of their own
# that only the stub shows. Every other constructor is undocumented in the stub.
CONSTRUCTOR_DOCS = {
    "InMemoryStore": "Create an in-memory vector store.\n\nArgs:\n    collection: Name for this collection.\n"
                     "    dimension: Dimensionality of stored vectors.",
    "VectorStoreBridge": "Create a bridge from an InMemoryStore.\n\nArgs:\n    store: The InMemoryStore to pull "
                         "vectors from.\n    batch_size: Records per batch for sync operations. Default 100.\n"
                         "    max_records: Upper bound on records to load. Default 500,000.",
}


def test_constructor_documentation_stands_in_the_stub_only(stub):
    _, tree = stub
    for name in zelvorin.__all__:
        new = member_def(tree, f"{name}.__new__")
        if new is None:
            continue
        assert stub_doc(new) == CONSTRUCTOR_DOCS.get(name, ""), name
    for name, text in CONSTRUCTOR_DOCS.items():
        cls = getattr(zelvorin, name)
        # The class keeps its own documentation; the constructor text appears nowhere at run time.
        assert runtime_doc(cls) == stub_doc(top_level(tree)[name]) != text
        assert text not in (cls.__doc__ or "") and text not in (cls.__new__.__doc__ or "")
