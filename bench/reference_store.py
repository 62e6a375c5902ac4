"""What a user would search 100,000 stored vectors with instead of the store, one query at a time:
NumPy on float64 (rows normalised once, then D @ q and argpartition) and an exact flat
inner-product index on float32 normalised rows. The first rows are the stored vectors, the last
`queries` rows the queries. Arguments: k, queries, threads (0 for all). Prints three lines, the
seconds per query of NumPy, of the flat index one query per call, and of the flat index given
all the queries in one call (its matrix-product path, which one query at a time cannot take)."""
import os
import sys

# OpenBLAS reads its thread count once, when NumPy loads it.
if int(sys.argv[4]) > 0:
    os.environ["OPENBLAS_NUM_THREADS"] = sys.argv[4]

import faiss  # noqa: E402
import numpy as np  # noqa: E402

from reference_rows import best_seconds, numpy_scan, rows_and_args  # noqa: E402

x, args = rows_and_args()
k, queries, threads = int(args[0]), int(args[1]), int(args[2])
x /= np.linalg.norm(x, axis=1, keepdims=True)
d, q = x[:-queries], x[-queries:]


if threads > 0:
    faiss.omp_set_num_threads(threads)
index = faiss.IndexFlatIP(d.shape[1])
index.add(d.astype(np.float32))
q32 = q.astype(np.float32)


def flat_scan():
    for i in range(len(q32)):
        index.search(q32[i : i + 1], k)


def flat_batch():
    index.search(q32, k)


print(best_seconds(lambda: numpy_scan(d, q, k)) / queries)
print(best_seconds(flat_scan) / queries)
print(best_seconds(flat_batch) / queries)
