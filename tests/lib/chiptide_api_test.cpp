// The C API as a client uses it: refusals with their messages, the information
// of each format, renders that are chiptide-render's samples (from the start, and
// after a seek as after --start), the end of a track, and several handles at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tvox.h"
#include "lib/chiptide.h"
#include "tests/app/scratch.h"

namespace {

const std::string SRC = CHIPTIDE_SOURCE_DIR;
const std::string RENDER = std::string(CHIPTIDE_BINARY_DIR) + "/chiptide-render";

std::vector<unsigned char> bytes_of(const std::string& path) {
  const std::string s = slurp(path);
  return std::vector<unsigned char>(s.begin(), s.end());
}

struct Handle {
  chiptide* ct = nullptr;
  explicit Handle(const std::vector<unsigned char>& data, int rate = 44100) {
    char error[256];
    ct = chiptide_open(data.data(), data.size(), rate, error, sizeof error);
    EXPECT_NE(ct, nullptr) << error;
  }
  ~Handle() { chiptide_close(ct); }
};

// Renders frames stereo frames, as the API hands them out in requests of `request`.
std::vector<int16_t> render(chiptide* ct, size_t frames, size_t request = 1000) {
  std::vector<int16_t> out;
  std::vector<int16_t> block(2 * request);
  while (out.size() < 2 * frames) {
    const size_t n = chiptide_render(ct, block.data(), std::min(request, frames - out.size() / 2));
    out.insert(out.end(), block.begin(), block.begin() + 2 * n);
    if (n == 0) break;
  }
  return out;
}

// chiptide-render's samples as stereo frames (a YM tune's mono samples on both sides).
std::vector<int16_t> renderer(const std::string& file, const std::string& options) {
  const std::string dir = scratch_dir("api");
  const std::string wav = dir + "/out.wav";
  EXPECT_EQ(run_status(program(RENDER) + " " + options + " -o '" + wav + "' '" + file + "' 2>/dev/null"), 0);
  const std::string s = slurp(wav);
  remove_tree(dir);
  std::vector<int16_t> out;
  if (s.size() < 44) return out;
  const int channels = static_cast<uint8_t>(s[22]);
  for (size_t i = 44; i + 1 < s.size(); i += 2) {
    const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(s[i]) | static_cast<uint8_t>(s[i + 1]) << 8);
    out.push_back(v);
    if (channels == 1) out.push_back(v);
  }
  return out;
}

