"""Shared by the reference scripts: the rows file the C++ side wrote, best-of timing, and the
NumPy scan that stands for a user's brute-force search."""
import sys
import time

import numpy as np


def load(path):
    with open(path, "rb") as f:
        n, d = np.frombuffer(f.read(16), dtype="<u8")
        return np.frombuffer(f.read(), dtype="<f8").reshape(int(n), int(d)).copy()


def best_seconds(run, runs=3):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def numpy_scan(stored, queries, k):
    """The k best-scoring stored rows of each query, one query at a time: D @ q, argpartition,
    then the k sorted."""
    for probe in queries:
        scores = stored @ probe
        top = np.argpartition(-scores, k)[:k]
        top[np.argsort(-scores[top])]


def numpy_threshold(stored, norms, queries, min_cosine):
    """Every stored row whose cosine with the query reaches min_cosine, one query at a time:
    X @ q / (norms * |q|), then nonzero; the rows' norms are worked out once, beforehand."""
    for probe in queries:
        np.nonzero(stored @ probe / (norms * np.linalg.norm(probe)) >= min_cosine)


def rows_and_args():
    return load(sys.argv[1]), sys.argv[2:]
