// Playback of one H.264 + AAC stream fed through Media Source, in the built player and in
// WebKitGTK's MiniBrowser, each with a display and a sound server of its own.
#pragma once

#include <chrono>
#include <filesystem>

namespace tavrin::bench {

struct PlaybackSettings {
  int runs = 5;
  std::chrono::seconds bound{60};  // on each wait besides the playback itself
  std::filesystem::path minibrowser;
  std::filesystem::path stream;  // a fragmented MP4: avc1.42E01F, mp4a.40.2
};

// Plays the stream to its end settings.runs times in each program and prints, for each, the
// CPU time of its whole process tree per second of playback, the frames the video element
// dropped and the time from the navigation to the first frame. Throws std::runtime_error when
// a program does not play it.
void run_playback_benchmark(const PlaybackSettings& settings);

}  // namespace tavrin::bench
