"""scikit-learn's NearestNeighbors as a user would take it (algorithm "auto": a k-d tree for few
dimensions, a brute-force scan for many; on unit rows the Euclidean order is the cosine order):
fit, then the k nearest of the given stored rows. Prints the build time, then the time per query."""
import numpy as np
from sklearn.neighbors import NearestNeighbors

from reference_rows import best_seconds, rows_and_args

x, args = rows_and_args()
k, queries = int(args[0]), int(args[1])
probes = x[np.arange(queries) * (len(x) // queries)]
nn = NearestNeighbors(n_neighbors=k + 1, algorithm="auto", metric="euclidean")
print(best_seconds(lambda: nn.fit(x)))
print(best_seconds(lambda: nn.kneighbors(probes)) / queries)
