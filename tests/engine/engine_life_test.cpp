// Engine life: start-up with its rate limits and failure paths, a second
// engine beside the first, shutdown with and without an engine.

#include "tests/engine/engine_test_util.h"
#include "files/rsc68.h"

using namespace engine_test;

namespace {

// Allocation handlers that count live blocks and can fail the n-th request.
struct CountingHeap {
  // Shared by all tests in the process, so a block leaked in one test would show up in a later
  // test's check for 0.
  static inline int live = 0;
  static inline int calls = 0;
  // Requests count from 0, so -1 matches none and turns failing off.
  static inline int fail_at = -1;
  static void* alloc(size_t n) {
    // The refused request is counted in calls but not in live. With fail_at = 2, requests 0 and 1
    // succeed, request 2 gets null and request 3 succeeds again.
    if (calls++ == fail_at) return nullptr;
    ++live;
    return std::malloc(n);
  }
  static void release(void* p) {
    if (p) --live;
    std::free(p);
  }
};

std::vector<std::string> debug_lines;

void collect_debug(void*, const char* format, va_list list) {
  // Longer messages are cut to 511 characters and still terminated.
  char line[512];
  vsnprintf(line, sizeof line, format, list);
  debug_lines.push_back(line);
}

class EngineLifeTest : public ::testing::Test {
 protected:
  TempDir user;

  // The record points into user.path, so it must not outlive the fixture.
  Api68Init make_init(int rate) {
    Api68Init init{};
    init.sampling_rate = rate;
    init.alloc = CountingHeap::alloc;
    init.free = CountingHeap::release;
    init.user_path = user.path.c_str();
    init.shared_path = user.path.c_str();
    init.debug = collect_debug;
    return init;
  }
  // The debug handler belongs to no engine, so it is taken out by hand after each test.
  void TearDown() override { api68_set_debug_handler(nullptr); }
};

TEST_F(EngineLifeTest, SamplingRateIsClampedAndTakenFromTheConfiguration) {
  struct Case {
    int requested, expected;
  };
  // 96000 is cut to the upper limit, 1000 is raised to the lower one, 22050 passes unchanged, and
  // 0 asks for the default.
  for (const Case c : {Case{96000, 50000}, Case{1000, 6000}, Case{22050, 22050}, Case{0, 44100}}) {
    // Shutdown saves config.txt. Left in place, the file of an earlier round could supply the rate
    // in the last case, which gives none.
    std::remove((user.path + "/config.txt").c_str());
    Api68Init init = make_init(c.requested);
    Api68Engine* e = api68_init(&init);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(init.sampling_rate, c.expected) << c.requested;
    // A rate of 0 only asks; the 70000 on the next line sets, and answers the clamped rate.
    EXPECT_EQ(api68_sampling_rate(e, 0), c.expected);
    EXPECT_EQ(api68_sampling_rate(e, 70000), 50000);
    EXPECT_EQ(e->sampling_rate, 50000);
    api68_shutdown(e);
  }
  // The configuration's rate is used when the caller gives none.
  {
    // The block closes the stream, so the line is on disk before api68_init reads it.
    std::ofstream cfg(user.path + "/config.txt");
    cfg << "sampling_rate = 32000\n";
  }
  Api68Init init = make_init(0);
  Api68Engine* e = api68_init(&init);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(init.sampling_rate, 32000);
  api68_shutdown(e);
  // Without an engine there are no chips: the rate they would take.
  EXPECT_EQ(api68_sampling_rate(nullptr, 0), 44100);
  EXPECT_EQ(api68_sampling_rate(nullptr, 70000), 50000);
  EXPECT_EQ(api68_sampling_rate(nullptr, 1000), 6000);
}

TEST_F(EngineLifeTest, SecondEngineLivesBesideTheFirstAndShutdownSavesTheConfiguration) {
  Api68Init init = make_init(0);
  Api68Engine* e = api68_init(&init);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(init.user_path), user.path);
  Api68Init again = make_init(0);
  Api68Engine* other = api68_init(&again);
  ASSERT_NE(other, nullptr);
  // Each call takes one message off a stack. Emptying both engines' stacks and the thread's own
  // (null) leaves the message pushed below as the only one.
  for (Api68Engine* engine : {e, other, static_cast<Api68Engine*>(nullptr)})
    while (api68_error(engine)) {
    }
  EXPECT_EQ(api68_error_push("only on this thread's stack"), -1);
  EXPECT_EQ(api68_error(e), nullptr);
  api68_shutdown(other);
  // The directories are the process's: the first engine still has them.
  const char* share = nullptr;
  const char* home = nullptr;
  SC68rsc_get_paths(&share, &home);
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(std::string(home), user.path);
  EXPECT_STREQ(api68_error(nullptr), "only on this thread's stack");

  e->amiga_blend = 32768;
  // The file holds whole seconds: 90500 ms is saved as 91 and comes back as 91000 ms.
  e->default_time_ms = 90500;
  api68_shutdown(e);
  const std::vector<uint8_t> saved = read_file(user.path + "/config.txt");
  const std::string text(saved.begin(), saved.end());
  EXPECT_NE(text.find("amiga_blend   =   32768"), std::string::npos) << text;
  EXPECT_NE(text.find("default_time  =      91"), std::string::npos) << text;

