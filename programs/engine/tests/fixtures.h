#pragma once
// The interaction profile and game files the engine's tests read.
#include <filesystem>

namespace vey::test {

inline const std::filesystem::path kFixtures = VEY_ENGINE_FIXTURES;

}  // namespace vey::test
