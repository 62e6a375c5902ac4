"""A NumPy scan for the k nearest unit directions: D @ q, then argpartition, one query at a time.
The first rows are the stored directions, the last `queries` rows the queries. Prints the time
per query."""
import numpy as np

from reference_rows import best_seconds, rows_and_args

x, args = rows_and_args()
k, queries = int(args[0]), int(args[1])
d, q = x[:-queries], x[-queries:]


def run():
    for probe in q:
        scores = d @ probe
        top = np.argpartition(-scores, k)[:k]
        top[np.argsort(-scores[top])]


print(best_seconds(run) / queries)
