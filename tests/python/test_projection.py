"""The projection classes: fitting, projecting one row or a batch, their errors, and a fitted
PcaProjection handed to the Pipeline constructor."""

import math

import pytest


def corpus(n=24, dim=6, seed=0):
    # Deterministic rows in three groups, spread enough for three distinct principal axes.
    rows = []
    for i in range(n):
        g = i % 3
        rows.append([math.sin(1.7 * i + 0.9 * j + seed) * 0.4 + (2.0 + g if j == g else 0.0) + 0.3 * j
                     for j in range(dim)])
    return ["abc"[i % 3] for i in range(n)], rows


LABELS, ROWS = corpus()
DIM = len(ROWS[0])


@pytest.fixture(scope="module")
def fitted(zelvorin):
    """One object of each class, fitted on the same rows (RandomProjection drawn for their length)."""
    return {
        "pca": zelvorin.PcaProjection.fit(ROWS),
        "kernel_pca": zelvorin.KernelPcaProjection.fit(ROWS),
        "laplacian": zelvorin.LaplacianEigenmap.fit(ROWS, k_neighbors=5, active_threshold=0.5),
        "random": zelvorin.RandomProjection(DIM, seed=7),
    }


def cartesian(p):
    c = p.to_cartesian()
    return (c.x, c.y, c.z)


def close(a, b, tol=1e-12):
    return all(math.isclose(x, y, rel_tol=tol, abs_tol=tol) for x, y in zip(a, b))


# ---- Main paths ----------------------------------------------------------------------------

def test_each_class_fits_projects_and_describes_itself(zelvorin, fitted):
    pca, kpca, lap, rnd = fitted["pca"], fitted["kernel_pca"], fitted["laplacian"], fitted["random"]
    for obj in fitted.values():
        assert obj.dimensionality == DIM
        point = obj.project(ROWS[0])
        rich = obj.project_rich(ROWS[0])
        assert isinstance(point, zelvorin.SphericalPoint) and isinstance(rich, zelvorin.ProjectedPoint)
        # Magnitude radial by default: the radius is the embedding's norm.
        norm = math.sqrt(sum(v * v for v in ROWS[0]))
        assert math.isclose(point.r, norm, rel_tol=1e-12)
        assert rich.position == point

    assert 0.0 <= pca.explained_variance_ratio <= 1.0
    assert repr(pca) == f"PcaProjection(dim={DIM}, explained_variance={pca.explained_variance_ratio:.4f})"
    assert kpca.num_training_points == len(ROWS) and kpca.sigma > 0
    assert repr(kpca) == (f"KernelPcaProjection(dim={DIM}, sigma={kpca.sigma:.4f}, "
                          f"explained_variance={kpca.explained_variance_ratio:.4f})")
    ev = lap.eigenvalues
    assert isinstance(ev, tuple) and len(ev) == 3 and list(ev) == sorted(ev, reverse=True)
    assert lap.connectivity_ratio == lap.explained_variance_ratio
    assert math.isclose(lap.connectivity_ratio, sum(abs(e) for e in ev) / 3, rel_tol=1e-12)
    assert repr(lap) == (f"LaplacianEigenmap(dim={DIM}, connectivity={lap.connectivity_ratio:.4f}, "
                         f"eigenvalues=[{ev[0]:.3f}, {ev[1]:.3f}, {ev[2]:.3f}])")
    assert repr(rnd) == str(rnd) == f"RandomProjection(dim={DIM})"


