#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/temp_folder.h"

namespace tavrin::test {

// One stream that plays into the server.
struct SinkInput {
  std::string application;  // application.name
};

// A private PulseAudio server for one test: a null sink, and the native protocol on a socket
// in a folder of its own, with its home, runtime and state folders there too. The constructor
// returns once the server answers and throws std::runtime_error, with what it said, when it
// does not; the destructor stops it and removes the folder.
class SoundServer {
 public:
  explicit SoundServer(std::chrono::milliseconds ready_timeout = std::chrono::seconds(15));
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // "unix:PATH", for PULSE_SERVER.
  const std::string& address() const { return address_; }
  // The streams playing now, as `pactl list sink-inputs` lists them.
  std::vector<SinkInput> sink_inputs() const;

 private:
  TempFolder folder_{"tavrin-sound"};  // outlives the server, which is stopped first
  std::string address_;
  std::optional<ChildProcess> server_;
};

}  // namespace tavrin::test
