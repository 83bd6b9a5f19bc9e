// Plays every music file of a directory tree through the emulation engine and
// checks that each renders healthily: it loads, its default track (and one
// other sub-tune of a multi-tune file) renders for some seconds with no 68000
// error (illegal instruction, bad addressing mode, a play routine that never
// returns) and is not silent. Each file runs in its own process, so a crash
// is a failure of that file alone.
//
//   engine_corpus_runner [-j JOBS] [-s SECONDS] [-m MIN_PASSED] DIR
//
// Prints every failure and "N passed, N failed"; exits 0 when at least
// MIN_PASSED renders were healthy, 77 when DIR is absent (skipped).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api68.h"
#include "engine/api68_services.h"
#include "files/SC68file.h"
#include "tools/list_files.h"

namespace {

constexpr int RATE = 44100;
// Seconds after which a file's process is ended as hung.
constexpr unsigned FILE_TIMEOUT = 300;

using listing::list_files;

// Result of rendering one track.
struct Render {
  int track = 0;
  bool ok = false;
  std::string reason;
  std::string levels;  // peak and RMS of each channel, for the verbose listing
};

// Renders seconds of track t; the reason is empty when healthy.
Render render_track(Api68Engine* e, int t, int seconds) {
  Render r;
  r.track = t;
  std::vector<StereoWord> buf(1024);
  if (api68_play(e, t) < 0) {
    r.reason = "play refused";
    return r;
  }
  std::string cpu_errors;
  int lo[2] = {32767, 32767}, hi[2] = {-32768, -32768};
  double energy[2] = {0, 0};
  long samples = 0;
  long remaining = long(RATE) * seconds;
  bool started = false;
  while (remaining > 0) {
    const int n = int(std::min<long>(remaining, long(buf.size())));
    const int status = api68_process(e, buf.data(), n);
    while (const char* msg = cpu68_error_pop(&e->cpu)) {
      if (cpu_errors.size() < 200) cpu_errors += std::string(cpu_errors.empty() ? "" : "; ") + msg;
    }
    if (status < 0) {
      const char* msg = api68_error(e);
      r.reason = std::string("process failed: ") + (msg ? msg : "no message");
      return r;
    }
    if (status & API68_TRACK_CHANGED) {
      if (started) break;  // the track ended and the next one (or a stop) began
      started = true;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      const int v[2] = {int16_t(buf[i] & 0xFFFF), int16_t(buf[i] >> 16)};
      for (int c = 0; c < 2; ++c) {
        lo[c] = std::min(lo[c], v[c]);
        hi[c] = std::max(hi[c], v[c]);
        energy[c] += double(v[c]) * v[c];
      }
    }
    samples += n;
    remaining -= n;
  }
  char levels[96];
  std::snprintf(levels, sizeof levels, "peak %d/%d rms %.0f/%.0f", std::max(-lo[0], hi[0]),
                std::max(-lo[1], hi[1]), samples ? std::sqrt(energy[0] / samples) : 0.0,
                samples ? std::sqrt(energy[1] / samples) : 0.0);
  r.levels = levels;
  if (!cpu_errors.empty()) {
    r.reason = "68000: " + cpu_errors;
  } else if (hi[0] - lo[0] < 64 && hi[1] - lo[1] < 64) {
    r.reason = "silent";
  } else {
    r.ok = true;
  }
  return r;
}

// Child side: plays the file and writes one line per render to fd.
int run_file(const std::string& path, int seconds, int fd) {
  alarm(FILE_TIMEOUT);
  Api68Init init{};
  init.alloc = [](size_t n) { return std::malloc(n); };
  init.free = [](void* p) { std::free(p); };
  char user[] = "/tmp/engine_corpus_XXXXXX";
  if (!mkdtemp(user)) return 2;
  init.user_path = user;
  init.shared_path = CHIPTIDE_SOURCE_DIR "/data";
  init.sampling_rate = RATE;
  std::string report;
  Api68Engine* e = api68_init(&init);
  if (!e) {
    report = "0 FAIL engine start\n";
  } else if (api68_load_file(e, path.c_str()) < 0) {
    const char* msg = api68_error(e);
    report = std::string("0 FAIL load: ") + (msg ? msg : "no message") + "\n";
  } else {
    const int tracks = api68_tracks(e);
    const int first = e->pending_track;
    std::vector<int> wanted = {first};
    if (tracks > 1) wanted.push_back(first == 1 ? 2 : 1);
    for (int t : wanted) {
      const Render r = render_track(e, t, seconds);
      report += std::to_string(t) + (r.ok ? " OK " + r.levels : " FAIL " + r.reason) + "\n";
    }
    api68_close(e);
  }
  api68_shutdown(e);
  std::system((std::string("rm -rf ") + user).c_str());
  const ssize_t w = write(fd, report.data(), report.size());
  return w == ssize_t(report.size()) ? 0 : 2;
}

struct Job {
  std::string path;
  pid_t pid = 0;
  int fd = -1;
  std::string output;
};

}  // namespace

