// Resource locator: directories from the environment, the order of the paths
// tried, write-only-to-user, refused names and modes, very long paths.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api68_services.h"
#include "files/ByteStream.h"
#include "files/rsc68.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> debug_lines;

void collect(void*, const char* format, va_list list) {
  char line[2048];
  std::vsnprintf(line, sizeof line, format, list);
  debug_lines.push_back(line);
}

class Rsc : public ::testing::Test {
 protected:
  void SetUp() override {
    api68_set_alloc_handler(std::malloc);
    api68_set_free_handler(std::free);
    api68_set_debug_handler(collect);
    while (api68_last_error()) {
    }
    for (const char* v : {"HOME", "SC68_HOME", "SC68_DATA"}) {
      const char* s = std::getenv(v);
      saved_.push_back({v, s ? s : "", s != nullptr});
      unsetenv(v);
    }
    char tmpl[] = "/tmp/rsc_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    SC68rsc_set_user(nullptr);
    SC68rsc_set_share(nullptr);
    debug_lines.clear();
  }
  void TearDown() override {
    SC68rsc_set_user(nullptr);
    SC68rsc_set_share(nullptr);
    api68_set_debug_handler(nullptr);
    for (auto& s : saved_) s.set ? setenv(s.name, s.value.c_str(), 1) : unsetenv(s.name);
    fs::remove_all(root_);
  }

  // Creates a file (and its directories) below the temporary root.
  std::string make(const std::string& rel, const std::string& text = "x") {
    fs::path p = root_ + "/" + rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }

  // The paths default_open built since the last call.
  std::vector<std::string> tried() {
    std::vector<std::string> paths;
    for (auto& l : debug_lines)
      if (l.rfind("default_open() : path '", 0) == 0) paths.push_back(l.substr(23, l.size() - 25));
    debug_lines.clear();
    return paths;
  }

  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
  std::string root_;
};

std::string last_error() {
  const char* e = api68_last_error();
  return e ? e : "";
}

// Opens, answers the stream's path (or "" when nothing opened) and destroys it.
std::string open_path(int type, const char* name, int mode) {
  ByteStream* s = SC68rsc_open(type, name, mode);
  std::string path = s ? ByteStream_name(s) : "";
  ByteStream_destroy(s);
  return path;
}

TEST_F(Rsc, DirectoriesComeFromTheEnvironment) {
  setenv("HOME", "/home/u", 1);
  setenv("SC68_DATA", (root_ + "/share").c_str(), 1);
  EXPECT_EQ(open_path(RSC_CONFIG, "config", STREAM_READ), "");
  EXPECT_EQ(tried(), (std::vector<std::string>{"/home/u/.sc68/config.txt", root_ + "/share/config.txt"}));
  EXPECT_EQ(last_error(), "SC68rsc_open(1,config,1) : not found");

  const char *share = nullptr, *user = nullptr;
  SC68rsc_get_paths(&share, &user);
  EXPECT_STREQ(user, "/home/u/.sc68");
  EXPECT_EQ(std::string(share), root_ + "/share");

  // SC68_HOME wins over HOME; with neither the user directory stays unset, and
  // without SC68_DATA the shared directory is the built-in one.
  setenv("SC68_HOME", "/elsewhere", 1);
  unsetenv("SC68_DATA");
  SC68rsc_set_user(nullptr);
  SC68rsc_set_share(nullptr);
  SC68rsc_get_paths(&share, &user);
  EXPECT_STREQ(user, "/elsewhere");
  ASSERT_NE(share, nullptr);
  EXPECT_NE(std::string(share), root_ + "/share");
  unsetenv("SC68_HOME");
  unsetenv("HOME");
  SC68rsc_set_user(nullptr);
  SC68rsc_get_paths(nullptr, &user);
  EXPECT_EQ(user, nullptr);
}

TEST_F(Rsc, ReadsUserFirstThenShared) {
  SC68rsc_set_user((root_ + "/user").c_str());
  SC68rsc_set_share((root_ + "/share").c_str());
  std::string shared = make("share/Replay/sndh_ice.bin");
  // Replay names are looked up in lower case under Replay/ with ".bin".
  EXPECT_EQ(open_path(RSC_REPLAY, "SNDH_ICE", STREAM_READ), shared);
  EXPECT_EQ(tried(), (std::vector<std::string>{root_ + "/user/Replay/sndh_ice.bin", shared}));
  std::string mine = make("user/Replay/sndh_ice.bin");
  EXPECT_EQ(open_path(RSC_REPLAY, "Sndh_Ice", STREAM_READ), mine);
  // Samples keep their name as given and get no extension.
  std::string sample = make("share/Sample/Kick.RAW");
  EXPECT_EQ(open_path(RSC_SAMPLE, "Kick.RAW", STREAM_READ), sample);
}

