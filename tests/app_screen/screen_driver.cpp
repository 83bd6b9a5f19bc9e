// Runs the real chiptide under Xvfb on a folder of YM tunes and presses keys as a
// user would, checking after each step the pixels that show the state, the audio
// the device received and, at the end, the exit status and standard output.
// Exits 77 (skipped) when Xvfb, xdotool or ImageMagick are missing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/frontend.h"
#include "tests/app/scratch.h"
#include "tests/app/ym3_fixture.h"

namespace {

constexpr int SKIP = 77;
const std::string ART = ARTIFACT_DIR;

int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    failures++;
    fprintf(stderr, "FAIL: %s\n", what.c_str());
  }
}

bool have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Starts Xvfb on a free display with a screen of the page times scale; its pid,
// with the display name filled in. -noreset: an X server resets when its last
// client leaves, and a client that connects during the reset is refused. Here the
// player would connect just after xdotool's check of the screen has left.
pid_t start_xvfb(std::string& display, int scale) {
  const std::string screen = std::to_string(SCREEN_WIDTH * scale) + "x" + std::to_string(SCREEN_HEIGHT * scale) + "x24";
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 3);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The number ends with a newline; a read may return only its first digits.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return -1;
  display = ":" + number;
  return pid;
}

// Whether the X server on DISPLAY answers, within five seconds, with a screen of
// the page times scale.
bool display_ready(int scale) {
  const std::string want = std::to_string(SCREEN_WIDTH * scale) + " " + std::to_string(SCREEN_HEIGHT * scale);
  for (int i = 0; i < 50; i++) {
    FILE* p = popen("xdotool getdisplaygeometry 2>/dev/null", "r");
    char line[64] = {};
    bool got = p && fgets(line, sizeof line, p) != nullptr;
    if (p) pclose(p);
    if (got && want == std::string(line, strcspn(line, "\n"))) return true;
    usleep(100 * 1000);
  }
  return false;
}

// The screen as an RGB screenshot: the page, or the window of a scaled page.
struct Shot {
  std::vector<uint8_t> rgb;
  int width = SCREEN_WIDTH;
  const uint8_t* at(int x, int y) const { return &rgb[(y * width + x) * 3]; }
  bool black(int x, int y) const { const uint8_t* p = at(x, y); return p[0] < 40 && p[1] < 40 && p[2] < 40; }
  bool white(int x, int y) const { const uint8_t* p = at(x, y); return p[0] > 240 && p[1] > 240 && p[2] > 240; }
  bool highlight(int x, int y) const {
    const uint8_t* p = at(x, y);
    return p[0] > 240 && p[1] > 240 && p[2] > 100 && p[2] < 170;
  }
};

bool take_shot(const std::string& name, Shot& shot, int scale = 1) {
  std::string png = ART + "/" + name + ".png", raw = ART + "/" + name + ".rgb";
  std::string cmd = "import -window root '" + png + "' && convert '" + png + "' -depth 8 'rgb:" + raw + "'";
  if (system(cmd.c_str()) != 0) return false;
  std::string bytes = slurp(raw);
  unlink(raw.c_str());
  shot.rgb.assign(bytes.begin(), bytes.end());
  shot.width = SCREEN_WIDTH * scale;
  return shot.rgb.size() == size_t(SCREEN_WIDTH * SCREEN_HEIGHT * scale * scale * 3);
}

// The page a window of scale x scale blocks shows: the top left pixel of each
// block; the blocks whose pixels are not all alike are counted into uneven.
Shot page_of(const Shot& window, int scale, int* uneven) {
  Shot page;
  page.rgb.resize(SCREEN_WIDTH * SCREEN_HEIGHT * 3);
  *uneven = 0;
  for (int y = 0; y < SCREEN_HEIGHT; y++)
    for (int x = 0; x < SCREEN_WIDTH; x++) {
      const uint8_t* corner = window.at(x * scale, y * scale);
      bool even = true;
      for (int j = 0; j < scale; j++)
        for (int i = 0; i < scale; i++) even = even && memcmp(window.at(x * scale + i, y * scale + j), corner, 3) == 0;
      *uneven += !even;
      memcpy(&page.rgb[(y * SCREEN_WIDTH + x) * 3], corner, 3);
    }
  return page;
}

