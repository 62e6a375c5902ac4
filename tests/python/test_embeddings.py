"""Reading embeddings, batches and the radial argument from Python objects."""

import math

import pytest

STR_REFUSED = "a 'str' cannot be read where a list is expected"
NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."


class Numberish:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


class Indexish:
    def __index__(self):
        return 7


class LyingLength:
    """A sequence whose reported length is far from what it yields."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        return self.items[i]


# ---- one embedding --------------------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    ([], []),
    ([1.5, -2.0], [1.5, -2.0]),
    ((1, True, 2.5), [1.0, 1.0, 2.5]),
    ([Numberish(0.25), Indexish()], [0.25, 7.0]),
    (range(3), [0.0, 1.0, 2.0]),
    (b"\x01\x02", [1.0, 2.0]),
    (LyingLength([1.0, 2.0], 10**12), [1.0, 2.0]),
    (LyingLength([1.0, 2.0, 3.0], 0), [1.0, 2.0, 3.0]),
])
def test_embedding_from_sequences(hooks, value, expected):
    got = hooks.extract_embedding(value)
    assert got == expected and all(type(x) is float for x in got)


@pytest.mark.parametrize("value, error, message", [
    ("abc", TypeError, STR_REFUSED),
    (5, TypeError, "'int' object is not an instance of 'Sequence'"),
    ({1.0: 2.0}, TypeError, "'dict' object is not an instance of 'Sequence'"),
    ([1.0, "x"], TypeError, "must be real number, not str"),
    ([1.0, None], TypeError, "NoneType"),
    ([0.0, math.nan], ValueError, "embedding values must be finite (no NaN or Inf), found NaN at index 1"),
    ([math.inf], ValueError, "found inf at index 0"),
    ([1.0, 2.0, -math.inf], ValueError, "found -inf at index 2"),
])
def test_embedding_refusals(hooks, value, error, message):
    with pytest.raises(error) as caught:
        hooks.extract_embedding(value)
    assert message in str(caught.value)
    assert not str(caught.value).startswith("argument ")


def test_embedding_element_error_passes_unchanged(hooks):
    class Bad:
        def __float__(self):
            raise ZeroDivisionError("from float")

    with pytest.raises(ZeroDivisionError, match="from float"):
        hooks.extract_embedding([Bad()])


def test_huge_reported_length_does_not_size_an_allocation(hooks):
    # A sequence claiming the largest length there is must still be read by iteration.
    import sys

    assert hooks.extract_embedding(LyingLength([4.0], sys.maxsize)) == [4.0]
    assert hooks.extract_embedding_batch(LyingLength([[4.0]], sys.maxsize)) == [[4.0]]


# ---- batches from sequences -----------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    ([], []),
    ([[]], [[]]),
    ([[1.0, 2.0], [3.0]], [[1.0, 2.0], [3.0]]),
    ([(1, 2, True)], [[1.0, 2.0, 1.0]]),
    (((0.5,), [0.25]), [[0.5], [0.25]]),
])
def test_batch_from_sequences(hooks, value, expected):
    assert hooks.extract_embedding_batch(value) == expected


@pytest.mark.parametrize("value, error, message", [
    ("abc", TypeError, STR_REFUSED),
    (["abc"], TypeError, STR_REFUSED),
    ([[1.0], "ab"], TypeError, STR_REFUSED),
    ([[1.0, "x"]], TypeError, "must be real number, not str"),
    (5, TypeError, "'int' object is not an instance of 'Sequence'"),
    ([[1.0], 5], TypeError, "'int' object is not an instance of 'Sequence'"),
    ([[1.0, 2.0], [3.0, math.nan]], ValueError,
     "embedding values must be finite (no NaN or Inf), found NaN at [1][1]"),
    ([[math.inf]], ValueError, "found inf at [0][0]"),
    ([[0.0], [], [1.0, -math.inf]], ValueError, "found -inf at [2][1]"),
    # Every row is read before any value is tested: the type error in the last row wins.
    ([[math.nan], [1.0, "x"]], TypeError, "must be real number, not str"),
])
def test_batch_refusals(hooks, value, error, message):
    with pytest.raises(error) as caught:
        hooks.extract_embedding_batch(value)
    assert message in str(caught.value)


# ---- NumPy arrays ---------------------------------------------------------------------------

def test_batch_array_orders_and_types_agree(hooks, np):
    x = np.arange(12, dtype=np.float64).reshape(3, 4) / 8.0
    expected = x.tolist()
    for variant in (x, np.asfortranarray(x), x.astype(np.float32), np.asfortranarray(x.astype(np.float32)),
                    x.astype(">f8"), x.astype(np.int64), x[:, ::2].copy()):
        want = variant.astype(np.float64).tolist()
        assert hooks.extract_embedding_batch(variant) == want
    assert hooks.extract_embedding_batch(x) == expected


def test_float32_is_widened_exactly(hooks, np):
    v = np.array([0.1, 1.0 / 3.0], dtype=np.float32)
    assert hooks.extract_embedding(v) == [float(v[0]), float(v[1])]
    assert hooks.extract_embedding_batch(v.reshape(1, 2)) == [[float(v[0]), float(v[1])]]


@pytest.mark.parametrize("shape, expected", [((0, 5), []), ((3, 0), [[], [], []]), ((0, 0), [])])
def test_empty_arrays(hooks, np, shape, expected):
    for dtype in (np.float64, np.float32):
        assert hooks.extract_embedding_batch(np.zeros(shape, dtype=dtype)) == expected
    assert hooks.extract_embedding(np.zeros(0)) == []


def test_zero_width_rows_are_counted_against_the_labels_before_any_is_built(np, run_python):
    # Arrays of a billion empty rows hold no values, but building the rows would take gigabytes:
    # the script runs under a cap on its address space, so such a build fails there alone.
    script = """
