#pragma once
// A few viewers to try the tools with on one machine ("seed-test-data").
#include <vector>

#include "storage.h"

namespace points {

std::vector<SeedAccount> test_accounts();

}  // namespace points
