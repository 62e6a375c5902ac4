#include "embed/laplacian.hpp"
