"""scikit-learn's PCA(3) on the unit rows (normalisation included, as in our fit)."""
import numpy as np
from sklearn.decomposition import PCA

from reference_rows import best_seconds, rows_and_args

x, _ = rows_and_args()
print(best_seconds(lambda: PCA(3).fit_transform(x / np.linalg.norm(x, axis=1, keepdims=True))))