// Pixels of two pages that differ.
int pixels_apart(const Shot& a, const Shot& b) {
  int n = 0;
  for (int y = 0; y < SCREEN_HEIGHT; y++)
    for (int x = 0; x < SCREEN_WIDTH; x++) n += memcmp(a.at(x, y), b.at(x, y), 3) != 0;
  return n;
}

// Glyph mask of text drawn with the program's own font and drawing code.
std::vector<uint16_t> mask_of(const std::string& text, int cells) {
  std::vector<uint16_t> px(SCREEN_WIDTH * SCREEN_HEIGHT, 0);
  screen_pixels = {px.data(), SCREEN_WIDTH * 2, SCREEN_WIDTH, SCREEN_HEIGHT};
  std::string padded = text;
  padded.resize(cells > static_cast<int>(text.size()) ? cells : text.size(), ' ');
  draw_text(0, 0, 1, COLOUR_NONE, padded.c_str());
  screen_pixels = {};
  return px;
}

enum Look { ON_PAGE, ON_HIGHLIGHT, WHITE_ON_PAGE };

// Checks that text (padded with blanks to cells characters) is what the screen shows at x, y.
void expect_text(const Shot& s, const char* step, int x, int y, const std::string& text,
                 int cells = 0, Look look = ON_PAGE) {
  int n = cells > static_cast<int>(text.size()) ? cells : static_cast<int>(text.size());
  if (x + 8 * n > SCREEN_WIDTH) n = (SCREEN_WIDTH - x) / 8;
  std::vector<uint16_t> m = mask_of(text, n);
  int bad = 0;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8 * n; c++) {
      bool ink = m[r * SCREEN_WIDTH + c] != 0;
      int px = x + c, py = y + r;
      bool ok;
      if (look == WHITE_ON_PAGE)
        ok = ink ? s.white(px, py) : !s.white(px, py);
      else if (look == ON_HIGHLIGHT)
        ok = ink ? s.black(px, py) : s.highlight(px, py);
      else
        ok = ink ? s.black(px, py) : !s.black(px, py);
      bad += !ok;
    }
  check(bad == 0, std::string(step) + ": \"" + text + "\" at (" + std::to_string(x) + ", " +
                      std::to_string(y) + "): " + std::to_string(bad) + " pixels differ");
}

// The elapsed time the page shows, in seconds below ten minutes; -1 when none matches.
int shown_seconds(const Shot& s) {
  for (int t = 0; t < 600; t++) {
    char text[8];
    snprintf(text, sizeof text, "%02d:%02d", t / 60, t % 60);
    std::vector<uint16_t> m = mask_of(text, 5);
    bool same = true;
    for (int r = 0; r < 8 && same; r++)
      for (int c = 0; c < 40 && same; c++) same = (m[r * SCREEN_WIDTH + c] != 0) == s.black(72 + c, 80 + r);
    if (same) return t;
  }
  return -1;
}

bool row_has_highlight(const Shot& s, int y) {
  for (int x = 0; x < SCREEN_WIDTH; x++)
    if (s.highlight(x, y)) return true;
  return false;
}

const char* base(const std::string& path) {
  size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Share of non-zero 16-bit samples in bytes [from, to) of the captured audio.
double loudness(const std::string& audio, long from, long to) {
  from &= ~1L;
  if (to > static_cast<long>(audio.size())) to = static_cast<long>(audio.size());
  long n = 0, loud = 0;
  for (long i = from; i + 1 < to; i += 2, n++) loud += audio[i] != 0 || audio[i + 1] != 0;
  return n ? static_cast<double>(loud) / n : -1;
}

// The YM tunes to play: the demo tunes when there are at least two, else two written here.
std::vector<std::string> music_folder(const std::string& folder) {
  mkdir(folder.c_str(), 0755);
  std::vector<std::string> names;
  std::string demo = std::string(CHIPTIDE_SOURCE_DIR) + "/demo";
  if (DIR* d = opendir(demo.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".ym") == 0) names.push_back(n);
    }
    closedir(d);
  }
  if (names.size() >= 2) {
    for (const std::string& n : names) symlink((demo + "/" + n).c_str(), (folder + "/" + n).c_str());
  } else {
    write_ym3(folder + "/first.ym", 3000);  // 60 s each
    write_ym3(folder + "/second.ym", 3000);
  }
  return names;
}

