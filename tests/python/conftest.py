import warnings

import pytest

# Debian's pytest under Python 3.13 warns about its own use of deprecated ast nodes.
warnings.filterwarnings("ignore", category=DeprecationWarning)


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