TEST(ChiptideApi, RefusesWhatItCannotPlayWithAMessage) {
  const std::vector<unsigned char> ym = bytes_of(SRC + "/demo/05-ym6-effects.ym");
  std::vector<unsigned char> noise(4000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  const std::vector<unsigned char> cut_ym(ym.begin(), ym.begin() + 600);
  const std::string sc68_head = "SC68 Music-file / (c) 1998-2016 BeN";
  const std::vector<unsigned char> sc68(sc68_head.begin(), sc68_head.end());
  struct Case {
    const char* what;
    const void* data;
    size_t size;
    int rate;
  } cases[] = {
      {"no data", nullptr, 10, 44100},
      {"no bytes", ym.data(), 0, 44100},
      {"noise", noise.data(), noise.size(), 44100},
      {"a cut YM file", cut_ym.data(), cut_ym.size(), 44100},
      {"an SC68 header alone", sc68.data(), sc68.size(), 44100},
      {"a rate too low", ym.data(), ym.size(), CHIPTIDE_RATE_MIN - 1},
      {"a rate too high", ym.data(), ym.size(), CHIPTIDE_RATE_MAX + 1},
  };
  for (const Case& c : cases) {
    char error[256] = "untouched";
    EXPECT_EQ(chiptide_open(c.data, c.size, c.rate, error, sizeof error), nullptr) << c.what;
    EXPECT_EQ(std::strncmp(error, "chiptide_open: ", 15), 0) << c.what << ": " << error;
    EXPECT_GT(std::strlen(error), 15u) << c.what;
  }
  // A short buffer gets the message's start, terminated; none at all is allowed.
  char small[8];
  EXPECT_EQ(chiptide_open(noise.data(), noise.size(), 44100, small, sizeof small), nullptr);
  EXPECT_STREQ(small, "chiptid");
  EXPECT_EQ(chiptide_open(noise.data(), noise.size(), 44100, nullptr, 0), nullptr);
  // Calls on no handle do nothing.
  chiptide_info info;
  int16_t frames[4];
  EXPECT_EQ(chiptide_get_info(nullptr, 0, &info), -1);
  EXPECT_EQ(chiptide_start(nullptr, 0), -1);
  EXPECT_EQ(chiptide_render(nullptr, frames, 2), 0u);
  EXPECT_EQ(chiptide_seek(nullptr, 0), -1);
  chiptide_close(nullptr);
  EXPECT_STREQ(chiptide_version(), CHIPTIDE_VERSION);
}

TEST(ChiptideApi, InformationOfEachFormat) {
  struct Case {
    const char* file;
    const char* format;
    int tracks;
  } cases[] = {
      {"demo/05-ym6-effects.ym", "YM6", 1},
      {"demo/06-ym6-lh5.ym", "YM6", 1},
      {"demo/02-ym3.ym", "YM3", 1},
      {"demo/11-harbour.sndh", "SNDH", 2},
      {"demo/12-harbour-ice.sndh", "SNDH", 2},
      {"demo/10-disk68.sc68", "SC68", 0},
  };
  for (const Case& c : cases) {
    Handle h(bytes_of(SRC + "/" + c.file));
    ASSERT_NE(h.ct, nullptr) << c.file;
    chiptide_info info;
    ASSERT_EQ(chiptide_get_info(h.ct, 0, &info), 0) << c.file;
    EXPECT_STREQ(info.format, c.format) << c.file;
    if (c.tracks) {
      EXPECT_EQ(info.tracks, c.tracks) << c.file;
    }
    EXPECT_GE(info.default_track, 1) << c.file;
    EXPECT_LE(info.default_track, info.tracks) << c.file;
    EXPECT_GT(info.duration_ms, 0) << c.file;
    EXPECT_GT(std::strlen(info.title), 0u) << c.file;
    const std::string title = info.title;
    // Each track answers; the one past the last does not, nor a negative one.
    for (int t = 1; t <= info.tracks; ++t) EXPECT_EQ(chiptide_get_info(h.ct, t, &info), 0) << c.file << " " << t;
    EXPECT_EQ(chiptide_get_info(h.ct, info.tracks + 1, &info), -1) << c.file;
    EXPECT_EQ(chiptide_get_info(h.ct, -1, &info), -1) << c.file;
    EXPECT_EQ(chiptide_start(h.ct, info.tracks + 1), -1) << c.file;
    // Nothing renders before a start.
    int16_t frames[8];
    EXPECT_EQ(chiptide_render(h.ct, frames, 4), 0u) << c.file;
    if (info.tracks == 1) {
      ASSERT_EQ(chiptide_get_info(h.ct, 1, &info), 0);
      EXPECT_EQ(info.title, title) << c.file;
    }
  }
}

// At 44,100 Hz the API's frames are the renderer's samples, whatever the size of
// the requests, from the start and from a position reached by a seek.
TEST(ChiptideApi, RendersTheRenderersSamples) {
  const char* files[] = {"demo/05-ym6-effects.ym", "demo/08-ymt1.ym", "demo/11-harbour.sndh", "demo/10-disk68.sc68"};
  for (const char* f : files) {
    const std::string file = SRC + "/" + f;
    Handle h(bytes_of(file));
    ASSERT_NE(h.ct, nullptr) << f;
    ASSERT_EQ(chiptide_start(h.ct, 0), 0) << f;
    const std::vector<int16_t> from_start = render(h.ct, 3 * 44100, 777);
    EXPECT_EQ(from_start, renderer(file, "-s 3")) << f;
    ASSERT_EQ(chiptide_seek(h.ct, 10500), 0) << f;
    EXPECT_EQ(render(h.ct, 2 * 44100, 4096), renderer(file, "--start 10.5 -s 2")) << f;
    // A start plays the track from its beginning again.
    ASSERT_EQ(chiptide_start(h.ct, 0), 0) << f;
    EXPECT_EQ(render(h.ct, 3 * 44100, 5000), from_start) << f;
  }
}

// A track renders its whole length, then fewer frames than asked, then none; a
// seek past a YM tune's end fails.
TEST(ChiptideApi, ATrackEndsWithAShortRender) {
  for (const char* f : {"demo/02-ym3.ym", "demo/11-harbour.sndh"}) {
    const std::string file = SRC + "/" + f;
    Handle h(bytes_of(file));
    ASSERT_NE(h.ct, nullptr) << f;
    chiptide_info info;
    ASSERT_EQ(chiptide_get_info(h.ct, 0, &info), 0);
    ASSERT_EQ(chiptide_start(h.ct, 0), 0);
    const std::vector<int16_t> whole = render(h.ct, 3600u * 44100, 4096);
    EXPECT_EQ(whole, renderer(file, "")) << f;
    // Within a frame of the listed length.
    EXPECT_NEAR(double(whole.size() / 2), info.duration_ms * 44.1, 44100 / 50) << f;
    int16_t frames[8];
    EXPECT_EQ(chiptide_render(h.ct, frames, 4), 0u) << f;
  }
  Handle ym(bytes_of(SRC + "/demo/02-ym3.ym"));
  ASSERT_EQ(chiptide_start(ym.ct, 1), 0);
  EXPECT_EQ(chiptide_seek(ym.ct, 3600 * 1000), -1);
}

// At another rate the tune lasts as long.
TEST(ChiptideApi, OtherRatesKeepTheLength) {
  for (int rate : {CHIPTIDE_RATE_MIN, 22050, 48000, CHIPTIDE_RATE_MAX}) {
    Handle h(bytes_of(SRC + "/demo/02-ym3.ym"), rate);
    ASSERT_NE(h.ct, nullptr) << rate;
    chiptide_info info;
    ASSERT_EQ(chiptide_get_info(h.ct, 0, &info), 0);
    ASSERT_EQ(chiptide_start(h.ct, 0), 0);
    const std::vector<int16_t> whole = render(h.ct, 3600u * rate, 4096);
    EXPECT_EQ(whole.size() / 2, static_cast<size_t>(uint64_t(info.duration_ms) * rate / 1000)) << rate;
  }
}

// Handles of every format open at once render what each renders alone: interleaved
// in one thread, and each in a thread of its own.
TEST(ChiptideApi, SeveralHandlesAtOnce) {
  const char* const files[] = {"demo/05-ym6-effects.ym", "demo/09-ymt2.ym", "demo/11-harbour.sndh",
                               "demo/12-harbour-ice.sndh", "demo/10-disk68.sc68"};
  constexpr size_t FRAMES = 3 * 44100, REQUEST = 1500;
  std::vector<std::vector<unsigned char>> data;
  std::vector<std::vector<int16_t>> alone;
  for (const char* f : files) {
    data.push_back(bytes_of(SRC + "/" + f));
    Handle h(data.back());
    ASSERT_NE(h.ct, nullptr) << f;
    ASSERT_EQ(chiptide_start(h.ct, 0), 0) << f;
    alone.push_back(render(h.ct, FRAMES, REQUEST));
    ASSERT_EQ(alone.back().size(), 2 * FRAMES) << f;
  }
  // The two SNDH files are the same tune, packed and not: the same samples.
  EXPECT_EQ(alone[2], alone[3]);

  std::vector<std::unique_ptr<Handle>> open;
  for (const auto& d : data) {
    open.push_back(std::make_unique<Handle>(d));
    ASSERT_NE(open.back()->ct, nullptr);
    ASSERT_EQ(chiptide_start(open.back()->ct, 0), 0);
  }
  std::vector<std::vector<int16_t>> interleaved(data.size());
  for (size_t done = 0; done < FRAMES; done += REQUEST)
    for (size_t k = 0; k < data.size(); ++k) {
      const std::vector<int16_t> x = render(open[k]->ct, std::min(REQUEST, FRAMES - done), REQUEST);
      interleaved[k].insert(interleaved[k].end(), x.begin(), x.end());
    }
  for (size_t k = 0; k < data.size(); ++k) EXPECT_EQ(interleaved[k], alone[k]) << files[k];

  std::vector<std::vector<int16_t>> threaded(data.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < data.size(); ++k)
    threads.emplace_back([&, k] {
      Handle h(data[k]);
      if (h.ct && chiptide_start(h.ct, 0) == 0) threaded[k] = render(h.ct, FRAMES, REQUEST);
    });
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < data.size(); ++k) EXPECT_EQ(threaded[k], alone[k]) << files[k];
}

