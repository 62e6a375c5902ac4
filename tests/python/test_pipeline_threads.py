"""Pipelines used from several threads: queries borrow the object shared, so they run side by
side, and the slow parts (builds, long queries) let go of the interpreter lock, so other Python
threads run meanwhile. Progress is proved by a counter read just before and just after the slow
call in the same thread. The switch interval is set far beyond the slow calls' length, so a thread
gives up the lock only where it blocks or releases it itself: a call that held the lock
throughout would leave the counter unchanged, however long it ran."""

import math
import sys
import threading

import pytest

DIM = 24


def corpus(items, categories, seed):
    """Categories around their own centres, taking turns item by item; plain Python, so the
    tests also run where NumPy cannot be imported."""
    def value(i, j):
        return math.sin(seed * 0.37 + i * 1.618 + j * 2.414) * 0.6 + (2.0 if j % categories == i % categories else 0.0)

    labels = [f"c{i % categories}" for i in range(items)]
    rows = [[value(i, j) for j in range(DIM)] for i in range(items)]
    return labels, rows


@pytest.fixture(autouse=True)
def no_forced_switches():
    previous = sys.getswitchinterval()
    sys.setswitchinterval(10.0)
    yield
    sys.setswitchinterval(previous)


@pytest.fixture(scope="module")
def small(zelvorin):
    labels, rows = corpus(60, 3, seed=1)
    return zelvorin.Pipeline(labels, rows), rows


@pytest.fixture(scope="module")
def big_corpus():
    return corpus(3000, 12, seed=2)


class Looper:
    """Runs `step` over and over in a thread until stopped, counting the steps and keeping any
    exception, so the main thread can see whether it made progress."""

    def __init__(self, step):
        self.count = 0
        self.errors = []
        self.expected = step()
        self._step = step
        self._stop = threading.Event()
        self._running = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while not self._stop.is_set():
            try:
                if self._step() != self.expected:
                    self.errors.append("different answer")
            except Exception as e:  # noqa: BLE001 - every failure is the finding
                self.errors.append(repr(e))
            self.count += 1
            self._running.set()

    def __enter__(self):
        self._thread.start()
        self._running.wait()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def progress_during(looper, slow):
    """slow() with the looper's step counts read right around it, in this thread."""
    before = looper.count
    result = slow()
    after = looper.count
    return result, after - before


def test_queries_run_while_a_long_query_on_the_same_pipeline_runs(zelvorin, big_corpus):
    labels, rows = big_corpus
    pipeline = zelvorin.Pipeline(labels, rows)
    expected_globs = pipeline.detect_globs_json(max_k=10)
    with Looper(lambda: pipeline.nearest_json(rows[5], 3)) as looper:
        globs, steps = progress_during(looper, lambda: pipeline.detect_globs_json(max_k=10))
    assert globs == expected_globs
    assert looper.errors == []
    assert steps > 0


def test_queries_run_while_another_pipeline_is_built(zelvorin, small, big_corpus):
    pipeline, rows = small
    labels, big_rows = big_corpus
    with Looper(lambda: pipeline.nearest_json(rows[7], 4)) as looper:
        built, steps = progress_during(looper, lambda: zelvorin.Pipeline(labels, big_rows))
    assert len(built) == len(labels)
    assert looper.errors == []
    assert steps > 0


def test_builds_in_two_threads_agree_with_one_alone(zelvorin, big_corpus):
    labels, rows = big_corpus
    alone = zelvorin.Pipeline(labels, rows)
    expected = (alone.explained_variance_ratio, alone.nearest_json(rows[11], 5), alone.detect_globs_json(max_k=6))
    results = [None, None]

    def build(slot):
        p = zelvorin.Pipeline(labels, rows)
        results[slot] = (p.explained_variance_ratio, p.nearest_json(rows[11], 5), p.detect_globs_json(max_k=6))

    threads = [threading.Thread(target=build, args=(slot,)) for slot in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected, expected]
