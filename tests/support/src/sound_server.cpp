/*
 * Runs a private PulseAudio server on a Unix socket in a folder of its own and asks it questions
 * through pactl. The constructor starts the server and returns once a pactl query succeeds, so an
 * object that exists has already answered a client. Later queries each start a fresh pactl with
 * the same address and parse its captured text.
 */
#include "test_support/sound_server.h"

#include <sstream>
#include <stdexcept>

#include "test_support/wait_until.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

// The value of `key = "value"` on a line of pactl's listing, if the line holds that key.
std::optional<std::string> quoted_value(const std::string& line, const std::string& key) {
  // The four added to the key's length skip the space, equals sign, space and opening quote. For a
  // two-tab line holding application.name = "Player", the key is found at 2, so the value starts
  // at 2 + 16 + 4 = 22.
  const auto at = line.find(key + " = \"");
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + key.size() + 4;
  const auto end = line.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return line.substr(start, end - start);
}

}  // namespace

SoundServer::SoundServer(std::chrono::milliseconds ready_timeout) {
  const fs::path& folder = folder_.path();
  const auto socket = folder / "native";
  address_ = "unix:" + socket.string();
  ChildOptions options;
  // -n: none of the machine's configuration; the modules come from the command line. Started
  // as root it warns and runs as an ordinary per-user server in the folders given here.
  options.argv = {"pulseaudio",
                  "-n",
                  "--daemonize=no",
                  "--system=false",
                  "--exit-idle-time=-1",
                  "--use-pid-file=no",
                  "--disable-shm=yes",
                  "--log-target=stderr",
                  "--load=module-null-sink sink_name=tavrin_null",
                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()};
  options.environment = {{"HOME", folder.string()},
                         {"XDG_RUNTIME_DIR", folder.string()},
                         {"XDG_CONFIG_HOME", folder.string()},
                         {"PULSE_RUNTIME_PATH", folder.string()},
                         {"PULSE_STATE_PATH", folder.string()},
                         {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                         {"DISPLAY", std::nullopt}};
  options.output = Output::Capture;
  server_.emplace(std::move(options));
  auto answers = [&] {
    // A server that has exited also ends the wait, so a failed start is reported at once; the
    // running() check after the wait tells the two outcomes apart.
    if (!server_->running()) return true;
    ChildOptions info;
    info.argv = {"pactl", "--server=" + address_, "info"};
    info.output = Output::Capture;
    ChildProcess pactl(std::move(info));
    auto status = pactl.wait_for_exit(std::chrono::seconds(5));
    return status && status->exited_with(0);
  };
  if (!wait_until(answers, ready_timeout, std::chrono::milliseconds(20)) || !server_->running()) {
    // The text must be copied out before reset() destroys the process object that captured it.
    const auto said = server_->stderr_text();
    server_.reset();
    throw std::runtime_error("PulseAudio did not come up:\n" + said);
  }
}

SoundServer::~SoundServer() = default;

std::vector<SinkInput> SoundServer::sink_inputs() const {
  ChildOptions list;
  list.argv = {"pactl", "--server=" + address_, "list", "sink-inputs"};
  list.output = Output::Capture;
  ChildProcess pactl(std::move(list));
  if (!pactl.wait_for_exit(std::chrono::seconds(10))) return {};
  std::vector<SinkInput> inputs;
  std::istringstream text(pactl.stdout_text());
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with("Sink Input #")) inputs.emplace_back();
    // Lines before the first header belong to no stream; back() on an empty vector would be
    // undefined.
    if (inputs.empty()) continue;
    if (auto name = quoted_value(line, "application.name")) inputs.back().application = *name;
  }
  return inputs;
}

}  // namespace tavrin::test