def test_class_surface(zelvorin):
    z = zelvorin
    for cls in (z.PcaProjection, z.KernelPcaProjection, z.LaplacianEigenmap):
        with pytest.raises(TypeError):
            cls()
        for name in ("project", "project_rich"):
            assert getattr(cls, name).__text_signature__ == "($self, embedding)"
        for name in ("project_batch", "project_rich_batch"):
            assert getattr(cls, name).__text_signature__ == "($self, embeddings)"
    assert z.PcaProjection.fit.__text_signature__ == "($cls, embeddings, *, radial=None, volumetric=False)"
    assert z.KernelPcaProjection.fit.__text_signature__ == (
        "($cls, embeddings, *, sigma=None, radial=None, volumetric=False)")
    assert z.LaplacianEigenmap.fit.__text_signature__ == (
        "($cls, embeddings, *, radial=None, k_neighbors=None, active_threshold=None)")
    assert z.RandomProjection.__text_signature__ == "(dim, *, radial=None, seed=42)"
    assert z.LaplacianEigenmap.eigenvalues.__doc__ == "The three retained non-trivial eigenvalues, in descending order."
    assert z.LaplacianEigenmap.connectivity_ratio.__doc__ == (
        "Same scalar as `explained_variance_ratio`, but under the\nspectrally-accurate name.")
    assert z.LaplacianEigenmap.explained_variance_ratio.__doc__.splitlines()[0] == (
        "Mean of `|\u03bc_k|` across the three retained eigenvalues, in `[0, 1]`.")
    names = list(z.__all__)
    order = ["ProjectedPoint", "PcaProjection", "RandomProjection", "KernelPcaProjection", "LaplacianEigenmap",
             "Pipeline"]
    assert [names.index(n) for n in order] == sorted(names.index(n) for n in order)
    obj = z.RandomProjection(3)
    with pytest.raises(AttributeError):
        obj.dimensionality = 4


def test_radial_and_volumetric_set_the_radius(zelvorin):
    z = zelvorin
    fixed = [z.PcaProjection.fit(ROWS, radial=1.0), z.KernelPcaProjection.fit(ROWS, radial=1.0),
             z.LaplacianEigenmap.fit(ROWS, radial=1.0), z.RandomProjection(DIM, radial=1.0)]
    for obj in fixed:
        assert {obj.project(r).r for r in ROWS} == {1.0}
        assert {p.position.r for p in obj.project_rich_batch(ROWS)} == {1.0}
    assert z.PcaProjection.fit(ROWS, radial="magnitude").project(ROWS[1]) == z.PcaProjection.fit(ROWS).project(ROWS[1])
    # Volumetric placement: the radius is the length of the three raw coordinates.
    for cls in (z.PcaProjection, z.KernelPcaProjection):
        vol = cls.fit(ROWS, radial=1.0, volumetric=True)
        for row in ROWS[:5]:
            rich = vol.project_rich(row)
            assert math.isclose(rich.position.r, rich.projection_magnitude, rel_tol=1e-12)
            assert rich.position.r != 1.0


def test_random_projection_is_drawn_from_its_seed(zelvorin):
    z = zelvorin
    a, b, c = z.RandomProjection(8, seed=7), z.RandomProjection(8, seed=7), z.RandomProjection(8, seed=8)
    rows = [[math.cos(i * j + 0.5) for j in range(8)] for i in range(6)]
    assert [a.project(r) for r in rows] == [b.project(r) for r in rows]
    assert [a.project(r) for r in rows] != [c.project(r) for r in rows]
    assert z.RandomProjection(8).project(rows[0]) == z.RandomProjection(8, seed=42).project(rows[0])
    rich = z.RandomProjection(5).project_rich([3, 4, 0, 0, 0])
    assert (rich.intensity, rich.certainty, rich.projection_magnitude) == (5.0, 1.0, 1.0)
    assert rich.position == z.RandomProjection(5).project([3.0, 4.0, 0.0, 0.0, 0.0])


def test_laplacian_takes_embeddings_of_any_length(fitted):
    lap = fitted["laplacian"]
    for row in ([1.0], [0.0] * 3, ROWS[0] + [2.0, 0.0, 1.0], []):
        assert isinstance(lap.project(row).r, float)
    assert len(lap.project_batch([[1.0], ROWS[0], ROWS[0] * 2])) == 3


