// Front-end state, the playlist scan and the mixing volume.
#include "app/frontend.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/zip_tree.h"

int buffer_samples = 8192;
int volume = 64;
int ym_adjust = 20;
int frame_delay_ms = 50;

int playlist_mode = 1;
TvoxPlayer* player = nullptr;
char** playlist = nullptr;
int playlist_count = 0;
int cursor_index = 0;
int shown_index = 0;
TvoxInfo track_info;
int loop_track = 0;
int paused = 0;
int started = 0;
int quit_requested = 0;
unsigned position_ms = 0;
int elapsed_minutes = 0, elapsed_seconds = 0;

std::atomic<int> effective_volume{64};

int help_shown = 0;
int page_dirty = 0;
int time_dirty = 0;
int time_tick = 0;
std::atomic<int> redraw_all{0};

namespace {

bool has_suffix(const char* name, size_t n, const char* suffix) {
  size_t k = strlen(suffix);
  return strncasecmp(name + n - k, suffix, k) == 0;
}

// Plain byte order: upper-case initials before lower-case ones, whatever the locale.
int byte_order(const struct dirent** a, const struct dirent** b) {
  return strcmp((*a)->d_name, (*b)->d_name);
}

// A tree playlist: entries are root/relative path and the window shows the
// relative path, from this offset on (0: a folder's own files, shown by name).
size_t playlist_root_length = 0;
// The archive a ZIP playlist reads its members from, and each entry's member.
ZipTree* playlist_archive = nullptr;
long* playlist_members = nullptr;

// One music file found under the root: its relative path and, in a ZIP, its member.
using TreeEntry = std::pair<std::string, long>;

bool is_folder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds the music files of the folder root/rel to found and its subfolders to
// folders (relative paths). Symbolic links to folders are neither followed nor
// listed; a link to anything else is a file, as in a folder's own listing. -1
// when the folder cannot be opened.
int scan_folder(const std::string& root, const std::string& rel, std::vector<TreeEntry>& found,
                std::vector<std::string>& folders) {
  const std::string full = rel.empty() ? root : root + "/" + rel;
  int fd = open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW));
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    int error = errno;
    if (fd >= 0) close(fd);
    errno = error;
    return -1;
  }
  const std::string prefix = rel.empty() ? std::string() : rel + "/";
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) fprintf(stderr, "Unable to read all of the folder %s: %s\n", full.c_str(), strerror(errno));
      break;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    unsigned char type = e->d_type;
    struct stat st;
    if (type == DT_UNKNOWN && fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    if (type == DT_DIR) {
      folders.push_back(prefix + e->d_name);
      continue;
    }
    if (type == DT_LNK && fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
    if ((type == DT_REG || type == DT_LNK) && is_music_name(e->d_name)) found.emplace_back(prefix + e->d_name, -1);
  }
  closedir(dir);
  return 0;
}

// Every music file under the folder root, in no particular order; -1 when root
// itself cannot be opened. Each subfolder that cannot be opened gets one message.
int scan_tree(const std::string& root, std::vector<TreeEntry>& found) {
  std::vector<std::string> folders;
  if (scan_folder(root, std::string(), found, folders) != 0) return -1;
  while (!folders.empty()) {
    std::string rel = std::move(folders.back());
    folders.pop_back();
    if (scan_folder(root, rel, found, folders) != 0)
      fprintf(stderr, "Skipped the folder %s/%s: %s\n", root.c_str(), rel.c_str(), strerror(errno));
  }
  return 0;
}

void add_member(const char* name, long member, void* context) {
  static_cast<std::vector<TreeEntry>*>(context)->emplace_back(name, member);
}

int string_order(const void* a, const void* b) {
  return strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// "PATH/NAME" for each of count names (name_of(i) gives the i-th); null, after
// the allocation message and with nothing kept, when memory runs out.
template <typename NameOf>
char** join_paths(const char* path, size_t count, NameOf name_of) {
  char** list = static_cast<char**>(calloc(count ? count : 1, sizeof(char*)));
  size_t built = 0;
  for (; list && built < count; built++) {
    const char* name = name_of(built);
    size_t size = strlen(path) + strlen(name) + 2;
    list[built] = static_cast<char*>(malloc(size));
    if (!list[built]) break;
    snprintf(list[built], size, "%s/%s", path, name);
  }
  if (list && built == count) return list;
  fprintf(stderr, "list_ym_files: Unable to allocate memory!\n");
  for (size_t i = 0; list && i < built; i++) free(list[i]);
  free(list);
  return nullptr;
}

}  // namespace

