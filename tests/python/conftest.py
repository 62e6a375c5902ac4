import functools
import importlib
import warnings

import pytest

# Debian's pytest under Python 3.13 warns about its own use of deprecated ast nodes.
warnings.filterwarnings("ignore", category=DeprecationWarning)


@functools.cache
def _imported(name):
    """The module, or None when it does not import; tried once per session."""
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


# Optional modules, by the fixture that hands each to a test, and the one short reason of a skip
# where it does not import: under an interpreter without a NumPy of its own, Debian's (built for
# Debian's Python) fails with twenty lines of advice that the skip summary would repeat per test.
OPTIONAL = {
    "np": ("numpy", "NumPy does not import under this interpreter"),
    "sklearn_decomposition": ("sklearn.decomposition", "scikit-learn does not import under this interpreter"),
}


def imported_or_skip(fixture):
    module, reason = OPTIONAL[fixture]
    imported = _imported(module)
    if imported is None:
        # Every such skip is raised from this line, so the summary lists them on one.
        pytest.skip(reason, allow_module_level=True)
    return imported


def pytest_runtest_setup(item):
    # Skipped here rather than in the fixtures: pytest reports a fixture's skip at each test's own
    # line, one summary line apiece.
    for fixture in OPTIONAL:
        if fixture in item.fixturenames:
            imported_or_skip(fixture)


@pytest.fixture(scope="session")
def np():
    return imported_or_skip("np")


@pytest.fixture(scope="session")
def sklearn_decomposition():
    return imported_or_skip("sklearn_decomposition")


@pytest.fixture(scope="session")
def zelvorin():
    import zelvorin

    return zelvorin


@pytest.fixture(scope="session")
def hooks():
    import _zelvorin_testhooks

    return _zelvorin_testhooks


@pytest.fixture(scope="session")
def run_python():
    """Runs a script in a fresh interpreter with the extensions on its path, for faults that a
    shared test process cannot show (a crash, a first use in the process). Freed memory is
    poisoned by the interpreter's debug allocator, so a use after release crashes there."""
    import os
    import subprocess
    import sys

    def run(script, timeout=60):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), PYTHONMALLOC="debug")
        return subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                              timeout=timeout)

    return run


@pytest.fixture(scope="module")
def pipe(zelvorin):
    """A Pipeline of the three-group corpus, built once per test module."""
    from three_groups import LABELS, ROWS

    return zelvorin.Pipeline(LABELS, ROWS)