// The player saves the emulator's configuration in the user folder when a file
// closes; a library client leaves it as it is (its rate would end up there).
TEST(ChiptideApi, TheConfigurationIsNeverWritten) {
  const std::string dir = scratch_dir("config");
  const std::string user = dir + "/user";
  setenv("SC68_HOME", user.c_str(), 1);
  const std::vector<unsigned char> sndh = bytes_of(SRC + "/demo/11-harbour.sndh");
  struct stat st;
  {
    Handle h(sndh, 22050);
    ASSERT_NE(h.ct, nullptr);
    ASSERT_EQ(chiptide_start(h.ct, 0), 0);
    render(h.ct, 4410);
  }
  EXPECT_NE(stat(user.c_str(), &st), 0) << "the library wrote " << user;
  // The player layer as the programs use it does save it there.
  TvoxPlayer* p = tvox_init();
  ASSERT_NE(p, nullptr);
  tvox_set_output(fopen("/dev/null", "w"));
  ASSERT_EQ(tvox_open_memory(p, "x.sndh", sndh.data(), sndh.size()), 0);
  tvox_quit(p);
  EXPECT_EQ(stat(user.c_str(), &st), 0) << "the player layer saved no configuration in " << user;
  unsetenv("SC68_HOME");
  remove_tree(dir);
}

}  // namespace