TEST_F(Rsc, WritesOnlyToTheUserDirectory) {
  fs::create_directories(root_ + "/user");
  SC68rsc_set_user((root_ + "/user").c_str());
  SC68rsc_set_share((root_ + "/share").c_str());
  make("share/config.txt");
  EXPECT_EQ(open_path(RSC_CONFIG, "config", STREAM_WRITE), root_ + "/user/config.txt");
  EXPECT_TRUE(fs::exists(root_ + "/user/config.txt"));
  // A user directory that does not exist yet is made (one level, like ~/.sc68
  // in an existing home); one whose parent is missing is not.
  SC68rsc_set_user((root_ + "/fresh").c_str());
  EXPECT_EQ(open_path(RSC_CONFIG, "config", STREAM_WRITE), root_ + "/fresh/config.txt");
  EXPECT_TRUE(fs::exists(root_ + "/fresh/config.txt"));
  EXPECT_EQ(fs::status(root_ + "/fresh").permissions() & fs::perms::all, fs::perms::owner_all);
  SC68rsc_set_user((root_ + "/missing/deeper").c_str());
  tried();
  EXPECT_EQ(open_path(RSC_CONFIG, "config", STREAM_WRITE), "");
  EXPECT_EQ(tried(), std::vector<std::string>{root_ + "/missing/deeper/config.txt"});
  EXPECT_EQ(last_error(), "SC68rsc_open(1,config,2) : not found");
  EXPECT_FALSE(fs::exists(root_ + "/missing"));
}

TEST_F(Rsc, RefusesBadRequestsBeforeBuildingAPath) {
  SC68rsc_set_user((root_ + "/user").c_str());
  make("user/Replay/x.bin");
  make("x.bin");
  struct Case {
    int type;
    const char* name;
    int mode;
    const char* message;
  };
  const Case cases[] = {
      {RSC_CONFIG, nullptr, 1, "share_path() : NULL resource name"},
      {RSC_CONFIG, "config", 0, "share_path(config) : invalid open mode (0)"},
      {RSC_CONFIG, "config", 3, "share_path(config) : invalid open mode (3)"},
      {4, "x", 1, "SC68rsc_open(4,x,1) : invalid resource type"},
      {-1, "x", 1, "SC68rsc_open(-1,x,1) : invalid resource type"},
      // Replay names come from music files: nothing but a plain file name.
      {RSC_REPLAY, "../../x", 1, "SC68rsc_open(0,../../x,1) : invalid replay name"},
      {RSC_REPLAY, "..", 1, "SC68rsc_open(0,..,1) : invalid replay name"},
      {RSC_REPLAY, "a..b", 1, "SC68rsc_open(0,a..b,1) : invalid replay name"},
      {RSC_REPLAY, "Replay/x", 1, "SC68rsc_open(0,Replay/x,1) : invalid replay name"},
      {RSC_REPLAY, "..\\x", 1, "SC68rsc_open(0,..\\x,1) : invalid replay name"},
      {RSC_REPLAY, ".hidden", 1, "SC68rsc_open(0,.hidden,1) : invalid replay name"},
      {RSC_REPLAY, "x y", 1, "SC68rsc_open(0,x y,1) : invalid replay name"},
      {RSC_REPLAY, "x\xc3\xa9", 1, "SC68rsc_open(0,x\xc3\xa9,1) : invalid replay name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_path(c.type, c.name, c.mode), "") << c.message;
    EXPECT_EQ(last_error(), c.message);
    EXPECT_TRUE(tried().empty()) << c.message;
  }
  EXPECT_EQ(open_path(RSC_REPLAY, "x", 1), root_ + "/user/Replay/x.bin");
  EXPECT_EQ(open_path(RSC_REPLAY, "Tao_2-v1.2", 1), "");  // a plain name: looked for, not found
  EXPECT_EQ(tried().size(), 3u);
}

TEST_F(Rsc, PathsLongerThan1023Characters) {
  std::string user = root_, share = root_;
  while (user.size() < 1100) user += "/" + std::string(100, 'u');
  while (share.size() < 1400) share += "/" + std::string(100, 's');
  fs::create_directories(share + "/Replay");
  std::ofstream(share + "/Replay/long.bin") << "x";
  SC68rsc_set_user(user.c_str());
  SC68rsc_set_share(share.c_str());
  // The user path needs a block; the longer shared path a larger one.
  EXPECT_EQ(open_path(RSC_REPLAY, "LONG", STREAM_READ), share + "/Replay/long.bin");
  EXPECT_EQ(tried(), (std::vector<std::string>{user + "/Replay/long.bin", share + "/Replay/long.bin"}));

  api68_set_alloc_handler([](size_t n) { return n > 1024 ? nullptr : std::malloc(n); });
  EXPECT_EQ(open_path(RSC_REPLAY, "long", STREAM_READ), "");
  api68_set_alloc_handler(std::malloc);
  EXPECT_EQ(last_error(), "SC68rsc_open(0,long,1) : path allocation failed");
}

ByteStream* recording_handler(int type, const char* name, int mode) {
  char line[256];
  std::snprintf(line, sizeof line, "handler %d %s %d", type, name, mode);
  debug_lines.push_back(line);
  return nullptr;
}

TEST_F(Rsc, HandlerAndDirectorySetters) {
  EXPECT_EQ(SC68rsc_set_handler(recording_handler), &default_open);
  EXPECT_EQ(SC68rsc_set_handler(nullptr), &recording_handler);  // null keeps it
  SC68rsc_open(RSC_SAMPLE, "kick", STREAM_READ);
  EXPECT_EQ(debug_lines.back(), "handler 2 kick 1");
  EXPECT_EQ(SC68rsc_set_handler(default_open), &recording_handler);

  // Setting a directory to its own current text keeps a valid copy.
  const char* dir = SC68rsc_set_user("/a/b");
  const char* again = SC68rsc_set_user(dir);
  EXPECT_STREQ(again, "/a/b");
  EXPECT_EQ(SC68rsc_set_share(nullptr), nullptr);
}

}  // namespace
