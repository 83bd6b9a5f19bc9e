// Writes the seed corpora of the fuzz targets, one directory per target, from
// the project's demo tunes and test fixtures and, when it is present, the
// shared SNDH corpus (read where it lies; nothing of it enters the repository).
//   fuzz_seeds SOURCE_DIR SHARED_DIR OUT_DIR
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/config68.h"
#include "files/ByteStream.h"
#include "files/SC68file.h"
#include "tools/list_files.h"
#include "files/ice68.h"
#include "files/rsc68.h"
#include "fuzz/fuzz_common.h"
#include "tools/ice_pack.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string out_dir;
int written = 0;

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = out_dir + "/" + target;
  mkdir(dir.c_str(), 0755);
  std::string file = name;
  std::replace(file.begin(), file.end(), '/', '_');
  std::ofstream out(dir + "/seed-" + file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ++written;
}

using listing::list_files;

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool starts_with(const Bytes& b, const char* tag) {
  const size_t n = std::strlen(tag);
  return b.size() >= n && std::memcmp(b.data(), tag, n) == 0;
}

uint32_t le32(const uint8_t* p) { return uint32_t(fuzz::read_le32(p)); }

// The lh5 target's input from an LHA level-0 "-lh5-" member: unpacked size, packed bytes.
bool lh5_input(const Bytes& lha, Bytes& out) {
  if (lha.size() < 24 || lha[0] == 0 || std::memcmp(&lha[2], "-lh5-", 5) != 0 || lha[20] != 0) return false;
  const size_t start = 24 + size_t(lha[21]);
  if (start > lha.size()) return false;
  const size_t packed = std::min<size_t>(le32(&lha[7]), lha.size() - start);
  out.assign(lha.begin() + 11, lha.begin() + 15);
  out.insert(out.end(), lha.begin() + long(start), lha.begin() + long(start + packed));
  return true;
}

Bytes ice_unpack(const Bytes& packed) {
  ByteStream* s = ByteStream_create_mem(const_cast<uint8_t*>(packed.data()), int32_t(packed.size()), STREAM_READ);
  Bytes out;
  int n = 0;
  if (s && ByteStream_open(s) == 0) {
    if (uint8_t* p = static_cast<uint8_t*>(ice_load(s, &n))) {
      out.assign(p, p + n);
      api68_free(p);
    }
  }
  ByteStream_destroy(s);
  return out;
}

void put_chunk(Bytes& v, const char* tag, const Bytes& data) { fuzz::put_chunk(v, tag, data.data(), data.size()); }

Bytes value(uint32_t x) {
  Bytes b;
  fuzz::put_le32(b, x);
  return b;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }

// A two-track SC68 disk around one block of code.
Bytes sc68_disk(const Bytes& code, uint32_t hardware) {
  Bytes body;
  put_chunk(body, "FN", text("Seed"));
  put_chunk(body, "DF", value(1));
  put_chunk(body, "MU", {});
  put_chunk(body, "MN", text("One"));
  put_chunk(body, "AN", text("Chiptide"));
  put_chunk(body, "TY", value(hardware));
  put_chunk(body, "TI", value(20));
  put_chunk(body, "DA", code);
  put_chunk(body, "MU", {});
  put_chunk(body, "FQ", value(200));
  put_chunk(body, "FR", value(300));
  put_chunk(body, "AT", value(0x10000));
  put_chunk(body, "D0", value(2));
  put_chunk(body, "EF", {});
  return fuzz::sc68_file(body);
}

// An emulation-engine music file: for the loaders as it is (and for the ICE
// target when packed), and each track's code for the replay target.
void music_seeds(const std::string& name, const Bytes& file) {
  seed("sc68", name, file);
  seed("api", name, file);
  if (starts_with(file, "ICE!")) seed("ice", name, file);
  SC68disk* disk = SC68file_load_mem(file.data(), int32_t(file.size()));
  if (!disk) return;
  const uint8_t* last = nullptr;
  for (int i = 0; i < disk->track_count; ++i) {
    const SC68track& t = disk->tracks[i];
    if (t.data == last) continue;
    last = t.data;
    Bytes input = {uint8_t((t.hardware & 7) | (t.replay ? 8 : 0)), 0};
    input.insert(input.end(), t.data, t.data + t.data_size);
    seed("replay", name + "." + std::to_string(i + 1), input);
  }
  api68_free(disk);
}

