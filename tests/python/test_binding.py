"""The binding layer's machinery, driven through the test-only companion extension."""

import os
import sys
import threading

import pytest


def contract_failure_type(hooks):
    try:
        hooks.contract_failure("probe")
    except BaseException as e:  # noqa: B902 - the point is what it derives from
        return type(e)


PROBE_CASES = [
    # (args, kwargs, message)
    ((1, 2, 3), {"c": 0}, "probe() takes from 1 to 2 positional arguments but 3 were given"),
    ((), {"c": 0}, "probe() missing 1 required positional argument: 'a'"),
    ((1,), {}, "probe() missing 1 required keyword argument: 'c'"),
    ((1,), {"c": 0, "e": 1}, "probe() got an unexpected keyword argument 'e'"),
    ((1,), {"a": 1, "c": 0}, "probe() got multiple values for argument 'a'"),
    ((1, 2), {"b": 1, "c": 0}, "probe() got multiple values for argument 'b'"),
]


@pytest.mark.parametrize("args, kwargs, message", PROBE_CASES)
def test_argument_matching_messages(hooks, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        hooks.probe(*args, **kwargs)
    assert str(info.value) == message


def test_argument_matching_fills_slots(hooks):
    assert hooks.probe(1, c=3) == (1, None, 3, None)
    assert hooks.probe(b=2, a=1, d=4, c=3) == (1, 2, 3, 4)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda z: z.SphericalPoint(1, 2, 3, 4), "SphericalPoint.__new__() takes 3 positional arguments but 4 were given"),
        (lambda z: z.spherical_to_geo(1, 2), "spherical_to_geo() takes 1 positional arguments but 2 were given"),
        (lambda z: z.SphericalPoint(), "SphericalPoint.__new__() missing 3 required positional arguments: 'r', 'theta', and 'phi'"),
        (lambda z: z.angular_distance(), "angular_distance() missing 2 required positional arguments: 'a' and 'b'"),
        (lambda z: z.GeoPoint(1, 2, alt=3, height=4), "GeoPoint.__new__() got an unexpected keyword argument 'height'"),
    ],
)
def test_argument_matching_messages_of_the_module(zelvorin, call, message):
    with pytest.raises(TypeError) as info:
        call(zelvorin)
    assert str(info.value) == message


def test_one_positional_value_too_many_says_was(hooks):
    with pytest.raises(TypeError) as info:
        hooks.to_u64(1, 2)
    assert str(info.value) == "to_u64() takes 1 positional arguments but 2 were given"
    with pytest.raises(TypeError) as info:
        hooks.Cell(5)
    assert str(info.value) == "Cell.__new__() takes 0 positional arguments but 1 was given"


class Index:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "value, expected",
    [(0, 0), (5, 5), (True, 1), (Index(), 7), (2**64 - 1, 2**64 - 1)],
)
def test_unsigned_conversion_accepts_integers(hooks, value, expected):
    assert hooks.to_u64(value) == expected


