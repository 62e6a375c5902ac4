"""A NumPy scan for the k nearest unit directions: D @ q, then argpartition, one query at a time.
The first rows are the stored directions, the last `queries` rows the queries. Prints the time
per query."""
from reference_rows import best_seconds, numpy_scan, rows_and_args

x, args = rows_and_args()
k, queries = int(args[0]), int(args[1])
d, q = x[:-queries], x[-queries:]

print(best_seconds(lambda: numpy_scan(d, q, k)) / queries)
