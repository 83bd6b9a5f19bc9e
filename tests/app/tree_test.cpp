// Folder trees and ZIP archives as playlists: the order of the entries, what the
// playlist window shows of them, folders and members that cannot be read, and
// members played from memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "app/zip_tree.h"
#include "tests/app/scratch.h"
#include "tests/app/ym3_fixture.h"

namespace {

std::vector<std::string> labels() {
  std::vector<std::string> got;
  for (int i = 0; i < playlist_count; i++) got.push_back(playlist_label(i));
  return got;
}

// Runs f with standard error going to a file; what it printed there.
template <class F>
std::string stderr_of(const std::string& file, F f) {
  fflush(stderr);
  int saved = dup(2);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 2);
  close(fd);
  f();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return slurp(file);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_dir("tree");
    ASSERT_FALSE(dir.empty());
    root = dir + "/music";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  }
  void TearDown() override {
    free_playlist();
    cursor_index = 0;
    EXPECT_TRUE(remove_tree(dir));
  }
  // Writes root/rel (its folders made as needed) holding bytes.
  void put(const std::string& rel, const std::vector<uint8_t>& bytes = {}) {
    std::string path = root + "/" + rel;
    for (size_t at = path.find('/', root.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // Zips the manifest's lines (see make_zip.py) into dir/name; false when python3 is missing.
  bool make_zip(const std::string& name, const std::string& manifest) {
    if (run_status("command -v python3 >/dev/null") != 0) return false;
    std::string list = dir + "/" + name + ".manifest";
    FILE* f = fopen(list.c_str(), "w");
    fputs(manifest.c_str(), f);
    fclose(f);
    return run_status("python3 '" CHIPTIDE_SOURCE_DIR "/tests/app/make_zip.py' '" + dir + "/" + name + "' '" +
                      list + "'") == 0;
  }
  std::string dir, root;
};

// A tree whose relative paths sort otherwise than folder by folder: '-' < '.' < '/'
// < upper case < '_' < lower case.
const char* const TREE_FILES[] = {
    "a.ym", "a/b.ym", "a-b/c.snd", "Jess/Buzzmosphere.sndh", "Jess/sub/deep/er/x.SC68",
    "_x/y.Sndh", "b/a.ym", "B/a.ym", ".hidden/h.ym", "x.ym/inner.ym",
};
const char* const TREE_ORDER[] = {
    ".hidden/h.ym", "B/a.ym", "Jess/Buzzmosphere.sndh", "Jess/sub/deep/er/x.SC68", "_x/y.Sndh",
    "a-b/c.snd", "a.ym", "a/b.ym", "b/a.ym", "x.ym/inner.ym",
};

TEST_F(Tree, EveryMusicFileSortedByRelativePathWithoutFollowingFolderLinks) {
  for (const char* f : TREE_FILES) put(f);
  put("notes.txt");
  put("Jess/cover.png");
  ASSERT_EQ(mkdir((root + "/empty").c_str(), 0755), 0);
  // A link to a folder is neither entered nor listed (here it would loop); a link
  // to a file is a file.
  ASSERT_EQ(symlink("..", (root + "/Jess/up").c_str()), 0);
  ASSERT_EQ(symlink("../a.ym", (root + "/a/link.ym").c_str()), 0);
  ASSERT_EQ(symlink(root.c_str(), (root + "/loop.ym").c_str()), 0);

  ASSERT_EQ(list_music_tree(root.c_str()), 11);
  std::vector<std::string> want(std::begin(TREE_ORDER), std::end(TREE_ORDER));
  want.insert(want.begin() + 8, "a/link.ym");
  EXPECT_EQ(labels(), want);
  EXPECT_EQ(std::string(playlist[2]), root + "/Jess/Buzzmosphere.sndh");

  // Without -r, the same folder gives its own entries only, shown by name, as ever
  // (the folder x.ym and the link loop.ym included); a path ending in a slash keeps
  // its doubled slash in the entries, not in the window.
  ASSERT_EQ(list_playlist((root + "/").c_str(), 0), 3);
  EXPECT_EQ(labels(), (std::vector<std::string>{"a.ym", "loop.ym", "x.ym"}));
  EXPECT_EQ(std::string(playlist[0]), root + "//a.ym");
  ASSERT_EQ(list_playlist((root + "/").c_str(), 1), 11);
  EXPECT_EQ(std::string(playlist[1]), root + "//B/a.ym");
  EXPECT_EQ(labels()[1], "B/a.ym");
}

TEST_F(Tree, EmptyOrMissingTrees) {
  put("sub/readme.txt");
  EXPECT_EQ(list_music_tree(root.c_str()), 0);
  EXPECT_EQ(playlist_count, 0);
  put("one.ym");
  ASSERT_EQ(list_music_tree(root.c_str()), 1);
  // A root that cannot be read keeps the playlist.
  EXPECT_EQ(list_music_tree((root + "/missing").c_str()), -1);
  EXPECT_EQ(list_playlist((root + "/missing").c_str(), 0), -1);
  EXPECT_EQ(labels(), std::vector<std::string>{"one.ym"});
}

TEST_F(Tree, UnreadableFoldersAreSkippedWithOneMessageEach) {
  for (const char* f : {"ok/a.ym", "locked/b.ym", "ok/shut/c.ym", "ok/shut/inner/d.ym", "z.ym"}) put(f);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod((root + "/locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((root + "/ok/shut").c_str(), 0), 0);
  // Root reads every folder: the listing runs in a child that gives up root first.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    dup2(out[1], 2);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    int n = list_music_tree(root.c_str());
    fprintf(stderr, "count %d\n", n);
    for (int i = 0; i < playlist_count; i++) fprintf(stderr, "entry %s\n", playlist_label(i));
    fflush(stderr);
    _exit(0);
  }
  close(out[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  chmod((root + "/locked").c_str(), 0755);
  chmod((root + "/ok/shut").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
  // The folders are met in the file system's order: one message each, in any order.
  EXPECT_EQ(count_of(got, "Skipped the folder " + root + "/ok/shut: Permission denied\n"), 1u) << got;
  EXPECT_EQ(count_of(got, "Skipped the folder " + root + "/locked: Permission denied\n"), 1u) << got;
  EXPECT_EQ(count_of(got, "Skipped"), 2u) << got;
  EXPECT_NE(got.find("count 2\nentry ok/a.ym\nentry z.ym\n"), std::string::npos) << got;
}

// What draw_playlist puts on the page, against the lines drawn one by one.
class TreeWindow : public Tree {
 protected:
  void SetUp() override {
    Tree::SetUp();
    shown.assign(SCREEN_WIDTH * SCREEN_HEIGHT, 0);
    screen_pixels = {shown.data(), SCREEN_WIDTH * 2, SCREEN_WIDTH, SCREEN_HEIGHT};
    for (int i = 0; i < FONT_BYTES; i++) font[i] = static_cast<uint8_t>(i * 37 + i / 8);
  }
  void TearDown() override {
    screen_pixels = {};
    memset(font, 0, sizeof font);
    Tree::TearDown();
  }
  // Expects the window's line at y to be text, padded to 38 characters.
  void expect_line(int y, const std::string& text, bool cursor) {
    std::vector<uint16_t> want(shown.size(), 0);
    screen_pixels.pixels = want.data();
    std::string line = text + std::string(38 - text.size(), ' ');
    draw_text(8, y, cursor ? COLOUR_BLACK : COLOUR_WHITE, cursor ? COLOUR_HIGHLIGHT : COLOUR_NONE, line.c_str());
    screen_pixels.pixels = shown.data();
    for (int r = 0; r < 10; r++)
      for (int x = 0; x < SCREEN_WIDTH; x++)
        ASSERT_EQ(shown[(y + r) * SCREEN_WIDTH + x], want[(y + r) * SCREEN_WIDTH + x])
            << "\"" << text << "\" at x " << x << ", row " << y + r;
  }
  std::vector<uint16_t> shown;
};

TEST_F(TreeWindow, RelativePathsCutFromTheLeftWhenTooWide) {
  const std::string d34 = std::string(30, 'd') + "/abc";   // 34 characters
  const std::string f38 = d34 + "/xyz.ym";                  // 41 characters: cut
  const std::string f37 = std::string(30, 'e') + "/xy.ym";  // 37: whole
  const std::string f38b = std::string(31, 'e') + "/xy.ym"; // 38: whole
  for (const std::string& f : {std::string("Jess/Buzzmosphere.sndh"), f38, f37, f38b}) put(f);
  ASSERT_EQ(list_music_tree(root.c_str()), 4);
  cursor_index = 1;
  draw_playlist();
  // Byte order: "Jess" < "ddd..." < "eee..."; the cursor's line is at y = 170.
  expect_line(160, "Jess/Buzzmosphere.sndh", false);
  expect_line(170, "..." + f38.substr(f38.size() - 35), true);
  expect_line(180, f37, false);
  expect_line(190, f38b, false);
  EXPECT_EQ(f38.substr(f38.size() - 35), std::string(24, 'd') + "/abc/xyz.ym");

  // Without -r the window shows the names alone, as ever, and a long one loses its end.
  ASSERT_EQ(list_playlist((root + "/").c_str(), 0), 0);
  const std::string long_name = std::string(40, 'n') + ".ym";
  put("top.ym");
  put(long_name);
  ASSERT_EQ(list_playlist(root.c_str(), 0), 2);
  cursor_index = 1;
  shown.assign(shown.size(), 0);
  draw_playlist();
  expect_line(160, long_name.substr(0, 38), false);
  expect_line(170, "top.ym", true);
}

TEST_F(TreeWindow, SixThousandEntriesInOrderWithTheCursorAnywhere) {
  // 60 folders of 100 names, made in an order unlike the sorted one.
  std::vector<std::string> want;
  for (int d = 59; d >= 0; d--)
    for (int f = 99; f >= 0; f--) {
      char rel[96];
      snprintf(rel, sizeof rel, "%s%02d/%c%03d-%s.%s", d % 2 ? "Artist" : "artist", d, f % 3 ? 'T' : 't', f,
               std::string(d % 7 * 4, 'n').c_str(), f % 4 ? "sndh" : "ym");
      put(rel);
      want.push_back(rel);
    }
  ASSERT_EQ(list_music_tree(root.c_str()), 6000);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(labels(), want);

  for (int cursor : {0, 2999, 5999}) {
    cursor_index = cursor;
    shown.assign(shown.size(), 0);
    draw_playlist();
    for (int i = std::max(0, cursor - 5); i <= std::min(5999, cursor + 5); i++) {
      const std::string& label = want[i];
      std::string text = label.size() > 38 ? "..." + label.substr(label.size() - 35) : label;
      expect_line(170 + 10 * (i - cursor), text, i == cursor);
    }
  }
}

#if CHIPTIDE_HAVE_ZIP

class Zip : public Tree {
 protected:
  void SetUp() override {
    Tree::SetUp();
    if (run_status("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 is missing: no ZIP to test";
  }
};

TEST_F(Zip, MembersListLikeTheSameTreeAndPlayFromMemory) {
  std::vector<uint8_t> tune = ym3_tune(150), other = ym3_tune(250);
  for (const char* f : TREE_FILES) put(f, tune);
  put("Jess/sub/long.ym", other);
  put("notes.txt", tune);
  std::string manifest = "dir\tJess/\ndir\tJess/sub/\n";
  int n = 0;
  for (const char* f : TREE_FILES)
    manifest += std::string(n++ % 2 ? "stored\t" : "deflated\t") + f + "\t" + root + "/" + f + "\n";
  manifest += "deflated\tJess/sub/long.ym\t" + root + "/Jess/sub/long.ym\n";
  manifest += "stored\tnotes.txt\t" + root + "/notes.txt\n";
  ASSERT_TRUE(make_zip("tunes.zip", manifest));
  const std::string zip = dir + "/tunes.zip";

  ASSERT_EQ(list_music_tree(root.c_str()), 11);
  std::vector<std::string> folder = labels();
  // The archive with or without -r: the same order and the same window.
  for (int recursive : {0, 1}) {
    ASSERT_EQ(list_playlist(zip.c_str(), recursive), 11);
    EXPECT_EQ(labels(), folder);
    EXPECT_EQ(std::string(playlist[0]), zip + "/.hidden/h.ym");
  }
  // Each member, stored or deflated, opens from memory with its own bytes.
  TvoxPlayer* p = tvox_init();
  testing::internal::CaptureStdout();
  for (int i = 0; i < playlist_count; i++) {
    bool ym = std::string(playlist[i]).size() > 3 && std::string(playlist[i]).substr(std::string(playlist[i]).size() - 3) == ".ym";
    if (!ym) continue;
    ASSERT_EQ(open_playlist_entry(p, playlist[i]), 0) << playlist[i];
    EXPECT_EQ(p->type, TVOX_YM);
    EXPECT_EQ(tvox_get_length(p), labels()[i] == "Jess/sub/long.ym" ? 5000 : 3000) << playlist[i];
    tvox_close(p);
  }
  // A file outside the archive still opens from its path.
  EXPECT_EQ(open_playlist_entry(p, (root + "/a.ym").c_str()), 0);
  EXPECT_EQ(p->type, TVOX_YM);
  tvox_close(p);
  testing::internal::GetCapturedStdout();
  tvox_quit(p);
}

TEST_F(Zip, BadMembersGetOneMessageEach) {
  std::vector<uint8_t> tune = ym3_tune(100);
  put("t.ym", tune);
  const std::string src = root + "/t.ym";
  ASSERT_TRUE(make_zip("bad.zip",
                       "stored\tA/good.ym\t" + src + "\n"      // plays
                       "stored\tA/crc.ym\t" + src + "\n"       // bad CRC, found when read
                       "deflated\tB/inflate.ym\t" + src + "\n"   // deflated data damaged
                       "deflated\tB/method.ym\t" + src + "\n"  // a method nobody knows
                       "zeros\tC/big.ym\t16777217\n"           // one byte over 16 MB
                       "zeros\tC/limit.ym\t16777216\n"         // exactly 16 MB: listed
                       "stored\tD/last.sndh\t" + src + "\n"
                       "badcrc\tA/crc.ym\nbaddata\tB/inflate.ym\nmethod\tB/method.ym\t77\n"));
  const std::string zip = dir + "/bad.zip";
  std::string err = stderr_of(dir + "/err.txt", [&] { EXPECT_EQ(list_playlist(zip.c_str(), 0), 5); });
  EXPECT_EQ(err, "Skipped " + zip + "/B/method.ym: compression method not supported\n"
                 "Skipped " + zip + "/C/big.ym: larger than 16 MB\n");
  EXPECT_EQ(labels(), (std::vector<std::string>{"A/crc.ym", "A/good.ym", "B/inflate.ym", "C/limit.ym", "D/last.sndh"}));

  struct Case {
    const char* member;
    const char* message;  // null: the member reads whole
  } cases[] = {{"A/good.ym", nullptr},  // message: a part of libzip's reason
               {"A/crc.ym", "CRC error"},
               {"B/inflate.ym", "Zlib error"},
               {"C/limit.ym", nullptr}};
  const std::vector<std::string> listed = labels();
  for (const Case& c : cases) {
    const std::string name = zip + "/" + c.member;
    int i = static_cast<int>(std::find(listed.begin(), listed.end(), c.member) - listed.begin());
    ASSERT_LT(i, playlist_count);
    TvoxPlayer* p = tvox_init();
    testing::internal::CaptureStdout();
    int opened = 0;
    err = stderr_of(dir + "/err.txt", [&] { opened = open_playlist_entry(p, playlist[i]); });
    testing::internal::GetCapturedStdout();
    if (c.message) {
      EXPECT_EQ(opened, -1) << c.member;
      // One line, libzip's reason in it.
      EXPECT_EQ(err.rfind("Unable to read " + name + ": ", 0), 0u) << err;
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_EQ(count_of(err, "\n"), 1u) << err;
      EXPECT_EQ(p->type, TVOX_NONE);
    } else {
      // 16 MB of zeros read whole, which the YM loader then refuses.
      EXPECT_EQ(err, "") << c.member;
      EXPECT_EQ(opened, std::string(c.member) == "A/good.ym" ? 0 : -1) << c.member;
    }
    tvox_quit(p);
  }
}

TEST_F(Zip, SixThousandMembersInTheTreesOrder) {
  std::string manifest;
  std::vector<std::string> want;
  put("x.sndh", {1, 2, 3});
  for (int i = 5999; i >= 0; i--) {
    char rel[64];
    snprintf(rel, sizeof rel, "%c%d/%s/%05d.sndh", i % 2 ? 'A' : 'a', i % 40, i % 3 ? "sub" : "Sub", i);
    want.push_back(rel);
    manifest += std::string("stored\t") + rel + "\t" + root + "/x.sndh\n";
  }
  ASSERT_TRUE(make_zip("big.zip", manifest));
  ASSERT_EQ(list_playlist((dir + "/big.zip").c_str(), 1), 6000);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(labels(), want);
}

TEST_F(Zip, NotAnArchive) {
  put("fake.zip", {'P', 'K', 1, 2});
  const std::string fake = root + "/fake.zip";
  std::string err = stderr_of(dir + "/err.txt", [&] { EXPECT_EQ(list_playlist(fake.c_str(), 0), -1); });
  EXPECT_EQ(err, "Unable to open the ZIP archive " + fake + ": Not a zip archive\n");
}

#else

TEST(Zip, BuildWithoutLibzip) {
  EXPECT_EQ(zip_tree_supported(), 0);
  GTEST_SKIP() << "built without libzip: ZIP archives are not supported, their tests do not run";
}

#endif

}  // namespace
