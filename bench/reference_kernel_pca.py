"""scikit-learn's KernelPCA(3, rbf, arpack) on the unit rows with our bandwidth's gamma."""
import sys

import numpy as np
from sklearn.decomposition import KernelPCA

from reference_rows import best_seconds, rows_and_args

x, args = rows_and_args()
gamma = float(args[0])


def run():
    unit = x / np.linalg.norm(x, axis=1, keepdims=True)
    KernelPCA(3, kernel="rbf", gamma=gamma, eigen_solver="arpack").fit_transform(unit)


print(best_seconds(run))
