// Several engines at once: each has its own machine, so tunes played side by
// side, interleaved in one thread or each in a thread of its own, sound exactly
// as they do alone.
#include <cstdlib>
#include <memory>
#include <thread>

#include "tests/engine/engine_test_util.h"

using namespace engine_test;

namespace {

struct Tune {
  const char* file;
  int track;  // 0: the file's default
};

// The demo disk's YM-2149, STE and Paula tracks and a real SNDH tune: every chip,
// the MFP's timers and the operating system's traps.
const Tune TUNES[] = {
    {"demo/10-disk68.sc68", 1}, {"demo/10-disk68.sc68", 2}, {"demo/10-disk68.sc68", 3}, {"demo/11-harbour.sndh", 0}};
constexpr int TUNE_COUNT = sizeof TUNES / sizeof TUNES[0];
constexpr int WORDS = 44100 * 3;
// One 50 Hz frame's words at a time, when the engines take turns.
constexpr int TURN = 882;

class Player {
 public:
  Player(const Tune& tune, const std::string& user) {
    Api68Init init{};
    init.alloc = [](size_t n) { return std::malloc(n); };
    init.free = [](void* p) { std::free(p); };
    init.user_path = user.c_str();
    init.shared_path = CHIPTIDE_SOURCE_DIR "/data";
    init.config_readonly = 1;
    engine_ = api68_init(&init);
    if (!engine_) return;
    const std::vector<uint8_t> bytes = read_file(std::string(CHIPTIDE_SOURCE_DIR) + "/" + tune.file);
    ok_ = api68_load_memory(engine_, bytes.data(), int(bytes.size())) == 0 &&
          (tune.track == 0 || api68_play(engine_, tune.track) == 0) &&
          api68_process(engine_, nullptr, 0) == API68_TRACK_CHANGED;
  }
  ~Player() {
    api68_close(engine_);
    api68_shutdown(engine_);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  bool ok() const { return ok_; }
  // The next count words; empty once the track has stopped or failed.
  bool play(std::vector<StereoWord>& out, int count) {
    std::vector<StereoWord> words(size_t(count), 0);
    const int status = api68_process(engine_, words.data(), count);
    if (status < 0 || (status & API68_TRACK_CHANGED)) return false;
    out.insert(out.end(), words.begin(), words.end());
    return true;
  }
  Api68Engine* engine() const { return engine_; }

 private:
  Api68Engine* engine_ = nullptr;
  bool ok_ = false;
};

class EngineInstancesTest : public ::testing::Test {
 protected:
  TempDir user;

  void SetUp() override {
    for (const Tune& t : TUNES) {
      Player p(t, user.path);
      ASSERT_TRUE(p.ok()) << t.file << " " << t.track;
      std::vector<StereoWord> words;
      ASSERT_TRUE(p.play(words, WORDS)) << t.file << " " << t.track;
      alone.push_back(words);
      EXPECT_EQ(cpu68_error_pop(&p.engine()->cpu), nullptr);
    }
    for (int i = 1; i < TUNE_COUNT; ++i) ASSERT_NE(alone[size_t(i)], alone[0]) << "the tunes differ";
  }

  std::vector<std::vector<StereoWord>> alone;
};

TEST_F(EngineInstancesTest, EnginesTakingTurnsInOneThreadPlayAsAlone) {
  std::vector<std::unique_ptr<Player>> players;
  for (const Tune& t : TUNES) {
    players.push_back(std::make_unique<Player>(t, user.path));
    ASSERT_TRUE(players.back()->ok());
  }
  std::vector<std::vector<StereoWord>> played(TUNE_COUNT);
  for (int done = 0; done < WORDS; done += TURN)
    for (int i = 0; i < TUNE_COUNT; ++i) ASSERT_TRUE(players[size_t(i)]->play(played[size_t(i)], std::min(TURN, WORDS - done)));
  for (int i = 0; i < TUNE_COUNT; ++i) EXPECT_EQ(played[size_t(i)], alone[size_t(i)]) << TUNES[i].file << " " << TUNES[i].track;

  // An engine's messages stay its own.
  for (auto& p : players)
    while (api68_error(p->engine())) {
    }
  EXPECT_EQ(api68_play(players[0]->engine(), 9), -1);
  EXPECT_EQ(api68_error(players[1]->engine()), nullptr);
  EXPECT_STREQ(api68_error(players[0]->engine()), "track [9] out of range [3]");
}

TEST_F(EngineInstancesTest, EnginesInThreadsOfTheirOwnPlayAsAlone) {
  std::vector<std::vector<StereoWord>> played(TUNE_COUNT);
  std::vector<std::thread> threads;
  const std::string dir = user.path;
  for (int i = 0; i < TUNE_COUNT; ++i)
    threads.emplace_back([&played, &dir, i] {
      Player p(TUNES[i], dir);
      if (!p.ok()) return;
      for (int done = 0; done < WORDS; done += TURN)
        if (!p.play(played[size_t(i)], std::min(TURN, WORDS - done))) return;
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < TUNE_COUNT; ++i) EXPECT_EQ(played[size_t(i)], alone[size_t(i)]) << TUNES[i].file << " " << TUNES[i].track;
}

}  // namespace