def test_fit_options(zelvorin):
    z = zelvorin
    # Without sigma the median heuristic picks the bandwidth; a given one is kept.
    assert z.KernelPcaProjection.fit(ROWS, sigma=0.7).sigma == 0.7
    assert z.KernelPcaProjection.fit(ROWS, sigma=None).sigma == z.KernelPcaProjection.fit(ROWS).sigma
    # The neighbour count is clamped to at least one; None means the defaults.
    assert z.LaplacianEigenmap.fit(ROWS, k_neighbors=0).dimensionality == DIM
    assert (z.LaplacianEigenmap.fit(ROWS, k_neighbors=None, active_threshold=None).eigenvalues
            == z.LaplacianEigenmap.fit(ROWS, k_neighbors=15, active_threshold=0.05).eigenvalues)
    assert z.PcaProjection.fit(embeddings=ROWS, volumetric=False).dimensionality == DIM


# ---- Batches -------------------------------------------------------------------------------

@pytest.mark.parametrize("kind", ["pca", "kernel_pca", "laplacian", "random"])
def test_batch_equals_row_by_row(fitted, kind):
    obj = fitted[kind]
    queries = ROWS[:7] + [[0.0] * DIM, [v * -3 for v in ROWS[3]]]
    assert obj.project_batch(queries) == [obj.project(q) for q in queries]
    rich = obj.project_rich_batch(tuple(map(tuple, queries)))
    assert [p.position for p in rich] == [obj.project(q) for q in queries]
    assert [(p.certainty, p.intensity, p.projection_magnitude) for p in rich] == [
        (p.certainty, p.intensity, p.projection_magnitude) for p in map(obj.project_rich, queries)]
    assert obj.project_batch([]) == [] and obj.project_rich_batch([]) == []


def test_threads_share_one_object_during_batches(fitted):
    # Batches run without the interpreter lock under a shared borrow: concurrent batches on
    # one object neither conflict nor disturb each other's results.
    import threading

    obj = fitted["kernel_pca"]
    rows = ROWS * 20
    def values(points):
        return [(p.position, p.certainty, p.intensity, p.projection_magnitude) for p in points]

    expected = values(obj.project_rich_batch(rows))
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append(values(obj.project_rich_batch(rows)) == expected and obj.project(rows[1]) == expected[1][0])
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and results == [True] * 20


def test_numpy_rows_project_like_lists(fitted, np):
    arr = np.array(ROWS)
    for obj in fitted.values():
        assert obj.project_batch(arr) == obj.project_batch(ROWS)
        assert obj.project_batch(arr.astype(np.float32)) == obj.project_batch(arr.astype(np.float32).tolist())
        assert obj.project(arr[2]) == obj.project(ROWS[2])
    assert type(fitted["pca"]).fit(arr).project(ROWS[0]) == fitted["pca"].project(ROWS[0])


def test_numpy_bool_is_a_flag(zelvorin, np):
    a = zelvorin.PcaProjection.fit(ROWS, volumetric=np.True_)
    b = zelvorin.PcaProjection.fit(ROWS, volumetric=True)
    assert a.project(ROWS[0]) == b.project(ROWS[0])


# ---- Errors --------------------------------------------------------------------------------

