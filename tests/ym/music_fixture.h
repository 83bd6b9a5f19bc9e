// What the YM player's tests share: a YmMusic that deletes itself, tunes loaded
// from file images, and the project's demo tunes.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ym/ymMusic.h"

struct MusicDeleter {
  void operator()(YmMusic* m) const { ymMusicDelete(m); }
};
using Music = std::unique_ptr<YmMusic, MusicDeleter>;

// A tune loaded from a file image at 44100 Hz; a failed load fails the test.
inline Music loaded(const std::vector<uint8_t>& image) {
  Music m(ymMusicNew(44100));
  EXPECT_EQ(ymMusicLoadBuffer(m.get(), image.data(), ymu32(image.size())), 1) << ymMusicErrorText(m.get());
  return m;
}

// The names of dir's ".ym" files in byte order; none when dir cannot be read.
inline std::vector<std::string> demoYmNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".ym") == 0) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}
