// Golden output: renders each benchmark file for ten seconds with
// chiptide-render and compares a checksum of its samples with the value
// committed in the checksum table, so that no change alters a sample unnoticed.
//
//   golden_runner [--update] RENDER SOURCE_DIR SHARED_DIR TABLE PREFIX
//
// Checks the rows of TABLE whose path begins with PREFIX ("demo/" or "shared/").
// Paths under "shared/" are read from SHARED_DIR, the others from SOURCE_DIR.
// A demo file without a row is reported so that its row can be added.
// Prints one line per row and "N passed, N failed"; exits 0 when every
// recorded row matched (a row marked "-" is not recorded yet and only prints
// its checksum), 1 on a mismatch, 77 (skipped) when SHARED_DIR is absent for
// "shared/" rows. --update rewrites the checked rows' checksums in TABLE.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {

constexpr const char* SECONDS = "10";
// Bytes of the RIFF header ahead of the PCM data in chiptide-render's output.
constexpr size_t WAV_HEADER = 44;
// FNV-1a, 64 bits.
constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

struct Row {
  std::string path;    // as written in the table
  std::string expect;  // 16 hex digits, "-" while not recorded, empty for a line that is not a row
  std::string note;    // what the row stands for, after the checksum
  std::string line;    // the table line as it stands (comments, blank lines)
};

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::vector<Row> read_table(const std::string& name) {
  std::vector<Row> rows;
  FILE* f = fopen(name.c_str(), "r");
  if (!f) return rows;
  char buf[1024];
  while (fgets(buf, sizeof buf, f)) {
    Row r;
    r.line = buf;
    while (!r.line.empty() && (r.line.back() == '\n' || r.line.back() == '\r')) r.line.pop_back();
    char path[900], sum[64];
    int end = 0;
    if (r.line[0] != '#' && sscanf(r.line.c_str(), "%899s %63s%n", path, sum, &end) == 2) {
      r.path = path;
      r.expect = sum;
      r.note = r.line.substr(end);
    }
    rows.push_back(r);
  }
  fclose(f);
  return rows;
}

// Runs the render program on file and hashes the PCM it writes; false with a
// reason when it cannot run, fails or writes no samples.
bool render_checksum(const std::string& render, const std::string& file, std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) return out = "cannot make a pipe", false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return out = "cannot fork", false;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<std::string> words;
    if (const char* emulator = getenv("CHIPTIDE_EMULATOR")) {
      std::string word;
      for (const char* c = emulator;; ++c) {
        if (*c == ' ' || *c == 0) {
          if (!word.empty()) words.push_back(word);
          word.clear();
          if (*c == 0) break;
        } else {
          word += *c;
        }
      }
    }
    for (const char* arg : {render.c_str(), "-s", SECONDS, "-o", "-", file.c_str()}) words.push_back(arg);
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(&w[0]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  uint64_t h = FNV_OFFSET;
  size_t total = 0;
  unsigned char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; i++, total++) {
      if (total < WAV_HEADER) continue;
      h = (h ^ buf[i]) * FNV_PRIME;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    char why[64];
    snprintf(why, sizeof why, "chiptide-render failed (status %d)", status);
    return out = why, false;
  }
  if (total <= WAV_HEADER) return out = "no samples", false;
  char hex[17];
  snprintf(hex, sizeof hex, "%016" PRIx64, h);
  out = hex;
  return true;
}

std::vector<std::string> demo_files(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  static const char* const kinds[] = {".ym", ".sc68", ".snd", ".sndh"};
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    for (const char* kind : kinds) {
      const size_t k = strlen(kind);
      if (name.size() > k && strcasecmp(name.c_str() + name.size() - k, kind) == 0) names.push_back(name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  bool update = argc > 1 && strcmp(argv[1], "--update") == 0;
  if (argc - update != 6) {
    fprintf(stderr, "usage: golden_runner [--update] RENDER SOURCE_DIR SHARED_DIR TABLE PREFIX\n");
    return 2;
  }
  char** a = argv + 1 + update;
  const std::string render = a[0], source = a[1], shared = a[2], table = a[3], prefix = a[4];
  const bool from_shared = starts_with(prefix, "shared/");
  if (from_shared && !is_dir(shared)) {
    printf("skipped: %s is absent, its rows are not checked\n", shared.c_str());
    return 77;
  }
  std::vector<Row> rows = read_table(table);
  if (rows.empty()) {
    fprintf(stderr, "golden_runner: cannot read %s\n", table.c_str());
    return 2;
  }
  if (prefix == "demo/") {
    for (const std::string& name : demo_files(source + "/demo")) {
      const std::string path = "demo/" + name;
      bool listed = false;
      for (const Row& r : rows) listed = listed || r.path == path;
      if (!listed && update) rows.push_back(Row{path, "-", "", path + " -"});
      if (!listed && !update) printf("note: %s has no golden row (golden_runner --update adds it)\n", path.c_str());
    }
  }

  int passed = 0, failed = 0;
  for (Row& r : rows) {
    if (r.expect.empty() || !starts_with(r.path, prefix)) continue;
    const std::string file = from_shared ? shared + "/" + r.path.substr(7) : source + "/" + r.path;
    std::string got;
    if (!render_checksum(render, file, got)) {
      printf("FAILED %s: %s\n", r.path.c_str(), got.c_str());
      failed++;
    } else if (update) {
      if (got != r.expect) printf("updated %s: %s -> %s\n", r.path.c_str(), r.expect.c_str(), got.c_str());
      r.expect = got;
      r.line = r.path + " " + got + r.note;
      passed++;
    } else if (r.expect == "-") {
      printf("not recorded yet %s: checksum %s\n", r.path.c_str(), got.c_str());
    } else if (got != r.expect) {
      printf("FAILED %s: checksum %s, expected %s\n", r.path.c_str(), got.c_str(), r.expect.c_str());
      failed++;
    } else {
      printf("ok %s %s\n", r.path.c_str(), got.c_str());
      passed++;
    }
  }
  if (update) {
    FILE* f = fopen(table.c_str(), "w");
    if (!f) return fprintf(stderr, "golden_runner: cannot write %s\n", table.c_str()), 2;
    for (const Row& r : rows) fprintf(f, "%s\n", r.line.c_str());
    fclose(f);
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
