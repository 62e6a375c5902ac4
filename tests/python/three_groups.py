"""The small corpus the Pipeline query and export tests share: three well-separated groups of
four rows in five dimensions, labels taking turns item by item."""

import math

LABELS = ["a", "b", "c"] * 4
ROWS = [[math.sin(i * 1.3 + j * 0.7) + (3.0 if j == i % 3 else 0.0) for j in range(5)] for i in range(12)]


def angle(a, b):
    """The angle between two vectors of any length."""
    cos = sum(x * y for x, y in zip(a, b)) / math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))
    return math.acos(max(-1.0, min(1.0, cos)))
