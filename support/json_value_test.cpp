#include "support/json_value.hpp"
#include <gtest/gtest.h>