def _errors(z):
    pca5 = z.PcaProjection.fit([[float(i == j) + 0.1 * i for j in range(5)] for i in range(6)])
    kpca = z.KernelPcaProjection.fit(ROWS)
    rnd = z.RandomProjection(4)
    return [
        # Fit errors: the library's own texts, unprefixed.
        (lambda: z.PcaProjection.fit([]), ValueError, "need at least one embedding to fit a projection"),
        (lambda: z.KernelPcaProjection.fit([]), ValueError, "need at least one embedding to fit a projection"),
        (lambda: z.PcaProjection.fit([[1.0, 2.0]] * 4), ValueError,
         "embedding dimension 2 is below the minimum 3 for this projection"),
        (lambda: z.LaplacianEigenmap.fit([[1.0, 0.0, 1.0]] * 3), ValueError, "need at least 4 embeddings, got 3"),
        (lambda: z.LaplacianEigenmap.fit([[]] * 4), ValueError,
         "embedding dimension 0 is below the minimum 1 for this projection"),
        (lambda: z.PcaProjection.fit([[1.0, 2.0, 3.0], [1.0, 2.0]]), ValueError,
         "embedding 1 has dimension 2, expected 3"),
        (lambda: z.KernelPcaProjection.fit(ROWS[:3] + [ROWS[3][:4]]), ValueError,
         f"embedding 3 has dimension 4, expected {DIM}"),
        # Bandwidths: refused unless sigma and 0.5/sigma^2 are finite and positive.
        (lambda: z.KernelPcaProjection.fit(ROWS, sigma=0.0), ValueError, "kernel bandwidth \u03c3 must be positive, got 0"),
        (lambda: z.KernelPcaProjection.fit(ROWS, sigma=-1.5), ValueError,
         "kernel bandwidth \u03c3 must be positive, got -1.5"),
        (lambda: z.KernelPcaProjection.fit(ROWS, sigma=math.nan), ValueError,
         "kernel bandwidth \u03c3 must be positive, got NaN"),
        (lambda: z.KernelPcaProjection.fit(ROWS, sigma=math.inf), ValueError,
         "kernel bandwidth \u03c3 must be positive, got inf"),
        (lambda: z.KernelPcaProjection.fit(ROWS, sigma=1e200), ValueError,
         "kernel bandwidth \u03c3 must be positive, got 1" + "0" * 200),
        (lambda: z.KernelPcaProjection.fit(ROWS, sigma=1e-170), ValueError,
         "kernel bandwidth \u03c3 must be positive, got 0." + "0" * 169 + "1"),
        # Lengths are compared before anything reaches the library.
        (lambda: pca5.project([1.0] * 4), ValueError, "expected dimension 5, got 4"),
        (lambda: pca5.project_rich([1.0] * 6), ValueError, "expected dimension 5, got 6"),
        (lambda: pca5.project_batch([[1.0] * 5, [1.0] * 5, [1.0] * 3]), ValueError, "expected dimension 5, got 3"),
        (lambda: kpca.project_rich_batch([[1.0] * 2]), ValueError, f"expected dimension {DIM}, got 2"),
        (lambda: kpca.project([]), ValueError, f"expected dimension {DIM}, got 0"),
        (lambda: rnd.project([1.0] * 5), ValueError, "expected dimension 4, got 5"),
        (lambda: rnd.project_rich_batch([[1.0] * 4, [1.0]]), ValueError, "expected dimension 4, got 1"),
        # RandomProjection's arguments.
        (lambda: z.RandomProjection(2), ValueError, "embedding dimension must be >= 3"),
        (lambda: z.RandomProjection(2 ** 64 - 1), MemoryError, ""),
        (lambda: z.RandomProjection(-1), OverflowError, "can't convert negative int to unsigned"),
        (lambda: z.RandomProjection(3, seed=-1), OverflowError, "can't convert negative int to unsigned"),
        (lambda: z.RandomProjection(3, seed=None), TypeError, "argument 'seed': "),
        (lambda: z.RandomProjection(3.0), TypeError, "argument 'dim': "),
        (lambda: z.RandomProjection(3, 1.0), TypeError, "takes 1 positional argument"),
        # Optional arguments of the wrong type name the argument.
        (lambda: z.PcaProjection.fit(ROWS, volumetric=1), TypeError,
         "argument 'volumetric': 'int' object is not an instance of 'bool'"),
        (lambda: z.KernelPcaProjection.fit(ROWS, volumetric=None), TypeError, "argument 'volumetric': "),
        (lambda: z.KernelPcaProjection.fit(ROWS, sigma="1"), TypeError, "argument 'sigma': "),
        (lambda: z.LaplacianEigenmap.fit(ROWS, k_neighbors=2.0), TypeError, "argument 'k_neighbors': "),
        (lambda: z.LaplacianEigenmap.fit(ROWS, k_neighbors=-1), OverflowError, "can't convert negative int"),
        (lambda: z.LaplacianEigenmap.fit(ROWS, active_threshold="x"), TypeError, "argument 'active_threshold': "),
        # The scalar options are read before the embeddings.
        (lambda: z.PcaProjection.fit("abc", volumetric=0), TypeError, "argument 'volumetric'"),
        # Embeddings and radial: the conversion errors, unprefixed.
        (lambda: z.PcaProjection.fit([[1.0, math.nan, 0.0]]), ValueError,
         "embedding values must be finite (no NaN or Inf), found NaN at [0][1]"),
        (lambda: pca5.project([1.0, 2.0, math.inf, 0.0, 0.0]), ValueError,
         "embedding values must be finite (no NaN or Inf), found inf at index 2"),
        (lambda: pca5.project_batch(5), TypeError, "'int' object is not an instance of 'Sequence'"),
        (lambda: z.PcaProjection.fit(ROWS, radial="Magnitude"), ValueError,
         "unknown radial strategy 'Magnitude': expected 'magnitude' or a float"),
        (lambda: z.RandomProjection(3, radial=[1.0]), ValueError, "radial must be 'magnitude' or a float value"),
        # Argument matching and the receiver.
        (lambda: z.PcaProjection.fit(ROWS, sigma=1.0), TypeError, "got an unexpected keyword argument 'sigma'"),
        (lambda: z.PcaProjection.fit(), TypeError, "missing 1 required positional argument: 'embeddings'"),
        (lambda: z.PcaProjection.fit(ROWS, "magnitude"), TypeError, "takes 1 positional argument"),
    ]


