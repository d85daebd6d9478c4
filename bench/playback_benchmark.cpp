/*
 * Plays the same stream to its end in the player and in MiniBrowser by turns and prints, for each
 * figure, the median and range of both programs and the ratio of the medians. Every run has its
 * own display, page server and sound server, and both programs get the same page. The page reports
 * its progress by requesting image addresses whose query strings carry its figures; the benchmark
 * waits for those requests on the page server. Frame counts, position and first-frame time thus
 * come from the page, while CPU and wall time are sampled here as the reports arrive.
 */
#include "playback_benchmark.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "player.h"
#include "test_support/child_process.h"
#include "test_support/page_server.h"
#include "test_support/sound_server.h"
#include "test_support/test_display.h"

namespace tavrin::bench {
namespace {

namespace tt = tavrin::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kStreamUrl = "http://live.tavrin.example/media/stream.mp4";
// The report addresses are matched as prefixes, up to the question mark; the figures follow it.
// The page requests them by relative path, so their host must be that of the page's own address.
constexpr const char* kFirstFrame = "http://live.tavrin.example/report/first?";
constexpr const char* kEnded = "http://live.tavrin.example/report/end?";
constexpr const char* kFailed = "http://live.tavrin.example/report/error?";

// The whole stream appended at once, played with its sound on from the start, at one size in
// both programs (their windows differ). The page's clock starts at the navigation, so its
// first-frame time is the navigation to that frame (within the 5 ms of the page's watch).
constexpr const char* kPage = R"page(<!DOCTYPE html><html><body style="margin:0;overflow:hidden">
<video id="v" style="width:800px;height:450px;background:#000"></video>
<script>
const v = document.getElementById('v');
const report = (kind, what) => { new Image().src = '/report/' + kind + '?' + what; };
const type = 'video/mp4; codecs="avc1.42E01F, mp4a.40.2"';
v.addEventListener('error', () => report('error', 'code=' + (v.error ? v.error.code : 0)));
const firstFrame = () => report('first', 'ms=' + performance.now().toFixed(1));
// The first frame the element counts as shown; a frame callback would not come in a view
// drawn without the GL compositor.
const firstWatch = setInterval(() => {
  if (v.getVideoPlaybackQuality().totalVideoFrames > 0) { clearInterval(firstWatch); firstFrame(); }
}, 5);
v.addEventListener('ended', () => {
  const q = v.getVideoPlaybackQuality();
  report('end', 'ms=' + performance.now().toFixed(1) + '&dropped=' + q.droppedVideoFrames +
                '&total=' + q.totalVideoFrames + '&time=' + v.currentTime.toFixed(2));
});
if (!window.MediaSource || !MediaSource.isTypeSupported(type)) {
  report('error', 'unsupported');
} else {
  const source = new MediaSource();
  v.src = URL.createObjectURL(source);
  source.addEventListener('sourceopen', async () => {
    const buffer = source.addSourceBuffer(type);
    const data = await (await fetch('/media/stream.mp4')).arrayBuffer();
    buffer.addEventListener('updateend', () => source.endOfStream(), {once: true});
    buffer.appendBuffer(data);
    v.play().catch((e) => report('error', 'play=' + e.name));
  });
}
</script></body></html>)page";

using Figures = std::map<std::string, double>;

// Reads one number from a report's query: in "end?ms=5321.4&dropped=3", "dropped" gives 3, since
// stod stops at the first character that is not part of a number. The search is for plain text, so
// a name must not be the ending of an earlier name in the query.
double field(const std::string& url, const std::string& name) {
  const auto at = url.find(name + "=", url.find('?'));
  if (at == std::string::npos) throw std::runtime_error("no " + name + " in " + url);
  return std::stod(url.substr(at + name.size() + 1));
}

// User and system time of every process of the program's group, in ms: the program and the
// helpers it started (WebKit's processes, the sandbox's).
double tree_cpu_ms(pid_t group) {
  // Ticks are summed first and converted once: at 100 ticks per second, 250 ticks are 2500 ms.
  long ticks = 0;
  for (const auto& p : tt::running_in_group(group)) ticks += p.cpu_ticks;
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

enum class Program { Player, MiniBrowser };

Figures play_once(Program program, const PlaybackSettings& settings, const std::string& stream) {
  tt::TestDisplay display;
  tt::PageServer server;
  tt::SoundServer sound;
  tt::PlayerFolder folder;
  server.set_page_for(tt::kLiveChannelUrl, kPage);
  server.set_resource_for(kStreamUrl, "video/mp4", stream);
  const tt::Environment sound_environment = {{"PULSE_SERVER", sound.address()}};

  // Declared after the display, the servers and the folder, so that it is destroyed before them,
  // also when a failure is thrown.
  std::optional<tt::ChildProcess> child;
  if (program == Program::Player) {
    tt::PlayerOptions options;
    options.environment = sound_environment;
    child.emplace(tt::start_player(folder, display, server, options));
  } else {
    tt::ChildOptions options;
    // MiniBrowser holds media with sound until a click by default; the player lets the page
    // start them, so it is asked to do the same.
    options.argv = {settings.minibrowser.string(), "--autoplay-policy=allow", tt::kLiveChannelUrl};
    options.environment = tt::program_environment(display, server, folder.path() / "home");
    // The program environment is built without the sound server here, so its address is appended;
    // the player gets it through its options.
    options.environment.insert(options.environment.end(), sound_environment.begin(),
                               sound_environment.end());
    options.output = tt::Output::Capture;
    options.working_directory = fs::temp_directory_path();
    child.emplace(std::move(options));
  }
  const std::string name = program == Program::Player ? "the player" : "MiniBrowser";
  // Builds the exception and leaves the throw to the caller. The zero wait only picks up an error
  // report that has already come in; such a report does not cut the waits below short.
  auto failure = [&](const std::string& what) {
    std::string message = name + " " + what;
    if (auto error = server.wait_for_request_starting(kFailed, std::chrono::milliseconds(0)))
      message += " (the page reported " + *error + ")";
    return std::runtime_error(message + "; it wrote: " + child->stderr_text());
  };

  const auto first = server.wait_for_request_starting(kFirstFrame, settings.bound);
  // Clock and CPU are sampled before the result is checked, to stay close to the report's arrival.
  // The child's pid serves as the group id, so the child must lead its own process group.
  const auto first_seen = Clock::now();
  const double cpu_at_first = tree_cpu_ms(child->pid());
  if (!first) throw failure("showed no frame");
  // This wait spans the whole playback, so the stream has to end within twice the bound after its
  // first frame.
  const auto ended = server.wait_for_request_starting(kEnded, settings.bound * 2);
  const auto end_seen = Clock::now();
  // Taken before the program is terminated, because the sum covers running processes.
  const double cpu_at_end = tree_cpu_ms(child->pid());
  if (!ended) throw failure("did not play the stream to its end");
  child->terminate();

  const double played_s = std::chrono::duration<double>(end_seen - first_seen).count();
  Figures figures;
  // Start-up cost is left out: 1200 ms at the first frame and 4200 ms at the end, 10 s apart, give
  // 300 ms per second, or 30% of one core.
  figures["CPU ms per s of playback (process tree)"] = (cpu_at_end - cpu_at_first) / played_s;
  figures["dropped frames"] = field(*ended, "dropped");
  // The page's total already includes the dropped frames, hence the label.
  figures["frames shown + dropped"] = field(*ended, "total");
  figures["navigation -> first frame ms"] = field(*first, "ms");
  figures["playback wall time s"] = played_s;
  figures["position at end s"] = field(*ended, "time");
  return figures;
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

// Takes a copy because it sorts. It needs at least one value; an even count averages the middle
// two, so 3, 1, 10, 2 give a median of 2.5.
Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

}  // namespace

// Throws if the stream is empty, and lets a failed run's exception through, so the table is
// printed only when every run of both programs has succeeded.
void run_playback_benchmark(const PlaybackSettings& settings) {
  const auto bytes = tt::read_bytes(settings.stream);
  if (bytes.empty())
    throw std::runtime_error("no playback stream at " + settings.stream.string() +
                             " (scripts/benchmark.sh makes it)");
  const std::string stream(bytes.begin(), bytes.end());
  std::map<std::string, std::vector<double>> ours, theirs;
  // The programs alternate within each run, so a slow change in the machine's load affects both
  // alike. Progress goes to stderr, which keeps stdout for the table.
  for (int run = 1; run <= settings.runs; ++run) {
    std::fprintf(stderr, "playback run %d/%d: Tavrin TV\n", run, settings.runs);
    for (const auto& [name, value] : play_once(Program::Player, settings, stream))
      ours[name].push_back(value);
    std::fprintf(stderr, "playback run %d/%d: MiniBrowser\n", run, settings.runs);
    for (const auto& [name, value] : play_once(Program::MiniBrowser, settings, stream))
      theirs[name].push_back(value);
  }
  std::printf(
      "\nplayback of %s through Media Source: median [min..max] of %d runs each; "
      "ratio = Tavrin TV / MiniBrowser (medians)\n\n",
      settings.stream.filename().c_str(), settings.runs);
  std::printf("%-42s %-26s %-26s %s\n", "figure", "Tavrin TV", "MiniBrowser", "ratio");
  // Both maps have the same keys, as play_once fills in the same figures for either program; rows
  // come out in the order of their names. With no runs the maps are empty and spread is not
  // called.
  for (const auto& [name, values] : ours) {
    const Spread a = spread(values);
    const Spread b = spread(theirs[name]);
    char ratio[32] = "-";
    // A zero median, as with no dropped frames in MiniBrowser, leaves the dash instead of dividing
    // by zero.
    if (b.median > 0) std::snprintf(ratio, sizeof ratio, "%.2f", a.median / b.median);
    char left[64], right[64];
    std::snprintf(left, sizeof left, "%.1f [%.1f..%.1f]", a.median, a.min, a.max);
    std::snprintf(right, sizeof right, "%.1f [%.1f..%.1f]", b.median, b.min, b.max);
    std::printf("%-42s %-26s %-26s %s\n", name.c_str(), left, right, ratio);
  }
}

}  // namespace tavrin::bench
