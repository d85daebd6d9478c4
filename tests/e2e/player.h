// The built player as a user meets it: a folder of its own with the executable and its
// libraries, started on a test display with the page server as its proxy.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/page_server.h"
#include "test_support/test_display.h"

namespace tavrin::test {

inline constexpr const char* kLiveChannelUrl = "http://live.tavrin.example/live.asp";
inline constexpr const char* kMainTitlePrefix = "Tavrin网络电视 V1.0";
inline constexpr const char* kSplashTitle = "Tavrin网络电视 正在启动";

// A fresh copy of the program in a temporary folder, removed with the object.
class PlayerFolder {
 public:
  PlayerFolder();
  ~PlayerFolder();
  PlayerFolder(const PlayerFolder&) = delete;
  PlayerFolder& operator=(const PlayerFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path engine_file() const { return path_ / "SkinEngine.dll"; }
  std::filesystem::path executable() const { return path_ / "tavrin-tv"; }
  // The folder and everything in it owned by the unprivileged user the player may run as.
  void give_to_unprivileged_user() const;

 private:
  std::filesystem::path path_;
};

struct PlayerOptions {
  bool unprivileged = false;  // run as "nobody" (only when the tests run as root)
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

ChildProcess start_player(const PlayerFolder& folder, const TestDisplay& display,
                          const PageServer& server, const PlayerOptions& options = {});

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
std::vector<std::uint8_t> engine_block();

}  // namespace tavrin::test
