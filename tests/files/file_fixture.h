#pragma once
// A headless shell with a recording desktop, a scripted engine road and a
// scratch folder of its own, plus control of the process arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fake_host.h"
#include "main/switches.h"
#include "recording_desktop.h"

namespace brindle::testing {

struct EngineCallRecord {
  std::string operation;
  nlohmann::json data;
};

class FileCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_scratch(); }
  void TearDown() override {
    brindle::set_argument_source(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Rebuilds the shell (with or without a self-test report) wired to the
  // recording desktop and the scripted engine.
  TestShell& shell(std::optional<std::string> report = std::nullopt) {
    shell_.emplace(std::move(report));
    shell_->services.desktop = &desktop;
    shell_->services.engine_call = [this](const std::string& op, const nlohmann::json& data)
        -> std::expected<nlohmann::json, std::string> {
      engine_calls.push_back({op, data});
      return reply(op, data);
    };
    return *shell_;
  }

  void use_args(brindle::ArgList args) {
    args.insert(args.begin(), "brindle");
    brindle::set_argument_source([args] { return args; });
  }

  std::filesystem::path dir() const { return dir_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  RecordingDesktop desktop;
  std::vector<EngineCallRecord> engine_calls;
  std::function<std::expected<nlohmann::json, std::string>(const std::string&, const nlohmann::json&)> reply =
      [](const std::string&, const nlohmann::json&) -> std::expected<nlohmann::json, std::string> { return nullptr; };

 private:
  static std::filesystem::path make_scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brindle-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return std::filesystem::canonical(pattern);
  }
  std::filesystem::path dir_;
  std::optional<TestShell> shell_;
};

}  // namespace brindle::testing