def test_errors_and_their_messages(zelvorin):
    for i, (call, exc, message) in enumerate(_errors(zelvorin)):
        with pytest.raises(exc) as info:
            call()
        assert message in str(info.value), (i, str(info.value))


def test_an_infinite_bandwidth_is_refused_rather_than_collapsing_the_points(zelvorin):
    # 0.5/inf^2 is 0: every kernel value would be 1 and every point would land in one place.
    for sigma in (math.inf, 1e155, 1e-160):
        with pytest.raises(ValueError, match="kernel bandwidth"):
            zelvorin.KernelPcaProjection.fit(ROWS, sigma=sigma)
    # The edges of the usable range still fit and give finite coordinates.
    for sigma in (1e150, 1e-150):
        obj = zelvorin.KernelPcaProjection.fit(ROWS, sigma=sigma)
        assert all(math.isfinite(v) for p in obj.project_batch(ROWS) for v in (p.r, p.theta, p.phi))


def test_zero_width_batches_are_refused_before_any_row_is_built(np, run_python):
    # Arrays of 10**12 empty rows hold no values, but building the rows would take terabytes: the
    # script runs under a cap on its address space, so such a build fails there alone. Every
    # reader without labels refuses them with the words it has for a few such rows, and the other
    # arguments keep their turn before the rows' width.
    script = """
import resource
import numpy as np
import zelvorin as z
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
rows = [[float(i == j) + 0.1 * i for j in range(5)] for i in range(8)]
fitted = [z.PcaProjection.fit(rows), z.KernelPcaProjection.fit(rows), z.RandomProjection(5)]
calls = [z.PcaProjection.fit, z.KernelPcaProjection.fit, lambda x: z.KernelPcaProjection.fit(x, sigma=1.0),
         z.LaplacianEigenmap.fit, lambda x: z.PcaProjection.fit(x, radial="no"),
         lambda x: z.KernelPcaProjection.fit(x, sigma=-1.0), lambda x: z.LaplacianEigenmap.fit(x, radial="no")]
calls += [p.project_batch for p in fitted] + [p.project_rich_batch for p in fitted]
given = [[[], [], []], np.zeros((3, 0)), [[]] * 5, np.zeros((5, 0)),
         np.broadcast_to(np.zeros((1, 0)), (10**12, 0)), np.empty((10**12, 0), dtype=np.float32)]
for call in calls:
    refusals = []
    for x in given:
        try:
            call(x)
            refusals.append("taken")
        except Exception as e:
            refusals.append(f"{type(e).__name__}: {e}")
    print(" | ".join(refusals))
"""
    done = run_python(script)
    assert done.returncode == 0, done.stderr
    dim3 = "ValueError: embedding dimension 0 is below the minimum 3 for this projection"
    dim1 = "ValueError: embedding dimension 0 is below the minimum 1 for this projection"
    few = "ValueError: need at least 4 embeddings, got 3"
    radial = "ValueError: unknown radial strategy 'no': expected 'magnitude' or a float"
    sigma = "ValueError: kernel bandwidth \u03c3 must be positive, got -1"
    length = "ValueError: expected dimension 5, got 0"
    expected = [[dim3] * 6] * 3 + [[few] * 2 + [dim1] * 4] + [[radial] * 6, [sigma] * 6, [radial] * 6]
    expected += [[length] * 6] * 6
    assert done.stdout.splitlines() == [" | ".join(line) for line in expected]