  // The next engine reads them back.
  Api68Init next = make_init(0);
  e = api68_init(&next);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->amiga_blend, 32768);
  EXPECT_EQ(e->default_time_ms, 91000u);
  int value = 0;
  // The lookup ignores case: the file spells this key in lower case.
  const int id = api68_config_id(e, "AMIGA_BLEND");
  EXPECT_EQ(api68_config_get(e, id, &value), 0);
  EXPECT_EQ(value, 32768);
  // A value above the range is accepted here; after the check the engine holds the limit, 65536.
  EXPECT_EQ(api68_config_set(e, id, 70000), 0);
  api68_config_check(e);
  EXPECT_EQ(e->amiga_blend, 65536);
  EXPECT_EQ(api68_config_get(e, 7, &value), -1);
  EXPECT_EQ(api68_config_set(e, -1, 0), -1);
  EXPECT_EQ(api68_config_get(nullptr, 0, &value), -1);
  api68_shutdown(e);
}

TEST_F(EngineLifeTest, ShutdownWithoutEngineClearsDirectories) {
  // No api68_init runs in this test to install the handlers.
  api68_set_alloc_handler(CountingHeap::alloc);
  api68_set_free_handler(CountingHeap::release);
  EXPECT_STREQ(api68_set_user_path(nullptr, "/somewhere"), "/somewhere");
  api68_shutdown(nullptr);
  const char* share = nullptr;
  const char* home = nullptr;
  // The variable decides the home directory only if shutdown has dropped "/somewhere".
  setenv("SC68_HOME", user.path.c_str(), 1);
  SC68rsc_get_paths(&share, &home);
  unsetenv("SC68_HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(std::string(home), user.path);
  SC68rsc_set_user(nullptr);
  SC68rsc_set_share(nullptr);
}

TEST_F(EngineLifeTest, EveryFailedInitLeavesNothingBehind) {
  // Missing record and missing handlers.
  EXPECT_EQ(api68_init(nullptr), nullptr);
  EXPECT_STREQ(api68_last_error(), "api68_init() : missing init struct");
  Api68Init no_free = make_init(0);
  no_free.free = nullptr;
  EXPECT_EQ(api68_init(&no_free), nullptr);
  EXPECT_STREQ(api68_last_error(), "api68_init() : missing dynamic memory handler(s)");

  // A disk left attached is released with the engine.
  {
    Api68Init init = make_init(0);
    Api68Engine* e = api68_init(&init);
    ASSERT_NE(e, nullptr);
    const std::vector<uint8_t> disk = read_file(fixture_path("sndh_probe.bin"));
    ASSERT_EQ(api68_load_memory(e, disk.data(), int(disk.size())), 0);
    api68_shutdown(e);
    SC68rsc_set_user(nullptr);
    SC68rsc_set_share(nullptr);
    EXPECT_EQ(CountingHeap::live, 0);
  }

  // A full start: count its allocations (directories first, then the engine's).
  Api68Init init = make_init(0);
  CountingHeap::calls = 0;
  CountingHeap::fail_at = -1;
  Api68Engine* e = api68_init(&init);
  ASSERT_NE(e, nullptr);
  // Read before shutdown, so that only the requests of the start itself are counted.
  const int total = CountingHeap::calls;
  api68_shutdown(e);
  ASSERT_EQ(CountingHeap::live, 0);

  // Failing each allocation in turn leaves only the directories' copies.
  for (int n = 0; n < total; ++n) {
    // Each attempt begins without directories, as the counted start did, so that request n is the
    // same one in both.
    SC68rsc_set_user(nullptr);
    SC68rsc_set_share(nullptr);
    Api68Init attempt = make_init(0);
    CountingHeap::calls = 0;
    CountingHeap::fail_at = n;
    debug_lines.clear();
    Api68Engine* r = api68_init(&attempt);
    // Failing ends here, so the shutdown and the next start get their memory.
    CountingHeap::fail_at = -1;
    if (r) {
      api68_shutdown(r);  // a failed directory copy or configuration read is not fatal
      EXPECT_EQ(CountingHeap::live, 0) << "allocation " << n;
      continue;
    }
    EXPECT_EQ(debug_lines.back(), "api68_init(): Failed\n") << "allocation " << n;
    const int directories = CountingHeap::live;
    // The two blocks allowed are the user and shared paths; once they are cleared below, any block
    // still live would be a leak from the failed start.
    EXPECT_LE(directories, 2) << "allocation " << n;
    SC68rsc_set_user(nullptr);
    SC68rsc_set_share(nullptr);
    EXPECT_EQ(CountingHeap::live, 0) << "allocation " << n;
    // The next start works.
    Api68Init ok = make_init(0);
    Api68Engine* again = api68_init(&ok);
    ASSERT_NE(again, nullptr) << "after failing allocation " << n;
    api68_shutdown(again);
    EXPECT_EQ(CountingHeap::live, 0);
  }
  // Empties this thread's error stack, so that no message of the failed starts reaches a later
  // test.
  while (api68_last_error()) {
  }
}

}  // namespace