// Waits up to five seconds for a program to end; its exit status, or -1 when it
// had to be killed.
int wait_exit(pid_t app) {
  for (int i = 0; i < 50; i++) {
    int st;
    if (waitpid(app, &st, WNOHANG) == app) return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    usleep(100 * 1000);
  }
  kill(app, SIGKILL);
  waitpid(app, nullptr, 0);
  return -1;
}

// chiptide -z scale in a window of that size: every screenshot is the page in
// blocks of scale x scale pixels; as loaded, block for block the page of the
// unscaled window (reference); the keys work as they do there.
void scaled_session(int scale, const std::string& folder, const std::string& data, const Shot& reference,
                    const std::string& t0, const std::string& t1) {
  const std::string z = "z" + std::to_string(scale);
  std::string display;
  pid_t xvfb = start_xvfb(display, scale);
  if (xvfb < 0) {
    check(false, z + ": Xvfb did not start");
    return;
  }
  setenv("DISPLAY", display.c_str(), 1);
  check(display_ready(scale), z + ": Xvfb on " + display + " does not answer");
  pid_t app = fork();
  if (app == 0) {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "23", 1);
    if (chdir(data.c_str()) != 0) _exit(126);
    freopen((ART + "/stdout-" + z + ".txt").c_str(), "w", stdout);
    freopen((ART + "/stderr-" + z + ".txt").c_str(), "w", stderr);
    const std::string n = std::to_string(scale);
    execl(PLAYER_BINARY, "chiptide", "-b", "1024", "-z", n.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(1500 * 1000);
  system("xdotool mousemove 0 0");
  int step_no = 0;
  // A key, a second to react, and the window's page.
  auto step = [&](const char* key, const char* name) {
    if (key) system((std::string("xdotool key ") + key).c_str());
    usleep(1000 * 1000);
    const std::string tag = z + "-" + std::to_string(step_no++) + "-" + name;
    Shot window;
    int uneven = 0;
    Shot page;
    if (take_shot(tag, window, scale)) {
      page = page_of(window, scale, &uneven);
    } else {
      check(false, "screenshot " + tag);
      page.rgb.assign(SCREEN_WIDTH * SCREEN_HEIGHT * 3, 0);
    }
    check(uneven == 0, tag + ": " + std::to_string(uneven) + " blocks of " + std::to_string(scale) + "x" +
                           std::to_string(scale) + " pixels are not one colour");
    return std::make_pair(page, tag);
  };
  auto [page, tag] = step(nullptr, "loaded");
  const int apart = pixels_apart(page, reference);
  check(apart == 0, tag + ": " + std::to_string(apart) + " pixels differ from the unscaled page");
  std::tie(page, tag) = step("b", "start");
  expect_text(page, tag.c_str(), 72, 70, "Playing (Playlist) ", 20);
  std::tie(page, tag) = step(scale == 2 ? "3" : "1", "mute");
  expect_text(page, tag.c_str(), 130, 50, scale == 2 ? "Mute:  C" : "Mute:A", 10);
  std::tie(page, tag) = step("Down", "down");
  expect_text(page, tag.c_str(), 8, 170, t1, 38, ON_HIGHLIGHT);
  expect_text(page, tag.c_str(), 8, 160, t0, 38, WHITE_ON_PAGE);
  if (scale == 2) {
    std::tie(page, tag) = step("space", "help");
    expect_text(page, tag.c_str(), 8, 104, "Help - Select for playlist");
    // The clock's own refresh, twice a second, copies its field scaled too.
    std::tie(page, tag) = step(nullptr, "tick");
    expect_text(page, tag.c_str(), 8, 104, "Help - Select for playlist");
  }
  system("xdotool key q");
  const int status = wait_exit(app);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  check(status == 0, z + ": exit status " + std::to_string(status) + " on " + display + ", standard error:\n" +
                         slurp(ART + "/stderr-" + z + ".txt"));
}

}  // namespace