# ---- Oracles -------------------------------------------------------------------------------

def spread(n, dim, seed):
    # Rows with clearly separated variances along the first three coordinates, offset along the
    # last so unit-normalising keeps that structure; a hash of (i, j) stands in for noise.
    def h(i, j):
        return math.sin(12.9898 * (i + 1) + 78.233 * (j + 1) + seed) * 43758.5453 % 1.0 - 0.5

    scales = [4.0, 2.0, 1.0] + [0.1] * (dim - 3)
    return [[scales[j] * h(i, j) + (3.0 if j == dim - 1 else 0.0) for j in range(dim)] for i in range(n)]


# The power iterations stop on the specified rule, which leaves the axes within about 1e-5 of the
# exact eigenvectors; a wrong centring, normalisation or axis is off by far more.
ORACLE_TOL = 1e-4


def _same_up_to_axis_sign(ours, theirs, tol=ORACLE_TOL):
    import numpy as np  # reached only from tests that have it
    ours, theirs = np.asarray(ours), np.asarray(theirs)
    for k in range(3):
        sign = 1.0 if ours[:, k] @ theirs[:, k] >= 0 else -1.0
        np.testing.assert_allclose(ours[:, k], sign * theirs[:, k], rtol=0, atol=tol * np.abs(theirs).max())


@pytest.mark.parametrize("n,dim,seed", [(24, 6, 0.3), (60, 12, 3.0)])
def test_pca_against_scikit_learn(zelvorin, n, dim, seed, np, sklearn_decomposition):
    x = np.array(spread(n, dim, seed))
    unit = x / np.linalg.norm(x, axis=1, keepdims=True)
    reference = sklearn_decomposition.PCA(n_components=3, svd_solver="full").fit(unit)
    ours = zelvorin.PcaProjection.fit(x, volumetric=True)
    # Volumetric points sit at their raw coordinates along the three axes.
    coords = [cartesian(p) for p in ours.project_batch(x)]
    _same_up_to_axis_sign(coords, reference.transform(unit))
    assert math.isclose(ours.explained_variance_ratio, reference.explained_variance_ratio_.sum(), rel_tol=1e-9)