int main(int argc, char** argv) {
  int jobs = 4, seconds = 10, min_passed = 0;
  int opt;
  while ((opt = getopt(argc, argv, "j:s:m:")) != -1) {
    if (opt == 'j') jobs = std::max(1, atoi(optarg));
    else if (opt == 's') seconds = std::max(1, atoi(optarg));
    else if (opt == 'm') min_passed = atoi(optarg);
    else return 2;
  }
  if (optind >= argc) {
    std::fprintf(stderr, "usage: %s [-j JOBS] [-s SECONDS] [-m MIN_PASSED] DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[optind];
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::printf("skipped: no music directory at %s\n", dir.c_str());
    return 77;
  }
  std::vector<std::string> files;
  list_files(dir, files);
  std::sort(files.begin(), files.end());
  const bool verbose = std::getenv("CHIPTIDE_VERBOSE") != nullptr;

  int passed = 0, failed = 0;
  std::vector<Job> running;
  size_t next = 0;
  auto finish = [&](Job& j) {
    int status = 0;
    waitpid(j.pid, &status, 0);
    close(j.fd);
    const std::string name = j.path.substr(dir.size() + 1);
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0) || j.output.empty()) {
      ++failed;
      std::printf("FAIL %s: %s\n", name.c_str(),
                  WIFSIGNALED(status) ? (std::string("killed by signal ") + std::to_string(WTERMSIG(status))).c_str()
                                      : "no result");
      return;
    }
    size_t pos = 0;
    while (pos < j.output.size()) {
      size_t end = j.output.find('\n', pos);
      if (end == std::string::npos) end = j.output.size();
      const std::string line = j.output.substr(pos, end - pos);
      pos = end + 1;
      const size_t sp = line.find(' ');
      const std::string track = line.substr(0, sp);
      const std::string rest = line.substr(sp + 1);
      if (rest.compare(0, 2, "OK") == 0) {
        ++passed;
        if (verbose) std::printf("ok   %s [track %s]: %s\n", name.c_str(), track.c_str(), rest.substr(3).c_str());
      } else {
        ++failed;
        std::printf("FAIL %s [track %s]: %s\n", name.c_str(), track.c_str(), rest.substr(5).c_str());
      }
    }
    std::fflush(stdout);
  };

  while (next < files.size() || !running.empty()) {
    while (next < files.size() && int(running.size()) < jobs) {
      int fds[2];
      if (pipe(fds) != 0) return 2;
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        _exit(run_file(files[next], seconds, fds[1]));
      }
      close(fds[1]);
      Job j;
      j.path = files[next++];
      j.pid = pid;
      j.fd = fds[0];
      running.push_back(j);
    }
    // Collect output of the oldest job until its pipe closes.
    Job& j = running.front();
    char chunk[4096];
    ssize_t n;
    while ((n = read(j.fd, chunk, sizeof chunk)) > 0) j.output.append(chunk, size_t(n));
    finish(j);
    running.erase(running.begin());
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  if (passed < min_passed) {
    std::printf("fewer than the %d healthy renders expected\n", min_passed);
    return 1;
  }
  return 0;
}
