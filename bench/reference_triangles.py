"""Every triangle excess of a set of unit directions in NumPy, by L'Huilier's theorem: the
sides as atan2(|u x v|, u . v) for all pairs, then the excess of each triangle i < j < k, one
first index at a time."""
import numpy as np

from reference_rows import best_seconds, rows_and_args

x, _ = rows_and_args()


def excesses(u):
    n = len(u)
    sides = np.arctan2(np.linalg.norm(np.cross(u[:, None, :], u[None, :, :]), axis=-1), u @ u.T)
    for i in range(n - 2):
        j, k = np.triu_indices(n - i - 1, 1)
        j += i + 1
        k += i + 1
        a, b, c = sides[i, j], sides[j, k], sides[k, i]
        s = (a + b + c) / 2
        p = np.tan(s / 2) * np.tan((s - a) / 2) * np.tan((s - b) / 2) * np.tan((s - c) / 2)
        4 * np.arctan(np.sqrt(np.maximum(p, 0)))


print(best_seconds(lambda: excesses(x), runs=1))