int main() {
  for (const char* p : {"Xvfb", "xdotool", "import", "convert"})
    if (!have(p)) {
      printf("SKIP: %s is not installed\n", p);
      return SKIP;
    }
  system(("rm -rf '" + ART + "' && mkdir -p '" + ART + "'").c_str());
  std::string data = std::string(CHIPTIDE_SOURCE_DIR) + "/data";
  if (font_load((data + "/zxspec-zx.raw").c_str()) != 0) {
    fprintf(stderr, "FAIL: data/zxspec-zx.raw is missing\n");
    return 1;
  }
  std::string folder = ART + "/music";
  music_folder(folder);
  if (list_ym_files(folder.c_str()) < 2) {
    fprintf(stderr, "FAIL: no tunes in %s\n", folder.c_str());
    return 1;
  }
  std::vector<std::string> tunes(playlist, playlist + playlist_count);

  std::string display;
  pid_t xvfb = start_xvfb(display, 1);
  if (xvfb < 0) {
    printf("SKIP: Xvfb did not start\n");
    return SKIP;
  }
  setenv("DISPLAY", display.c_str(), 1);
  check(display_ready(1), "Xvfb on " + display + " does not answer");
  std::string audio_file = ART + "/audio.raw";

  pid_t app = fork();
  if (app == 0) {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audio_file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "23", 1);  // about one 1024-sample buffer of real time
    if (chdir(data.c_str()) != 0) _exit(126);
    freopen((ART + "/stdout.txt").c_str(), "w", stdout);
    freopen((ART + "/stderr.txt").c_str(), "w", stderr);
    execl(PLAYER_BINARY, "chiptide", "-b", "1024", folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  // Each step: a key, a second for the program to react, a screenshot, the audio so far.
  struct Mark {
    long before, after;
  };
  auto settle = [] { usleep(1000 * 1000); };
  int step_no = 0;
  auto step = [&](const char* key, const char* name, Shot& shot, Mark& mark) {
    mark.before = file_size(audio_file);
    if (key) system((std::string("xdotool key ") + key).c_str());
    settle();
    mark.after = file_size(audio_file);
    char tag[64];
    snprintf(tag, sizeof tag, "%02d-%s", step_no++, name);
    check(take_shot(tag, shot), std::string("screenshot ") + tag);
  };

  usleep(1500 * 1000);
  system("xdotool mousemove 160 120");
  Shot s;
  Mark start{}, play{}, pause{}, resume{}, down{}, next{}, right{}, loop{}, help{}, back{}, mute_a{}, mute_all{},
      unmute{};
  std::string t0 = base(tunes[0]), t1 = base(tunes[1]);

  step(nullptr, "loaded", s, start);
  expect_text(s, "loaded", 104, 4, "Chiptide GP2X");
  expect_text(s, "loaded", 72, 20, t0, 30);
  expect_text(s, "loaded", 72, 70, "Stopped ", 20);
  expect_text(s, "loaded", 8, 104, "Playlist - Select for help");
  expect_text(s, "loaded", 8, 170, t0, 38, ON_HIGHLIGHT);
  expect_text(s, "loaded", 8, 180, t1, 38, WHITE_ON_PAGE);
  check(!row_has_highlight(s, 160), "loaded: no entry above the first");
  // The page the scaled windows must show block for block.
  const Shot loaded_page = s;

  step("b", "start", s, play);
  expect_text(s, "start", 72, 70, "Playing (Playlist) ", 20);
  expect_text(s, "start", 72, 50, "1 / 1", 8);

  step("a", "pause", s, pause);
  expect_text(s, "pause", 72, 70, "Paused ", 20);

  step("a", "resume", s, resume);
  expect_text(s, "resume", 72, 70, "Playing (Playlist) ", 20);

  step("Down", "down", s, down);
  expect_text(s, "down", 8, 170, t1, 38, ON_HIGHLIGHT);
  expect_text(s, "down", 8, 160, t0, 38, WHITE_ON_PAGE);
  expect_text(s, "down", 72, 20, t0, 30);

  step("b", "next-file", s, next);
  expect_text(s, "next-file", 72, 20, t1, 30);
  expect_text(s, "next-file", 72, 70, "Playing (Playlist) ", 20);

  int before_seek = shown_seconds(s);
  check(before_seek >= 0 && before_seek < 5, "next-file: the clock restarted, shows " + std::to_string(before_seek));
  step("Right", "seek", s, right);
  expect_text(s, "seek", 72, 70, "Playing (Playlist) ", 20);
  int after_seek = shown_seconds(s);
  check(after_seek - before_seek >= 10, "seek: the clock went from " + std::to_string(before_seek) +
                                            " to " + std::to_string(after_seek) + " s");

  step("l", "loop", s, loop);
  expect_text(s, "loop", 72, 70, "Playing (Loop) ", 20);

  // No key: only the clock's field is redrawn, twice a second.
  int at_loop = shown_seconds(s);
  Mark tick{};
  step(nullptr, "tick", s, tick);
  check(shown_seconds(s) > at_loop, "tick: the clock moved on from " + std::to_string(at_loop));
  expect_text(s, "tick", 72, 70, "Playing (Loop) ", 20);

  step("space", "help", s, help);
  expect_text(s, "help", 8, 104, "Help - Select for playlist");
  expect_text(s, "help", 8, 180, "B          - Start");
  check(!row_has_highlight(s, 170), "help: the playlist bar is gone");

  step("space", "playlist", s, back);
  expect_text(s, "playlist", 8, 104, "Playlist - Select for help");
  expect_text(s, "playlist", 8, 170, t1, 38, ON_HIGHLIGHT);

  // Keys 1, 2 and 3 mute the YM voices; the track line shows them in the stop column.
  step("1", "mute-a", s, mute_a);
  expect_text(s, "mute-a", 130, 50, "Mute:A", 10);
  expect_text(s, "mute-a", 72, 50, "1 / 1", 7);
  step("2 3", "mute-abc", s, mute_all);
  expect_text(s, "mute-abc", 130, 50, "Mute:ABC", 10);
  step("1 2 3", "unmute", s, unmute);
  expect_text(s, "unmute", 130, 50, "", 10);
  const long end_mark = file_size(audio_file);

  system("xdotool key q");
  int status = wait_exit(app);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  check(status == 0, "exit status " + std::to_string(status));

  // Audio: a margin of 16 KB (about 0.2 s) around every key press covers buffers in flight.
  const long margin = 16384;
  std::string audio = slurp(audio_file);
  check(loudness(audio, 0, play.before) == 0, "audio before the start is silent");
  check(loudness(audio, play.before + margin, pause.before) > 0.5, "audio while playing is not silent");
  check(loudness(audio, pause.before + margin, resume.before) == 0, "audio while paused is silent");
  check(loudness(audio, resume.before + margin, down.after) > 0.5, "audio after resuming is not silent");
  // The YM synthesiser's DC adjuster takes 512 samples to settle on the silence.
  check(loudness(audio, mute_all.before + margin, unmute.before) == 0, "audio with A, B and C muted is silent");
  check(loudness(audio, unmute.before + margin, end_mark) > 0.5, "audio after unmuting is not silent");

  // Standard output: the settings, one device opening, a block per start, nothing foreign.
  std::string out = slurp(ART + "/stdout.txt");
  for (const std::string& line :
       {std::string("-- Buffer size: 1024\n"), std::string("-- Frame delay: 50\n"),
        std::string("-- Volume:      64\n"), std::string("-- YM volume adjustment: 20\n"),
        std::string("tvox_close: unknown file type\n"), std::string("-- audio_init: freq: 44100\n"),
        std::string("-- audio_init: format: 32784\n"), std::string("-- audio_init: channels: 1\n"),
        std::string("-- audio_init: samples: 1024\n"),
        "\n-- Playing tune from \"" + tunes[0] + "\"\n-- Track      : 1/1\n",
        "\n-- Playing tune from \"" + tunes[1] + "\"\n-- Track      : 1/1\n"})
    check(out.find(line) != std::string::npos, "stdout lacks: " + line);
  check(out.find("-- audio_init: freq") == out.rfind("-- audio_init: freq"),
        "the device was opened once");
  static const char* const known[] = {"Chiptide", "Copyright", "-- ", "Title: ", "Author: ",
                                      "Comment: ", "Total music time: ", "tvox_", "load_tvox_file"};
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    bool ok = line.empty();
    for (const char* k : known) ok = ok || line.compare(0, strlen(k), k) == 0;
    check(ok, "unexpected stdout line: " + line);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  // The same program in windows of the page scaled 2, 3 and 4 times.
  for (int scale = 2; scale <= 4; scale++) scaled_session(scale, folder, data, loaded_page, t0, t1);

  free_playlist();
  if (failures) fprintf(stderr, "%d check(s) failed; screenshots in %s\n", failures, ART.c_str());
  return failures ? 1 : 0;
}
