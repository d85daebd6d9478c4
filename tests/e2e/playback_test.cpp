// The live channel as a viewer meets it: H.264 video with AAC sound, as a file and through
// Media Source, started by the page with its sound on, heard by a private sound server; and
// the page's full screen, left with Esc or by the page, after which the frame is as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "player.h"
#include "test_support/sound_server.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr XKeySym kEscape = 0xFF1B;
constexpr const char* kSite = "http://live.tavrin.example";
constexpr const char* kReport = "http://live.tavrin.example/report?";
constexpr Rect kMainRect{102, 106, 820, 556};

// The page's own reports come back as requests for kReport with a query.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> fields;
  std::istringstream query(url.substr(url.find('?') + 1));
  for (std::string pair; std::getline(query, pair, '&');)
    fields[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
  return fields;
}

void serve_clips(PageServer& server) {
  for (const char* name : {"clip.mp4", "clip-frag.mp4"}) {
    const auto bytes = read_bytes(fs::path(TAVRIN_PLAYBACK_MEDIA_DIR) / name);
    ASSERT_GT(bytes.size(), 1000u) << name;
    server.set_resource_for(std::string(kSite) + "/media/" + name, "video/mp4",
                            std::string(bytes.begin(), bytes.end()));
  }
}

// A page whose video fills it and starts by itself with its sound on. It reports its size and
// time once it has played past 1.5 s, or the error that stopped it.
std::string video_page(const std::string& feed) {
  return R"(<!DOCTYPE html><html><body style="margin:0;background:#00c000;overflow:hidden">
<video id="v" loop style="position:fixed;left:0;top:0;width:100%;height:100%;object-fit:fill">
</video><script>
const v = document.getElementById('v');
const report = (what) => { new Image().src = '/report?' + what; };
let told = false;
v.addEventListener('error', () => report('error=' + (v.error ? v.error.code : 'none')));
v.addEventListener('timeupdate', () => {
  if (told || v.currentTime < 1.5) return;
  told = true;
  report('width=' + v.videoWidth + '&height=' + v.videoHeight + '&muted=' + v.muted +
         '&time=' + v.currentTime.toFixed(2));
});
const start = () => v.play().catch((e) => report('error=' + e.name));
)" + feed +
         "\n</script></body></html>";
}

const std::string kFileFeed = "v.src = '/media/clip.mp4'; start();";
const std::string kMediaSourceFeed = R"(
const type = 'video/mp4; codecs="avc1.42E01F, mp4a.40.2"';
if (!window.MediaSource || !MediaSource.isTypeSupported(type)) {
  report('error=unsupported');
} else {
  const source = new MediaSource();
  v.src = URL.createObjectURL(source);
  source.addEventListener('sourceopen', async () => {
    const buffer = source.addSourceBuffer(type);
    const data = await (await fetch('/media/clip-frag.mp4')).arrayBuffer();
    buffer.addEventListener('updateend', () => source.endOfStream(), {once: true});
    buffer.appendBuffer(data);
    start();
  });
})";

bool reddish(Rgb c) { return c.red > 200 && c.green < 60 && c.blue < 60; }
bool bluish(Rgb c) { return c.blue > 200 && c.red < 60 && c.green < 60; }

struct Feed {
  const char* name;
  const std::string* script;
  friend void PrintTo(const Feed& feed, std::ostream* out) { *out << feed.name; }
};

class Playback : public ::testing::TestWithParam<Feed> {};

TEST_P(Playback, PlaysWithItsSoundAndAMovingPicture) {
  TestDisplay display;
  PageServer server;
  PlayerFolder folder;
  SoundServer sound;
  XClient x{display.name()};
  serve_clips(server);
  server.set_page_for(kLiveChannelUrl, video_page(*GetParam().script));
  PlayerOptions options;
  options.environment = {{"PULSE_SERVER", sound.address()}};
  auto player = start_player(folder, display, server, options);

  const auto report = server.wait_for_request_starting(kReport, 60s);
  ASSERT_TRUE(report) << player.stderr_text();
  auto fields = query_of(*report);
  ASSERT_FALSE(fields.contains("error")) << *report << "\n" << player.stderr_text();
  EXPECT_EQ(fields["width"], "320");
  EXPECT_EQ(fields["height"], "240");
  EXPECT_EQ(fields["muted"], "false");
  EXPECT_GE(std::stod(fields["time"]), 1.5);

  // The picture turns from red to blue every half second: both are seen in the browser area.
  bool red = false, blue = false;
  EXPECT_TRUE(wait_until(
      [&] {
        const auto c = x.pixel_at(kMainRect.x + 410, kMainRect.y + 36 + 260);
        red = red || reddish(c);
        blue = blue || bluish(c);
        return red && blue;
      },
      20s))
      << "red seen " << red << ", blue seen " << blue;

  // Its sound plays into the private server, as a stream of the player's. The web process
  // names the program; its process id is the one inside the sandbox, so it says nothing here.
  EXPECT_TRUE(wait_until(
      [&] {
        const auto inputs = sound.sink_inputs();
        return std::ranges::any_of(
            inputs, [](const SinkInput& input) { return input.application == "tavrin-tv"; });
      },
      20s))
      << "no stream of the player among the sound server's sink inputs";
}