int is_music_name(const char* name) {
  size_t n = strlen(name);
  if (n <= 2) return 0;
  if (has_suffix(name, n, ".ym")) return 1;
  if (n == 3) return 0;
  if (has_suffix(name, n, ".snd")) return 1;
  if (n == 4) return 0;
  return has_suffix(name, n, ".sc68") || has_suffix(name, n, ".sndh");
}

int is_music_file(const struct dirent* entry) { return is_music_name(entry->d_name); }

void free_playlist() {
  for (int i = 0; i < playlist_count; i++) free(playlist[i]);
  free(playlist);
  playlist = nullptr;
  playlist_count = 0;
  playlist_root_length = 0;
  free(playlist_members);
  playlist_members = nullptr;
  zip_tree_close(playlist_archive);
  playlist_archive = nullptr;
}

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* playlist_label(int i) { return playlist_root_length ? playlist[i] + playlist_root_length : base_name(playlist[i]); }

int playlist_is_tree() { return playlist_root_length != 0; }

int list_music_tree(const char* path) {
  std::vector<TreeEntry> found;
  ZipTree* archive = nullptr;
  if (is_folder(path)) {
    if (scan_tree(path, found) != 0) return -1;
  } else {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    archive = zip_tree_open(path);
    if (!archive) return -1;
    zip_tree_list(archive, path, is_music_name, add_member, &found);
  }
  std::sort(found.begin(), found.end(), [](const TreeEntry& a, const TreeEntry& b) {
    return strcmp(a.first.c_str(), b.first.c_str()) < 0;
  });

  const size_t count = found.size();
  long* members = archive ? static_cast<long*>(calloc(count ? count : 1, sizeof(long))) : nullptr;
  char** list = archive && !members ? nullptr : join_paths(path, count, [&](size_t i) { return found[i].first.c_str(); });
  if (!list) {
    if (archive && !members) fprintf(stderr, "list_ym_files: Unable to allocate memory!\n");
    free(members);
    zip_tree_close(archive);
    return -1;
  }
  for (size_t i = 0; members && i < count; i++) members[i] = found[i].second;
  const size_t root = strlen(path);
  free_playlist();
  playlist = list;
  playlist_count = static_cast<int>(count);
  playlist_root_length = root + 1;
  playlist_members = members;
  playlist_archive = archive;
  return playlist_count;
}

int list_playlist(const char* path, int recursive) {
  struct stat st;
  bool file = stat(path, &st) == 0 && S_ISREG(st.st_mode);
  return recursive || file ? list_music_tree(path) : list_ym_files(path);
}

int open_playlist_entry(TvoxPlayer* player, const char* path) {
  if (playlist_archive) {
    auto* at = static_cast<char**>(bsearch(&path, playlist, playlist_count, sizeof(char*), string_order));
    if (at) {
      size_t size = 0;
      void* data = zip_tree_read(playlist_archive, playlist_members[at - playlist], &size, path);
      if (!data) return -1;
      int result = tvox_open_memory(player, path, data, size);
      free(data);
      return result;
    }
  }
  return tvox_open(player, path);
}

int list_ym_files(const char* path) {
  struct dirent** entries = nullptr;
  int count = scandir(path, &entries, is_music_file, byte_order);
  if (count < 0) return -1;

  char** list = join_paths(path, size_t(count), [&](size_t i) { return entries[i]->d_name; });
  for (int i = 0; i < count; i++) free(entries[i]);
  free(entries);
  if (!list) return -1;
  free_playlist();
  playlist = list;
  playlist_count = count;
  return count;
}

void update_volume() {
  int v = volume;
  if (!player || player->type != TVOX_YM) v = volume - ym_adjust;
  effective_volume = v < 0 ? 0 : v > 128 ? 128 : v;
}

void set_position(unsigned ms) {
  position_ms = ms;
  elapsed_minutes = static_cast<int>(ms / 60000);
  elapsed_seconds = static_cast<int>((ms / 1000) % 60);
}