import resource
import numpy as np
import zelvorin as z
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
for rows in (np.zeros((10**9, 0)), np.broadcast_to(np.zeros((1, 0), dtype=np.float32), (10**9, 0))):
    for call in (z.Pipeline, z.auto_tune, z.corpus_features):
        try:
            call(["a"] * 3, rows)
        except Exception as e:
            print(type(e).__name__, e)
"""
    done = run_python(script)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["ValueError categories length (3) != embeddings length (1000000000)"] * 6


# Inputs that say (by their shape, or their len()) they are vastly longer than they are due: a
# stride-0 view of 10**12 values, 10**12 rows. Each reader compares that length with what it is
# due before it reads on, and refuses with its usual words. (name, call in the script, outcome)
BIG = "1000000000000"
NOT_BUILT = "RuntimeError: pipeline not built \u2014 call build_pipeline() first"
BRIDGE_QUERIES = [
    ("query_nearest", "b.query_nearest(E)"),
    ("query_similar", "b.query_similar(E)"),
    ("query_concept_path", "b.query_concept_path('r0', 'r1', embedding=E)"),
    ("query_detect_globs", "b.query_detect_globs(E)"),
    ("query_local_manifold", "b.query_local_manifold(E)"),
    ("drill_down", "b.drill_down('a', E)"),
    ("hierarchical_nearest", "b.hierarchical_nearest(E)"),
    ("hybrid_search", "b.hybrid_search(E)"),
]
PIPELINE_QUERIES = ["p.nearest(E)", "p.nearest_json(E)", "p.similar_above(E)", "p.similar_above_json(E)",
                    "p.concept_path('s-0000', 's-0001', query=E)", "p.detect_globs(query=E)", "p.local_manifold(E)",
                    "p.drill_down('a', E)", "p.hierarchical_nearest(E)"]
PROJECTED = ["pca", "kpca", "rnd"]
OVERSIZED = [
    ("visualize", "z.visualize(['a'] * 5, EMPTY_ROWS, open_browser=False)",
     f"ValueError: categories length (5) != embeddings length ({BIG})"),
    ("visualize rows", "z.visualize(['a'] * 5, ROWS_OF_ZEROS, open_browser=False)",
     f"ValueError: categories length (5) != embeddings length ({BIG})"),
    ("upsert", "z.InMemoryStore('d', 3).upsert(EMPTY_ROWS)",
     "TypeError: argument 'records': 'ndarray' object is not an instance of 'dict'"),
    ("upsert vector", "upsert_after_one([{'id': 'big', 'vector': ZEROS}, {'vector': []}])",
     f"RuntimeError: dimension mismatch: expected 3, got {BIG} (1 stored)"),
    *[(f"bridge {name}", call.replace("b.", "bridge.").replace("E", "ZEROS"),
       f"ValueError: query dimension mismatch: expected 5, got {BIG}") for name, call in BRIDGE_QUERIES],
    *[(f"unbuilt {name}", call.replace("b.", "unbuilt.").replace("E", "ZEROS"),
       "RuntimeError: pipeline not built" if name == "hierarchical_nearest" else NOT_BUILT)
      for name, call in BRIDGE_QUERIES],
    *[(f"{call} {given}", call.replace("E", given), f"ValueError: query dimension mismatch: expected 5, got {BIG}")
      for call in PIPELINE_QUERIES for given in ("INT_ZEROS", "range(N)")],
    *[(name, f"z.{name}(['a'] * 3, EMPTY_INT_ROWS)", f"ValueError: categories length (3) != embeddings length ({BIG})")
      for name in ("Pipeline", "auto_tune", "corpus_features")],
    ("Pipeline with a projection", "z.Pipeline(['a'] * 3, [INT_ZEROS] * 3, projection=pca)",
     f"ValueError: expected dimension 5, got {BIG}"),
    *[(f"{p}.{m}", f"{p}.{m}(INT_ZEROS)", f"ValueError: expected dimension 5, got {BIG}")
      for p in PROJECTED for m in ("project", "project_rich")],
    *[(f"{p}.{m}", f"{p}.{m}([rows[0], INT_ZEROS])", f"ValueError: expected dimension 5, got {BIG}")
      for p in PROJECTED for m in ("project_batch", "project_rich_batch")],
    *[(f"{p}.project_batch of empty rows", f"{p}.project_batch(EMPTY_INT_ROWS)",
       "ValueError: expected dimension 5, got 0") for p in PROJECTED],
    ("PcaProjection.fit", "z.PcaProjection.fit(EMPTY_INT_ROWS)",
     "ValueError: embedding dimension 0 is below the minimum 3 for this projection"),
]


def test_inputs_vastly_longer_than_due_are_refused_before_they_are_read(np, run_python):
    # Reading any of these would take terabytes: the script runs under a cap on its address space,
    # so a reader that reads first fails there alone (with an empty MemoryError, or by the timeout).
    script = f"""