@pytest.mark.parametrize(
    "value, error, message",
    [
        (-1, OverflowError, "can't convert negative int to unsigned"),
        (2**64, OverflowError, "int too big to convert"),
        (1.5, TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
        ("3", TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    ],
)
def test_unsigned_conversion_errors(hooks, value, error, message):
    with pytest.raises(error) as info:
        hooks.to_u64(value)
    assert type(info.value) is error
    assert str(info.value) == message


def test_float_and_text_conversions(hooks):
    assert hooks.to_f64(3) == 3.0
    assert hooks.to_f64(Index()) == 7.0
    assert hooks.to_str("\u03c0 ok") == "\u03c0 ok"

    class S(str):
        pass

    assert hooks.to_str(S("sub")) == "sub"
    with pytest.raises(TypeError) as info:
        hooks.to_str(b"bytes")
    assert str(info.value) == "argument 'value': 'bytes' object is not an instance of 'str'"
    with pytest.raises(TypeError) as info:
        hooks.to_str(None)
    assert str(info.value) == "argument 'value': 'NoneType' object is not an instance of 'str'"
    with pytest.raises(UnicodeEncodeError):
        hooks.to_str("\ud800")


ROWS4 = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [1.0, 1.0, 0.0]]


@pytest.mark.parametrize("call, message", [
    # Text, flag and class parameters name the type of the None given ...
    (lambda z: z.InMemoryStore(None, 3), "argument 'collection': 'NoneType' object is not an instance of 'str'"),
    (lambda z: z.Pipeline(["a"] * 4, ROWS4).category_neighbors(None),
     "argument 'category': 'NoneType' object is not an instance of 'str'"),
    (lambda z: z.PcaProjection.fit(ROWS4, volumetric=None),
     "argument 'volumetric': 'NoneType' object is not an instance of 'bool'"),
    (lambda z: z.run_navigator(None), "argument 'pipeline': 'NoneType' object is not an instance of 'Pipeline'"),
    # ... and only the geometry functions' point parameters name None itself.
    (lambda z: z.spherical_to_geo(None), "argument 'p': 'None' is not an instance of 'SphericalPoint'"),
    (lambda z: z.cartesian_to_spherical(None), "argument 'p': 'None' is not an instance of 'CartesianPoint'"),
    (lambda z: z.geo_to_spherical(None), "argument 'p': 'None' is not an instance of 'GeoPoint'"),
])
def test_none_given_where_an_instance_is_expected(zelvorin, call, message):
    with pytest.raises(TypeError) as info:
        call(zelvorin)
    assert str(info.value) == message


def test_prefixed_type_error_keeps_the_conversions_cause(hooks):
    class Bad:
        def __float__(self):
            try:
                raise KeyError("inner")
            except KeyError as e:
                raise TypeError("no float") from e

    with pytest.raises(TypeError) as info:
        hooks.to_f64(Bad())
    assert str(info.value) == "argument 'value': no float"
    assert isinstance(info.value.__cause__, KeyError)


def test_contract_failure_is_a_base_exception_only(hooks):
    with pytest.raises(BaseException) as info:
        try:
            hooks.contract_failure("the contract broke")
        except Exception:  # must not catch it
            pytest.fail("a contract failure was caught as an Exception")
    assert str(info.value) == "the contract broke"
    assert not isinstance(info.value, Exception)
    assert type(info.value).__name__ == "ContractFailure"


def test_contract_failure_with_empty_message_gets_a_fixed_text(hooks):
    with pytest.raises(BaseException) as info:
        hooks.contract_failure("")
    assert str(info.value) == "internal contract failure"


def test_contract_failure_while_the_lock_is_released(hooks):
    cls = contract_failure_type(hooks)
    with pytest.raises(cls, match="failed while the lock was released"):
        hooks.contract_failure_without_gil()


def test_allocation_failure_is_memory_error(hooks):
    with pytest.raises(MemoryError):
        hooks.allocation_failure()


def test_failure_during_release_goes_to_the_unraisable_hook(hooks, monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: seen.append(info))
    obj = hooks.make_fragile()
    del obj
    assert len(seen) == 1
    assert str(seen[0].exc_value) == "release failed"
    assert type(seen[0].exc_value) is contract_failure_type(hooks)


def test_release_keeps_a_pending_exception(hooks, monkeypatch):
    monkeypatch.setattr(sys, "unraisablehook", lambda info: None)

    def raise_while_releasing():
        obj = hooks.make_fragile()  # noqa: F841 - released while ValueError propagates
        raise ValueError("outer")

    with pytest.raises(ValueError, match="outer"):
        raise_while_releasing()


def test_borrow_flag_conflicts(hooks):
    cell = hooks.Cell()
    assert cell.shared(lambda: cell.shared(lambda: "nested")) == "nested"
    with pytest.raises(RuntimeError) as info:
        cell.exclusive(lambda: cell.shared(lambda: None))
    assert str(info.value) == "Already mutably borrowed"
    with pytest.raises(RuntimeError) as info:
        cell.shared(lambda: cell.exclusive(lambda: None))
    assert str(info.value) == "Already borrowed"
    with pytest.raises(RuntimeError, match="Already borrowed"):
        cell.exclusive(lambda: cell.exclusive(lambda: None))
    # Every borrow was given back, errors included.
    assert cell.exclusive(lambda: "free") == "free"


def test_borrow_is_released_when_the_body_raises(hooks):
    cell = hooks.Cell()

    def boom():
        raise KeyError("x")

    with pytest.raises(KeyError):
        cell.exclusive(boom)
    assert cell.shared(lambda: 1) == 1


def test_long_work_releases_the_interpreter_lock(hooks):
    helper = threading.Thread(target=lambda: (__import__("time").sleep(0.05), hooks.set_signal()))
    helper.start()
    try:
        assert hooks.wait_for_signal_without_gil() is True
    finally:
        helper.join()


def test_integer_returning_entries_and_setters(hooks):
    cell = hooks.Cell()
    assert len(cell) == 0 and not cell
    cell.value = 3
    assert (cell.value, len(cell), bool(cell)) == (3, 3, True)
    with pytest.raises(OverflowError):
        cell.value = -1
    with pytest.raises(TypeError, match="argument 'value'"):
        cell.value = "x"
    with pytest.raises(AttributeError):
        del cell.value
    # A setter cannot take its exclusive borrow while a shared one is out.
    with pytest.raises(RuntimeError, match="Already borrowed"):
        cell.shared(lambda: setattr(cell, "value", 5))
    assert cell.value == 3

    cell.value = 13
    failure = contract_failure_type(hooks)
    for entry in (len, bool):
        with pytest.raises(failure, match="unlucky value"):
            entry(cell)


# ---- messages that carry text from Python objects --------------------------------------------


class RaisesOnIndex:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


class UnprintableTypeError(TypeError):
    def __str__(self):
        raise RuntimeError("no text for you")


@pytest.mark.parametrize(
    "error, message",
    [
        (TypeError("lone \ud800 surrogate"), "argument 'value': lone \ud800 surrogate"),
        (TypeError("before\0after"), "argument 'value': before\0after"),
        (UnprintableTypeError(), "argument 'value': <exception str() failed>"),
    ],
)
def test_argument_prefix_keeps_the_whole_complaint(hooks, error, message):
    with pytest.raises(TypeError) as info:
        hooks.to_u64(RaisesOnIndex(error))
    assert type(info.value) is TypeError
    assert str(info.value) == message


@pytest.mark.parametrize("name", ["\ud800", "e\0x", "caf\u00e9", "\U0001f600"])
def test_keyword_names_reach_the_message_whole(hooks, name):
    with pytest.raises(TypeError) as info:
        hooks.probe(1, c=0, **{name: 1})
    assert str(info.value) == f"probe() got an unexpected keyword argument '{name}'"
    with pytest.raises(TypeError) as info:
        hooks.Cell(**{name: 1})
    assert str(info.value) == f"Cell.__new__() got an unexpected keyword argument '{name}'"


def test_a_keyword_with_a_nul_does_not_match_its_prefix(hooks):
    with pytest.raises(TypeError, match="unexpected keyword argument 'c\0'"):
        hooks.probe(1, **{"c\0": 0})


# A path is handed to the operating system as a C string, which ends at the first NUL: the rest
# would silently name another file. Every path parameter of the module refuses such a path
# before any file is touched, as Python's own open() does.
PATH_CALLS = {
    "FeedbackAggregator.save": lambda z, path: z.FeedbackAggregator().save(path),
    "FeedbackAggregator.load": lambda z, path: z.FeedbackAggregator.load(path),
    "visualize": lambda z, path: z.visualize(["a", "b", "c"], [[1, 0, 0], [0, 1, 0], [0, 0, 1]], output=path,
                                             open_browser=False),
    "visualize_pipeline": lambda z, path: z.visualize_pipeline(
        z.Pipeline(["a", "b", "c"], [[1, 0, 0], [0, 1, 0], [0, 0, 1]]), path, open_browser=False),
}


@pytest.mark.parametrize("member", PATH_CALLS)
def test_every_path_argument_refuses_a_nul(zelvorin, tmp_path, monkeypatch, member):
    monkeypatch.chdir(tmp_path)
    victim = tmp_path / "victim.json"
    victim.write_text('[{"corpus_id":"kept","query_id":"q","score":1,"timestamp":"1"}]')
    for path in ("victim.json\0.bak", "victim.json\0", "fresh\0.html"):
        with pytest.raises(ValueError, match="^path must not contain a NUL character$"):
            PATH_CALLS[member](zelvorin, path)
    assert victim.read_text() == '[{"corpus_id":"kept","query_id":"q","score":1,"timestamp":"1"}]'
    assert sorted(os.listdir(tmp_path)) == ["victim.json"]


# ---- allocation -------------------------------------------------------------------------------


@pytest.mark.parametrize("count", [2**59, 2**61, 2**64 - 1])
def test_a_size_that_cannot_be_allocated_is_memory_error(hooks, count):
    # The first fails in the allocator, the others exceed what a vector can hold at all.
    with pytest.raises(MemoryError):
        hooks.allocate_doubles(count)


def test_a_value_whose_construction_fails_is_never_destroyed(hooks):
    def type_references():  # counted outside the assertions, which hold temporaries of their own
        return sys.getrefcount(hooks.Explosive)

    references = type_references()
    before = hooks.explosive_balance()
    for _ in range(3):
        with pytest.raises(MemoryError):
            hooks.make_explosive()
    # Every value constructed was destroyed once, and nothing else was destroyed.
    assert hooks.explosive_balance() == before
    # The type lent its reference to each raw instance and got it back.
    after = type_references()
    assert after == references


# ---- lazy statics -------------------------------------------------------------------------------


def test_the_contract_failure_type_is_made_once_under_contention(run_python):
    # The type is made on the first contract failure of the process. A finaliser run by a
    # collection during that creation lets a second thread fail too while the first is still
    # inside it (this interleaving is reachable on interpreters that collect at allocation):
    # both must end up raising the same type, and neither may wait on the other.
    script = """
import gc, threading
import _zelvorin_testhooks as hooks

caught = {}

def fail(name):
    try:
        hooks.contract_failure(name)
    except BaseException as e:
        caught[name] = type(e)

other = threading.Thread(target=fail, args=("second",))

class Trigger:
    def __del__(self):
        if not other.is_alive() and "second" not in caught:
            other.start()
            other.join()

def garbage():
    t = Trigger()
    t.cycle = t

gc.collect()
garbage()
gc.set_threshold(1)
fail("first")
gc.set_threshold(700)
print(caught["first"] is caught["second"], caught["first"].__name__)
"""
    result = run_python(script, timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "ContractFailure"]
