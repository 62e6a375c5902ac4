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
