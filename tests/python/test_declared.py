"""Member declarations: one parameter list drives matching, text signatures, defaults, borrows,
the lock release and the stub."""

import inspect
import threading

import pytest
import zelvorin


@pytest.mark.parametrize(
    "args, kwargs, received",
    [
        ((1,), {"g": "G"}, (1, 5, None, "x", 0.5, True, "G")),
        ((1, 2), {"c": 3, "d": "y", "e": 1, "f": None, "g": 0}, (1, 2, 3.0, "y", 1.0, None, 0)),
        ((), {"a": 7, "b": 8, "g": 9}, (7, 8, None, "x", 0.5, True, 9)),
    ],
)
def test_defaults_come_from_the_parameter_list(hooks, args, kwargs, received):
    assert hooks.defaults(*args, **kwargs) == received


def test_text_signature_and_matcher_share_one_parameter_list(hooks):
    assert hooks.defaults.__text_signature__ == '(a, b=5, *, c=None, d="x", e=0.5, f=True, g)'
    with pytest.raises(TypeError, match=r"^defaults\(\) missing 1 required keyword argument: 'g'$"):
        hooks.defaults(1)
    with pytest.raises(TypeError, match=r"^defaults\(\) takes from 1 to 2 positional arguments but 3 were given$"):
        hooks.defaults(1, 2, 3, g=0)
    with pytest.raises(TypeError, match=r"^argument 'c': must be real number, not str$"):
        hooks.defaults(1, c="no", g=0)


# One instance of each class whose methods take parameters: the check below calls them.
_ROWS = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [1.0, 1.0, 0.0]]
SAMPLES = {"Pipeline": lambda: zelvorin.Pipeline(["a", "b", "c"], _ROWS[:3]),
           "PcaProjection": lambda: zelvorin.PcaProjection.fit(_ROWS),
           "RandomProjection": lambda: zelvorin.RandomProjection(3),
           "KernelPcaProjection": lambda: zelvorin.KernelPcaProjection.fit(_ROWS),
           "LaplacianEigenmap": lambda: zelvorin.LaplacianEigenmap.fit(_ROWS),
           "FeedbackAggregator": lambda: zelvorin.FeedbackAggregator(),
           "InMemoryStore": lambda: zelvorin.InMemoryStore("sample", 3),
           "VectorStoreBridge": lambda: zelvorin.VectorStoreBridge(zelvorin.InMemoryStore("sample", 3)),
           "NearestNeighborMetaModel": lambda: zelvorin.NearestNeighborMetaModel(),
           "DistanceWeightedMetaModel": lambda: zelvorin.DistanceWeightedMetaModel()}


# Members whose only parameters take any object, read by the body: its error names the reader.
READ_BY_THE_BODY = {
    "NearestNeighborMetaModel.fit": "invalid training records: ",
    "DistanceWeightedMetaModel.fit": "invalid training records: ",
    "NearestNeighborMetaModel.predict": "invalid CorpusFeatures dict: ",
    "DistanceWeightedMetaModel.predict": "invalid CorpusFeatures dict: ",
    "append_to_default_store": "invalid record dict: ",
}


def module_callables():
    """Every function, constructor and method of the module that takes parameters."""
    for name in zelvorin.__all__:
        obj = getattr(zelvorin, name)
        if not isinstance(obj, type):
            if inspect.signature(obj).parameters:  # a call without arguments would run the body
                yield name, obj, list(inspect.signature(obj).parameters)
            continue
        if obj.__text_signature__ is not None and inspect.signature(obj).parameters:
            yield f"{name}()", obj, list(inspect.signature(obj).parameters)
        for member_name, member in vars(obj).items():
            if getattr(member, "__text_signature__", None) is None or member_name.startswith("__"):
                continue
            params = list(inspect.signature(member).parameters)
            if params and params[0] in ("self", "cls"):
                params = params[1:]
            if params:
                assert name in SAMPLES, f"add a sample instance of {name} to SAMPLES"
                yield f"{name}.{member_name}", getattr(SAMPLES[name](), member_name), params


@pytest.mark.parametrize("name", [n for n, _, _ in module_callables()])
def test_every_member_matches_the_names_of_its_text_signature(name):
    # Given every parameter by keyword with a value no conversion accepts, a member whose
    # matcher and text signature agree complains about the value of a parameter it lists (the
    # first one it converts: a query embedding is read after the other arguments), not about an
    # unknown or missing keyword.
    _, call, params = next(c for c in module_callables() if c[0] == name)
    with pytest.raises((TypeError, ValueError)) as info:
        call(**{p: object() for p in params})
    if name in READ_BY_THE_BODY:
        # Any object is accepted as the argument; the body's reader refuses it.
        assert info.type is ValueError and str(info.value).startswith(READ_BY_THE_BODY[name]), str(info.value)
        return
    assert info.type is TypeError, str(info.value)
    if params in (["embedding"], ["embeddings"]):
        # The embedding conversions' errors carry no argument name.
        assert str(info.value) == "'object' object is not an instance of 'Sequence'"
        return
    assert any(str(info.value).startswith(f"argument '{p}': ") for p in params), str(info.value)


def test_receiver_borrows_conflict_at_once(hooks):
    c = hooks.Counter(3)
    assert (repr(c), len(c), bool(c), bool(hooks.Counter())) == ("Counter(3)", 3, True, False)
    assert c.call_shared(lambda: c.value) == 3  # shared within shared
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        c.call_shared(lambda: c.add(1))  # exclusive within shared
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        c.call_exclusive(lambda: c.value)  # shared within exclusive
    assert c.add(4) == 7  # every borrow was given back on the way out


def test_released_body_lets_other_threads_run(hooks):
    c = hooks.Counter()
    result = []
    t = threading.Thread(target=lambda: result.append(c.wait_for_poke()))
    t.start()
    while t.is_alive() and not result:
        hooks.poke()
        t.join(0.01)
    t.join()
    assert result == [True]


def test_stub_is_python_and_covers_every_name(hooks):
    stub = hooks.module_stub()
    compile(stub, "zelvorin.pyi", "exec")
    for name in zelvorin.__all__:
        kind = "class" if isinstance(getattr(zelvorin, name), type) else "def"
        assert f"\n{kind} {name}" in stub
    for line in [
        "def angular_distance(a: SphericalPoint, b: SphericalPoint) -> builtins.float: ...",
        "    def __new__(cls, r: builtins.float, theta: builtins.float, phi: builtins.float) -> SphericalPoint: ...",
        "    def to_geo(self) -> GeoPoint: ...",
        "    def position(self) -> SphericalPoint: ...",
        "    def __eq__(self, other: CartesianPoint) -> builtins.bool: ...",
    ]:
        assert line + "\n" in stub


def test_stub_renders_defaults_as_python_does(hooks):
    assert hooks.defaults_stub() == (
        "(a: builtins.int, b: builtins.int = 5, *, c: typing.Optional[builtins.float] = None, "
        "d: builtins.str = 'x', e: builtins.float = 0.5, f: typing.Any = True, g: typing.Any) -> typing.Any"
    )


def test_static_and_class_methods(hooks):
    Counter = hooks.Counter
    assert (Counter.twice(3), Counter(9).twice(n=4)) == (6, 8)  # an instance is ignored
    made = Counter.from_text("5")
    assert (type(made), made.value) == (Counter, 5)
    assert Counter.twice.__text_signature__ == "(n)"
    assert Counter.from_text.__text_signature__ == "($cls, text)"
    assert list(inspect.signature(Counter.from_text).parameters) == ["text"]
