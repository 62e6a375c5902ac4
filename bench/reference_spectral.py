"""scikit-learn's SpectralEmbedding(3) over a k-nearest-neighbour graph of the rows."""
from sklearn.manifold import SpectralEmbedding

from reference_rows import best_seconds, rows_and_args

x, args = rows_and_args()
k = int(args[0])
print(best_seconds(lambda: SpectralEmbedding(3, affinity="nearest_neighbors", n_neighbors=k,
                                             random_state=0).fit_transform(x)))