import resource
import numpy as np
import zelvorin as z
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
N = 10**12
strided = np.lib.stride_tricks.as_strided
ZEROS = strided(np.zeros(1), shape=(N,), strides=(0,))
INT_ZEROS = strided(np.zeros(1, dtype=np.int64), shape=(N,), strides=(0,))
ROWS_OF_ZEROS = strided(np.zeros(1), shape=(N, 5), strides=(0, 0))
EMPTY_ROWS = np.empty((N, 0))
EMPTY_INT_ROWS = np.empty((N, 0), dtype=np.int64)
rows = [[float(i == j) + 0.1 * i for j in range(5)] for i in range(8)]
cats = ["abc"[i % 3] for i in range(8)]
store = z.InMemoryStore("d", 5)
store.upsert([{{"id": f"r{{i}}", "vector": r, "metadata": {{"category": c}}}} for i, (r, c) in enumerate(zip(rows, cats))])
unbuilt = z.VectorStoreBridge(store)
bridge = z.VectorStoreBridge(store)
bridge.build_pipeline()
p = z.Pipeline(cats, rows)
pca, kpca, rnd = z.PcaProjection.fit(rows), z.KernelPcaProjection.fit(rows), z.RandomProjection(5)

def upsert_after_one(records):
    fresh = z.InMemoryStore("d", 3)
    try:
        fresh.upsert([{{"id": "ok", "vector": [1.0, 2.0, 3.0]}}] + records)
    except Exception as e:
        raise type(e)(f"{{e}} ({{len(fresh)}} stored)")

