#include "support/json_reader.hpp"
#include <gtest/gtest.h>
