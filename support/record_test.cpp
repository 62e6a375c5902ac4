#include "support/record.hpp"
#include <gtest/gtest.h>
