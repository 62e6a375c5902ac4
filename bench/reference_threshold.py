"""A NumPy cosine threshold scan of the input rows: X @ q / norms, then nonzero, one query at a
time. The first rows are the stored rows, the last `queries` rows the queries; the stored rows'
norms are worked out once, before the clock starts. Prints the time per query."""
import numpy as np

from reference_rows import best_seconds, numpy_threshold, rows_and_args

x, args = rows_and_args()
min_cosine, queries = float(args[0]), int(args[1])
d, q = x[:-queries], x[-queries:]
norms = np.linalg.norm(d, axis=1)

print(best_seconds(lambda: numpy_threshold(d, norms, q, min_cosine)) / queries)