INSTANTIATE_TEST_SUITE_P(Feeds, Playback,
                         ::testing::Values(Feed{"File", &kFileFeed},
                                           Feed{"MediaSource", &kMediaSourceFeed}),
                         [](const auto& info) { return std::string(info.param.name); });

// A green page that a click takes into full screen and a second click out of it; it reports
// each change.
constexpr const char* kFullscreenPage =
    R"page(<!DOCTYPE html><html style="background:#00c000"><body style="margin:0;height:100vh"
onclick="document.fullscreenElement ? document.exitFullscreen()
                                    : document.documentElement.requestFullscreen()">
<script>
document.addEventListener('fullscreenchange', () => {
  new Image().src = '/report?fullscreen=' + (document.fullscreenElement ? 'on' : 'off') +
                    '&n=' + Date.now();
});
</script></body></html>)page";

enum class Leave { Escape, ThePage };
const char* name_of(Leave leave) { return leave == Leave::Escape ? "Escape" : "ThePage"; }
void PrintTo(Leave leave, std::ostream* out) { *out << name_of(leave); }

class Fullscreen : public ::testing::TestWithParam<Leave> {
 protected:
  bool green(int x_, int y_) { return x.pixel_at(x_, y_) == Rgb{0, 192, 0}; }
  std::size_t reports_of(const std::string& state) {
    return std::ranges::count_if(server.requested_urls(), [&](const std::string& url) {
      return url.starts_with(std::string(kReport) + "fullscreen=" + state);
    });
  }

  TestDisplay display;
  PageServer server;
  PlayerFolder folder;
  XClient x{display.name()};
};

// The page covers the screen, nothing of the frame is seen, and the frame's rules leave the
// rectangle alone; afterwards the window is back with its strip and layout, and Esc asks
// the exit question again.
TEST_P(Fullscreen, ThePageCoversTheScreenAndTheFrameComesBack) {
  server.set_page_for(kLiveChannelUrl, kFullscreenPage);
  auto player = start_player(folder, display, server);
  ASSERT_TRUE(wait_until([&] { return green_page_shown(x); }, 40s)) << player.stderr_text();
  const auto main = main_window_of(x, player.pid(), Visibility::Viewable);
  ASSERT_TRUE(main);

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    x.click(kMainRect.x + 410, kMainRect.y + 300);
    ASSERT_TRUE(
        wait_until([&] { return reports_of("on") == static_cast<std::size_t>(round); }, 20s));
    EXPECT_TRUE(wait_until(
        [&] {
          return x.geometry(*main) == Rect{0, 0, 1024, 768} && green(2, 2) && green(1021, 765) &&
                 green(kMainRect.x + 10, kMainRect.y + 10);
        },
        20s))
        << "the page does not cover the screen";

    if (GetParam() == Leave::Escape)
      x.key_tap(kEscape);
    else
      x.click(512, 384);
    ASSERT_TRUE(
        wait_until([&] { return reports_of("off") == static_cast<std::size_t>(round); }, 20s));
    EXPECT_TRUE(wait_until(
        [&] {
          return x.geometry(*main) == kMainRect &&
                 x.pixel_at(kMainRect.x + 2, kMainRect.y + 2) == Rgb{0, 0, 0} &&
                 green(kMainRect.x + 410, kMainRect.y + 36) && green_page_shown(x) &&
                 !green(kMainRect.x + 410, kMainRect.y + 35);
        },
        20s))
        << "the frame did not come back";
    EXPECT_TRUE(x.windows_titled("退出", Visibility::Viewable).empty()) << "a question was asked";
  }

  x.key_tap(kEscape);
  ASSERT_TRUE(x.wait_for_window_titled("退出", 10s)) << "Esc no longer asks";
  x.key_tap(kEscape);  // Cancel
  EXPECT_TRUE(
      wait_until([&] { return x.windows_titled("退出", Visibility::Viewable).empty(); }, 10s));
  EXPECT_EQ(x.geometry(*main), kMainRect);
}

INSTANTIATE_TEST_SUITE_P(Ways, Fullscreen, ::testing::Values(Leave::Escape, Leave::ThePage),
                         [](const auto& info) { return std::string(name_of(info.param)); });

}  // namespace
}  // namespace tavrin::test