for name, call, _ in {[(name, call, None) for name, call, _ in OVERSIZED]!r}:
    try:
        eval(call)
        print(name, "|", "taken")
    except Exception as e:
        print(name, "|", f"{{type(e).__name__}}: {{e}}")
"""
    done = run_python(script)
    assert done.returncode == 0, done.stderr
    got = dict(line.split(" | ", 1) for line in done.stdout.splitlines())
    assert got == {name: outcome for name, _, outcome in OVERSIZED}


class Due:
    """A pipeline, a built bridge and a store, each due embeddings of 5 values; visualize, due one
    row per category."""

    def __init__(self, z, tmp_path):
        rows = [[float(i == j) + 0.1 * i for j in range(5)] for i in range(8)]
        cats = ["abc"[i % 3] for i in range(8)]
        self.z, self.rows, self.tmp_path = z, rows, tmp_path
        self.pipeline = z.Pipeline(cats, rows)
        store = z.InMemoryStore("d", 5)
        store.upsert([{"id": f"r{i}", "vector": r, "metadata": {"category": c}}
                      for i, (r, c) in enumerate(zip(rows, cats))])
        self.bridge = z.VectorStoreBridge(store)
        self.bridge.build_pipeline()
        self.store = z.InMemoryStore("d", 5)

    def upsert(self, *records):
        """Upserts a good record then `records`; the error carries the number then stored."""
        try:
            self.store.upsert([{"id": "ok", "vector": [1.0] * 5}, *records])
        except Exception as e:
            raise type(e)(f"{e} ({len(self.store)} stored)")

    def visualize(self, rows, **kwargs):
        return self.z.visualize(["a", "b", "c"], rows, output=str(self.tmp_path / "v.html"), open_browser=False,
                                **kwargs)


LONG_BY = 10**5  # vastly longer than 5 values, or 3 rows, are due
# An input at most twice as long as due (and a little) is read in full, so its conversion errors
# come first as they always did; a vastly longer one is refused by its length before the rest is
# read. A length that is more than the input holds never refuses it. (name, call, exception and
# the start of its message; or None and the call's result)
FINITE = "embedding values must be finite (no NaN or Inf), "
DUE_ORDER = [
    ("query a little long", lambda d: d.pipeline.nearest([1.0] * 9 + ["x"]), TypeError,
     "must be real number, not str"),
    ("query a little long with NaN", lambda d: d.pipeline.nearest([math.nan] * 16), ValueError,
     FINITE + "found NaN at index 0"),
    ("query vastly long with NaN", lambda d: d.pipeline.nearest([math.nan] + [1.0] * LONG_BY), ValueError,
     f"query dimension mismatch: expected 5, got {LONG_BY + 1}"),
    ("query saying it is vastly long", lambda d: d.pipeline.nearest(LyingLength(d.rows[0], 10**12), k=1)[0].id,
     None, "s-0000"),
    ("bridge query a little long", lambda d: d.bridge.query_nearest([0.5] * 9 + ["x"]), TypeError,
     "argument 'embedding': must be real number, not str"),
    ("bridge query vastly long", lambda d: d.bridge.query_nearest([0.5] * LONG_BY + ["x"]), ValueError,
     f"query dimension mismatch: expected 5, got {LONG_BY + 1}"),
    # The arguments after a long embedding are converted in their turn, before its length is compared.
    ("bridge query vastly long, then a bad k", lambda d: d.bridge.query_nearest([0.5] * LONG_BY, k=-1),
     OverflowError, "can't convert negative int to unsigned"),
    ("bridge query saying it is vastly long",
     lambda d: d.bridge.query_nearest(LyingLength(d.rows[0], 10**12), k=1)[0].id, None, "r0"),
    ("record a little long", lambda d: d.upsert({"id": "long", "vector": [1.0] * 9}, {"vector": []}), ValueError,
     "record missing 'id' (0 stored)"),
    # The store stores the records before a vector of the wrong length, and looks at none after it.
    ("record vastly long", lambda d: d.upsert({"id": "long", "vector": [1.0] * LONG_BY}, {"vector": []}),
     RuntimeError, f"dimension mismatch: expected 5, got {LONG_BY} (1 stored)"),
    ("record saying it is vastly long",
     lambda d: d.upsert({"id": "lying", "vector": LyingLength([1.0] * 5, 10**12)}), None, None),
    ("rows far too many, a bad one first", lambda d: d.visualize([[1.0, "x"]] * LONG_BY), TypeError,
     "argument 'embeddings': must be real number, not str"),
    ("rows far too many, a bad one last", lambda d: d.visualize([[1.0, 2.0]] * LONG_BY + [[1.0, "x"]]), ValueError,
     f"categories length (3) != embeddings length ({LONG_BY + 1})"),
    ("rows far too many, then a bad title", lambda d: d.visualize([[1.0, 2.0, 3.0]] * LONG_BY, title=5), TypeError,
     "argument 'title': "),
    ("labelled rows saying they are vastly many",
     lambda d: len(d.z.Pipeline(["a", "b", "c"], LyingLength(d.rows[:3], 10**12))), None, 3),
]


@pytest.mark.parametrize("call, error, message", [c[1:] for c in DUE_ORDER], ids=[c[0] for c in DUE_ORDER])
def test_an_input_vastly_longer_than_due_is_refused_by_its_length_first(zelvorin, tmp_path, call, error, message):
    due = Due(zelvorin, tmp_path)
    if error is None:
        assert call(due) == message
        return
    with pytest.raises(error) as caught:
        call(due)
    assert str(caught.value).startswith(message)


def test_strided_and_misaligned_arrays_are_refused(hooks, np):
    x = np.arange(12, dtype=np.float64).reshape(3, 4)
    for bad in (x[:, ::2], x.astype(np.float32)[:, ::2], x[::2, ::2]):
        with pytest.raises(TypeError, match="^" + NOT_CONTIGUOUS.replace(".", r"\.") + "$"):
            hooks.extract_embedding_batch(bad)
    with pytest.raises(TypeError, match="not contiguous"):
        hooks.extract_embedding(np.arange(6.0)[::2])
    raw = np.zeros(8 * 4 + 1, dtype=np.uint8)
    misaligned = raw[1:].view(np.float64)
    with pytest.raises(TypeError, match="not contiguous or is misaligned"):
        hooks.extract_embedding(misaligned)
    with pytest.raises(TypeError, match="not contiguous or is misaligned"):
        hooks.extract_embedding_batch(misaligned.reshape(2, 2))
    # A single row or column slice is contiguous however its strides read.
    assert hooks.extract_embedding_batch(x[1:2, :]) == [x[1].tolist()]


def test_array_nonfinite_reports_row_major_index(hooks, np):
    x = np.zeros((3, 4))
    x[2, 1] = np.nan
    for variant in (x, np.asfortranarray(x), x.astype(np.float32)):
        with pytest.raises(ValueError, match=r"found NaN at index 9$"):
            hooks.extract_embedding_batch(variant)
    with pytest.raises(ValueError, match=r"found NaN at \[2\]\[1\]$"):
        hooks.extract_embedding_batch(x.tolist())
    x[2, 1] = -np.inf
    with pytest.raises(ValueError, match=r"found -inf at index 9$"):
        hooks.extract_embedding_batch(x)
    with pytest.raises(ValueError, match=r"found inf at index 1$"):
        hooks.extract_embedding(np.array([0.0, np.inf], dtype=np.float32))


def test_other_array_forms_go_through_the_sequence_path(hooks, np):
    assert hooks.extract_embedding(np.array([1, 2], dtype=np.int64)) == [1.0, 2.0]
    assert hooks.extract_embedding(np.array([1.5], dtype=">f8")) == [1.5]
    assert hooks.extract_embedding_batch([np.array([1, 2]), np.array([0.5], dtype=np.float32)]) == [[1.0, 2.0], [0.5]]
    assert hooks.extract_embedding([np.float32(0.5), np.int16(3)]) == [0.5, 3.0]
    # A two-dimensional array as one embedding: each row is not a number.
    with pytest.raises(TypeError):
        hooks.extract_embedding(np.zeros((2, 2)))
    # A one-dimensional array as a batch: each value is not a sequence.
    with pytest.raises(TypeError, match="not an instance of 'Sequence'"):
        hooks.extract_embedding_batch(np.zeros(3))


@pytest.mark.parametrize("dtype", ["datetime64[D]", "timedelta64[s]"])
def test_arrays_without_a_buffer_form_are_read_item_by_item(hooks, np, dtype):
    # NumPy exports no buffer for these element types; their items then fail the element
    # conversion like any other non-number, with the interpreter's TypeError.
    one = np.array([1, 2, 3]).astype(dtype)
    with pytest.raises(TypeError, match="real number"):
        hooks.extract_embedding(one)
    with pytest.raises(TypeError, match="real number"):
        hooks.extract_embedding_batch(one.reshape(1, 3))
    with pytest.raises(TypeError, match="real number"):
        hooks.extract_embedding_batch([[0.5, 1.0], one])


def test_array_subclass_uses_the_buffer(hooks, np):
    class Sub(np.ndarray):
        def __getitem__(self, i):
            raise AssertionError("read item by item")

    x = np.arange(6.0).reshape(2, 3).view(Sub)
    assert hooks.extract_embedding_batch(x) == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]


def test_array_is_given_back(hooks, np):
    x = np.zeros((2, 2))
    x[0, 0] = np.nan
    with pytest.raises(ValueError):
        hooks.extract_embedding_batch(x)
    x.resize((3, 3), refcheck=False)  # fails with BufferError while a buffer is still held


def test_stand_in_numpy_module_is_never_imported(run_python):
    result = run_python(
        "import sys, _zelvorin_testhooks as h\n"
        "assert h.extract_embedding_batch([[1.0]]) == [[1.0]]\n"
        "assert 'numpy' not in sys.modules\n"
        "sys.modules['numpy'] = object()\n"  # no ndarray attribute: read as a plain sequence
        "assert h.extract_embedding([2.0]) == [2.0]\n")
    assert result.returncode == 0, result.stderr


# ---- radial and query dimension -------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    ("magnitude", ("magnitude", 0.0)),
    (2, ("fixed", 2.0)),
    (True, ("fixed", 1.0)),
    (-1.0, ("fixed", -1.0)),
    (0.0, ("fixed", 0.0)),
    (math.inf, ("fixed", math.inf)),
    (Numberish(1.5), ("fixed", 1.5)),
])
def test_parse_radial(hooks, value, expected):
    assert hooks.parse_radial(value) == expected


def test_parse_radial_nan_is_fixed(hooks):
    kind, value = hooks.parse_radial(math.nan)
    assert kind == "fixed" and math.isnan(value)


@pytest.mark.parametrize("value, message", [
    ("Magnitude", "unknown radial strategy 'Magnitude': expected 'magnitude' or a float"),
    (" magnitude", "unknown radial strategy ' magnitude': expected 'magnitude' or a float"),
    ("", "unknown radial strategy '': expected 'magnitude' or a float"),
    ("1.5", "unknown radial strategy '1.5': expected 'magnitude' or a float"),
    ([1.0], "radial must be 'magnitude' or a float value"),
    (None, "radial must be 'magnitude' or a float value"),
    ("\udc80", "radial must be 'magnitude' or a float value"),
])
def test_parse_radial_refusals(hooks, value, message):
    with pytest.raises(ValueError) as caught:
        hooks.parse_radial(value)
    assert str(caught.value) == message


def test_query_dimension(hooks):
    hooks.check_query_dimension(3, 3)
    with pytest.raises(ValueError, match=r"^query dimension mismatch: expected 3, got 2$"):
        hooks.check_query_dimension(3, 2)
