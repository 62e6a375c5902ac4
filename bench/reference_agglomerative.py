"""scikit-learn's average-linkage AgglomerativeClustering of an n x n affinity matrix, given as
the precomputed distance 1 - affinity, down to the given number of clusters."""
from sklearn.cluster import AgglomerativeClustering

from reference_rows import best_seconds, rows_and_args

x, args = rows_and_args()
clusters = int(args[0])
distance = 1.0 - x
print(best_seconds(lambda: AgglomerativeClustering(n_clusters=clusters, metric="precomputed",
                                                   linkage="average").fit(distance)))