@pytest.mark.parametrize("n,dim,sigma", [(30, 5, 0.6), (45, 8, None)])
def test_kernel_pca_against_scikit_learn(zelvorin, n, dim, sigma, np, sklearn_decomposition):
    x = np.array(spread(n, dim, 1.0))
    unit = x / np.linalg.norm(x, axis=1, keepdims=True)
    ours = zelvorin.KernelPcaProjection.fit(x, sigma=sigma, volumetric=True)
    gamma = 0.5 / ours.sigma ** 2
    reference = sklearn_decomposition.KernelPCA(n_components=3, kernel="rbf", gamma=gamma, eigen_solver="dense")
    expected = reference.fit_transform(unit)
    _same_up_to_axis_sign([cartesian(p) for p in ours.project_batch(x)], expected)
    # The share of the centred kernel's trace held by the three components.
    k = np.exp(-gamma * ((unit[:, None, :] - unit[None, :, :]) ** 2).sum(-1))
    j = np.eye(n) - 1.0 / n
    trace = np.trace(j @ k @ j)
    assert math.isclose(ours.explained_variance_ratio, reference.eigenvalues_.sum() / trace, rel_tol=1e-8)


# ---- A fitted PCA in a pipeline ------------------------------------------------------------

def test_pipeline_uses_a_copy_of_the_given_pca(zelvorin):
    z = zelvorin
    pca = z.PcaProjection.fit(ROWS, volumetric=True)
    built = z.Pipeline(LABELS, ROWS, projection=pca)
    default = z.Pipeline(LABELS, ROWS)
    assert built.projection_kind == "pca" and built.config() == default.config()
    assert built.explained_variance_ratio == pca.explained_variance_ratio
    # Balanced labels weigh every row alike, so the pipeline's own fit finds the same axes.
    assert math.isclose(built.explained_variance_ratio, default.explained_variance_ratio, rel_tol=1e-12)
    for q in ROWS[:4]:
        a, b = built.nearest(q, k=6), default.nearest(q, k=6)
        assert [(h.id, h.category) for h in a] == [(h.id, h.category) for h in b]
        assert close([h.distance for h in a], [h.distance for h in b], 1e-9)

    # Another family named in the configuration is not fitted: the given PCA is used.
    cfg = dict(default.config(), projection_kind="KernelPca")
    with_cfg = z.Pipeline(LABELS, ROWS, projection=pca, config=cfg)
    assert with_cfg.projection_kind == "pca" and with_cfg.config()["projection_kind"] == "KernelPca"
    assert with_cfg.explained_variance_ratio == pca.explained_variance_ratio

    # The object stays usable and the pipelines do not depend on it.
    before = [h.distance for h in built.nearest(ROWS[0], k=5)]
    pca.project_batch(ROWS)
    del pca
    assert [h.distance for h in built.nearest(ROWS[0], k=5)] == before


@pytest.mark.parametrize("given,exc,message", [
    (lambda z: 5, TypeError, "argument 'projection': 'int' object is not an instance of 'PcaProjection'"),
    (lambda z: z.RandomProjection(4), TypeError,
     "argument 'projection': 'RandomProjection' object is not an instance of 'PcaProjection'"),
    (lambda z: z.KernelPcaProjection.fit(ROWS), TypeError, "not an instance of 'PcaProjection'"),
    # Rows of another length than the PCA's are refused before the build would project them.
    (lambda z: z.PcaProjection.fit([r[:4] for r in ROWS]), ValueError, f"expected dimension 4, got {DIM}"),
])
def test_pipeline_projection_argument_errors(zelvorin, given, exc, message):
    with pytest.raises(exc) as info:
        zelvorin.Pipeline(LABELS, ROWS, projection=given(zelvorin))
    assert message in str(info.value)


@pytest.mark.parametrize("row, length", [(5, 3), (len(ROWS) - 1, DIM + 1)])
def test_pipeline_refuses_a_later_row_of_another_length_than_the_given_pca(zelvorin, row, length):
    # Nothing is fitted when a PCA is given: a ragged row is refused as the PCA itself refuses it.
    rows = [list(r) for r in ROWS]
    rows[row] = (rows[row] * 2)[:length]
    pca = zelvorin.PcaProjection.fit(ROWS)
    with pytest.raises(ValueError) as info:
        zelvorin.Pipeline(LABELS, rows, projection=pca)
    assert str(info.value) == f"expected dimension {DIM}, got {length}"
