// Configuration store: lookup, limits, the file reader's number forms and
// skipped lines, save/load round trip and a save that fails half-way.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/api68_services.h"
#include "engine/config68.h"
#include "files/rsc68.h"

namespace fs = std::filesystem;

namespace {

// Runs the configuration calls against real files in a throwaway directory. Each test starts with
// that directory as the user path, a share path that does not exist and an empty message queue, so
// results depend only on the config.txt the test itself writes or saves. Values travel as a plain
// int array with one slot per row of SC68config_table, and tests compare whole arrays so that a
// stray change in another row shows up. Return codes are checked together with the queued
// messages.
class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    api68_set_alloc_handler(std::malloc);
    api68_set_free_handler(std::free);
    // mkdtemp replaces the six X's in place, so this has to be a writable array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/config_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SC68rsc_set_user(dir_.c_str());
    SC68rsc_set_share((dir_ + "/no-share").c_str());
    clear_errors();
  }
  void TearDown() override {
    SC68rsc_set_user(nullptr);
    SC68rsc_set_share(nullptr);
    fs::remove_all(dir_);
  }
  // Each call to api68_last_error takes one message off the queue and null means it is empty, so a
  // message left here would be mistaken for the next test's.
  static void clear_errors() {
    while (api68_last_error()) {
    }
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the test loads it.
  void write_file(const std::string& text) { std::ofstream(dir_ + "/config.txt") << text; }
  std::string read_file() {
    std::ifstream f(dir_ + "/config.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

// ASSERT_EQ needs a void function, and a failure returns from this helper only, not from the
// calling test.
void defaults(int* v) { ASSERT_EQ(SC68config_default(v), 0); }

TEST_F(Config, LookupIgnoresCase) {
  EXPECT_EQ(SC68config_get_id("version"), 0);
  EXPECT_EQ(SC68config_get_id("VERSION"), 0);
  EXPECT_EQ(SC68config_get_id("VerSion"), 0);
  EXPECT_EQ(SC68config_get_id("total_time"), 6);
  EXPECT_EQ(SC68config_get_id("bogus"), -1);
  EXPECT_STREQ(api68_last_error(), "SC68config_get_id(bogus) : Not found");
  EXPECT_EQ(SC68config_get_id(nullptr), -1);
  EXPECT_STREQ(api68_last_error(), "SC68config_get_id() : NULL pointer");
  EXPECT_EQ(SC68config_check(nullptr), -1);
  EXPECT_STREQ(api68_last_error(), "SC68config_check() : NULL pointer");
  EXPECT_EQ(SC68config_load(nullptr), -1);
  EXPECT_EQ(SC68config_save(nullptr), -1);
}

TEST_F(Config, LimitsClampAllButTheUnlimitedRow) {
  // Rows 0 to 4 each break one limit: 96000 comes down to 50000 and -5 up to 0. Row 5 is in range,
  // and the last row, whose limits are both 0, keeps even -123456.
  int v[SC68CONFIG_COUNT] = {-1, 96000, 70000, -5, 100000, 3, -123456};
  EXPECT_EQ(SC68config_check(v), 0);
  const int want[SC68CONFIG_COUNT] = {0, 50000, 65536, 0, 86400, 3, -123456};
  for (int i = 0; i < SC68CONFIG_COUNT; ++i) EXPECT_EQ(v[i], want[i]) << SC68config_table[i].name;
  defaults(v);
  const int def[SC68CONFIG_COUNT] = {221, 44100, 20480, 1, 4, 180, 0};
  for (int i = 0; i < SC68CONFIG_COUNT; ++i) EXPECT_EQ(v[i], def[i]) << SC68config_table[i].name;
}

TEST_F(Config, ReaderLines) {
  struct Case {
    const char* file;
    int row, value;
  };
  const Case cases[] = {
      {"amiga_blend   =   32768   [       0..   65536] (20480) blend\n", 2, 32768},
      {"sampling_rate = 96000\n", 1, 50000},      // clamped after reading
      {"sampling_rate = 0x1F40\n", 1, 8000},      // hexadecimal
      {"sampling_rate = 0X1f40\n", 1, 8000},
      {"sampling_rate = 017\n", 1, 6000},         // octal 15, then clamped
      {"  \tVERSION = 300\n", 0, 300},
      {"force_track = -5\n", 3, 0},
      {"total_time = -77\n", 6, -77},
      {"total_time = +9123\n", 6, 9123},
      {"default_time=60\n", 5, 60},               // "=" right after the name
      {"default_time =\t \n", 5, 0},              // no digits
      {"skip_time = 12:30\n", 4, 12},             // the number ends at ':'
      {"skip_time = 12_3\n", 4, 12},
      {"skip_time = 1\r\n", 4, 1},
      {"skip_time = 5000\nskip_time = 7\n", 4, 7},  // a later line wins
      {"force_track = 500\n", 3, 99},
      {"total_time = 4294967297\n", 6, 1},        // wraps modulo 2^32
      {"# force_track = 9\n\n(C) force_track = 9\nforce_track 9\n", 3, 1},  // all skipped
  };
  for (const Case& c : cases) {
    write_file(c.file);
    int v[SC68CONFIG_COUNT];
    ASSERT_EQ(SC68config_load(v), 0) << c.file;
    int want[SC68CONFIG_COUNT];
    defaults(want);
    // Only the case's own row may differ from the defaults, so each case also shows that load
    // fills the rows the file doesn't mention.
    want[c.row] = c.value;
    for (int i = 0; i < SC68CONFIG_COUNT; ++i) EXPECT_EQ(v[i], want[i]) << c.file << " row " << i;
  }
  EXPECT_EQ(api68_last_error(), nullptr);  // none of these pushed a message

  // An unknown name queues a message but doesn't stop the reader: the next line still counts and
  // load returns 0.
  write_file("bogus = 1\nforce_track = 3\n");
  int v[SC68CONFIG_COUNT];
  ASSERT_EQ(SC68config_load(v), 0);
  EXPECT_EQ(v[3], 3);
  EXPECT_STREQ(api68_last_error(), "SC68config_get_id(bogus) : Not found");
}

TEST_F(Config, MissingFileLeavesDefaults) {
  // No default is 7, so a slot that load left untouched would show.
  int v[SC68CONFIG_COUNT] = {7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(SC68config_load(v), -1);
  EXPECT_STREQ(api68_last_error(), "SC68rsc_open(1,config,1) : not found");
  int want[SC68CONFIG_COUNT];
  defaults(want);
  for (int i = 0; i < SC68CONFIG_COUNT; ++i) EXPECT_EQ(v[i], want[i]);
}

TEST_F(Config, SaveWritesTheFileThatLoadReadsBack) {
  // All values lie within their limits, and all but the version differ from the defaults, so a
  // load that merely returned defaults would fail.
  int v[SC68CONFIG_COUNT] = {221, 22050, 0, 0, 86400, 1, 9123};
  ASSERT_EQ(SC68config_save(v), 0);
  std::string text = read_file();
  std::istringstream lines(text);
  std::string line;
  int n = 0, header = 0;
  while (std::getline(lines, line)) {
    ++n;
    if (n <= 13) header += line.empty() ? 0 : 1;
    if (n == 15) {
      EXPECT_EQ(line, "sampling_rate =   22050   [    6000..   50000] (44100) sampling rate in Hz");
    }
  }
  EXPECT_EQ(n, 13 + SC68CONFIG_COUNT);
  EXPECT_EQ(header, 13);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(text.rfind("# -*- sc68 config file -*-\n", 0), 0u);
  EXPECT_NE(text.find("total_time    =    9123   [       0..       0] (    0) total of music played"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ + "/config.tmp.txt"));

  int back[SC68CONFIG_COUNT];
  ASSERT_EQ(SC68config_load(back), 0);
  for (int i = 0; i < SC68CONFIG_COUNT; ++i) EXPECT_EQ(back[i], v[i]) << SC68config_table[i].name;
  EXPECT_EQ(api68_last_error(), nullptr);  // the header reads without a message
}

TEST_F(Config, FailedSaveKeepsThePreviousFile) {
  int v[SC68CONFIG_COUNT];
  defaults(v);
  v[SC68CONFIG_TOTAL_TIME] = 987654;
  ASSERT_EQ(SC68config_save(v), 0);
  const std::string before = read_file();

  // A file-size limit makes the write stop part-way, as a full card would.
  struct rlimit old_limit, limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  limit = old_limit;
  // Seven rows of over 50 characters already exceed 300 bytes. Only the soft limit drops, so it
  // can be raised again afterwards.
  limit.rlim_cur = 300;
  // By default SIGXFSZ would kill the test process; ignored, it lets the write fail with an error
  // that save can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  v[SC68CONFIG_TOTAL_TIME] = 1;
  int r = SC68config_save(v);
  // Limit and handler are restored before any check, since a failing assertion in between would
  // leave them in force for later tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(r, -1);
  EXPECT_EQ(read_file(), before);
  EXPECT_FALSE(fs::exists(dir_ + "/config.tmp.txt"));

  // An unwritable user directory: nothing is written anywhere.
  SC68rsc_set_user((dir_ + "/missing/deeper").c_str());
  EXPECT_EQ(SC68config_save(v), -1);
  EXPECT_STREQ(api68_last_error(), "SC68rsc_open(1,config.tmp,2) : not found");
}

}  // namespace