void config_seeds() {
  char dir[] = "/tmp/chiptide_fuzz_seeds_XXXXXX";
  if (!mkdtemp(dir)) return;
  SC68rsc_set_user(dir);
  SC68rsc_set_share(dir);
  int values[SC68CONFIG_COUNT];
  SC68config_default(values);
  values[SC68CONFIG_TOTAL_TIME] = 9123;
  SC68config_save(values);
  const std::string path = std::string(dir) + "/config.txt";
  seed("config", "saved", read_file(path));
  const char* lines = "amiga_blend    = 0x8000\nSAMPLING_rate=96000\n\tforce_track = -5\n"
                      "default_time = 017\nbogus = 1\n# comment\nversion = +12\ntotal_time = -7\n";
  seed("config", "edited", Bytes(lines, lines + std::strlen(lines)));
  std::remove(path.c_str());
  std::remove(dir);
  SC68rsc_set_user(nullptr);
  SC68rsc_set_share(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fuzz_seeds SOURCE_DIR SHARED_DIR OUT_DIR\n");
    return 2;
  }
  fuzz::install_handlers();
  const std::string source = argv[1], shared = argv[2];
  out_dir = argv[3];
  mkdir(out_dir.c_str(), 0755);

  // The demo tunes: YM files (and their LH5 streams), SC68 disks and SNDH files.
  std::vector<std::string> demo_files;
  list_files(source + "/demo", demo_files);
  list_files(source + "/tests/fixtures/lh5", demo_files);
  for (const std::string& path : demo_files) {
    const Bytes b = read_file(path);
    const std::string name = base_name(path);
    if (!ends_with(name, ".ym") && !ends_with(name, ".lzh")) {
      music_seeds(name, b);
      continue;
    }
    seed("ym", name, b);
    seed("api", name, b);
    Bytes lh5;
    if (lh5_input(b, lh5)) seed("lh5", name, lh5);
  }

  // 68000 code of the test fixtures: replay inputs and SC68 disks, plain and packed.
  std::vector<std::string> code_files;
  list_files(source + "/tests/fixtures/engine", code_files);
  list_files(source + "/tests/fixtures/cpu68", code_files);
  for (const std::string& path : code_files) {
    if (!ends_with(path, ".bin")) continue;
    const Bytes code = read_file(path);
    const std::string name = base_name(path);
    const uint32_t hw = name.find("paula") != std::string::npos ? 4 : name.find("ste") != std::string::npos ? 3 : 1;
    Bytes input = {uint8_t(hw | (name.find("sndh") != std::string::npos ? 8 : 0)), 0};
    input.insert(input.end(), code.begin(), code.end());
    seed("replay", name, input);
    const Bytes disk = sc68_disk(code, hw);
    seed("sc68", name + ".sc68", disk);
    const Bytes packed = icepack::pack(disk);
    seed("sc68", name + ".sc68.ice", packed);
    seed("ice", name + ".ice", packed);
  }
  config_seeds();

  // Real SNDH files: as they are for the loaders, depacked for the replay target.
  std::vector<std::string> sndh;
  list_files(shared + "/corpus/sndh", sndh);
  if (sndh.empty()) std::printf("fuzz_seeds: no shared SNDH corpus at %s/corpus/sndh\n", shared.c_str());
  int replays = 0;
  for (const std::string& path : sndh) {
    const Bytes b = read_file(path);
    const std::string name = path.substr(shared.size() + 13);
    seed("sc68", name, b);
    Bytes plain = b;
    if (starts_with(b, "ICE!")) {
      seed("ice", name, b);
      plain = ice_unpack(b);
    }
    // The smaller tunes, half played by the SNDH replay and half entered directly.
    if (!plain.empty() && plain.size() <= 24 * 1024 && replays < 160) {
      Bytes input = {uint8_t(replays & 1 ? 0x01 : 0x09), 0};
      input.insert(input.end(), plain.begin(), plain.end());
      seed("replay", name, input);
      ++replays;
    }
  }
  std::printf("fuzz_seeds: %d seed files in %s\n", written, out_dir.c_str());
  return 0;
}
