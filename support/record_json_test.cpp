#include "support/record_json.hpp"
#include <gtest/gtest.h>
