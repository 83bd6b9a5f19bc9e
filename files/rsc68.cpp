// Resource locator: one replaceable handler and the two resource directories.

#include "files/rsc68.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

#include "engine/api68_services.h"
#include "files/ByteStream.h"
#include "files/text68.h"

#ifndef SHARE_DIR_DEFAULT
#define SHARE_DIR_DEFAULT "/usr/local/share/chiptide"
#endif

namespace {

// The directories are the process's, shared by every engine: each public
// operation holds the lock (the handler runs under it).
std::recursive_mutex paths_lock;
char* user_dir = nullptr;
char* share_dir = nullptr;
SC68rscHandler handler = default_open;

struct RscType {
  const char* subdir;
  bool lower_case;
  const char* ext;
};

const RscType kTypes[] = {
    {"/Replay/", true, ".bin"},  // RSC_REPLAY
    {"/", false, ".txt"},        // RSC_CONFIG
    {"/Sample/", false, ""},     // RSC_SAMPLE
    {"/Dll/", false, ""},        // RSC_DLL
};

// Paths up to this many characters are built without allocating.
constexpr size_t kFixedPath = 1023;

const char* or_null(const char* s) { return s ? s : "(null)"; }

// Replaces a locator-owned text with a copy of path (copied first, so path may
// be the text being replaced).
const char* replace_text(char*& slot, const char* path) {
  char* copy = text_dup68(path);
  api68_free(slot);
  slot = copy;
  return slot;
}

void set_default_share() {
  const char* env = std::getenv("SC68_DATA");
  replace_text(share_dir, env ? env : SHARE_DIR_DEFAULT);
  api68_debug("set_default_share() := [%s] \n", or_null(share_dir));
}

void set_defaults() {
  if (!share_dir) set_default_share();
  if (!user_dir) set_default_user();
}

// A replay name comes from the music file: only a plain file name (letters,
// digits, '_', '-', '.'; no leading '.', no "..") may reach a path.
bool replay_name_ok(const char* name) {
  if (name[0] == '.' || std::strstr(name, "..")) return false;
  for (const char* c = name; *c; ++c) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              *c == '_' || *c == '-' || *c == '.';
    if (!ok) return false;
  }
  return true;
}

// Where default_open builds its paths: up to 1023 characters in the fixed
// part, longer ones in an engine block kept (and grown) for the later tries.
struct PathArea {
  char fixed[kFixedPath + 1];
  char* big = nullptr;
  size_t big_size = 0;

  ~PathArea() { api68_free(big); }

  // Room for len characters and a NUL, or null when the block cannot be had.
  char* reserve(size_t len) {
    if (len <= kFixedPath) return fixed;
    if (len + 1 > big_size) {
      api68_free(big);
      big_size = 0;
      big = static_cast<char*>(api68_alloc(len + 1));
      if (!big) return nullptr;
      big_size = len + 1;
    }
    return big;
  }
};

// dir + subdir + (transformed) name + extension in area; null when no room.
const char* build_path(PathArea& area, const char* dir, const RscType& t, const char* name) {
  size_t ld = std::strlen(dir), ls = std::strlen(t.subdir), ln = std::strlen(name),
         le = std::strlen(t.ext);
  char* path = area.reserve(ld + ls + ln + le);
  if (!path) return nullptr;
  std::memcpy(path, dir, ld);
  std::memcpy(path + ld, t.subdir, ls);
  for (size_t i = 0; i < ln; ++i) {
    char c = name[i];
    path[ld + ls + i] = (t.lower_case && c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  std::memcpy(path + ld + ls + ln, t.ext, le + 1);
  return path;
}

// The open file stream for path, or null.
ByteStream* open_path(const char* path, int mode) {
  ByteStream* s = ByteStream_create_file(path, mode);
  if (!s) {
    api68_debug("default_open() : istream create failed\n");
  } else if (ByteStream_open(s) == 0) {
    api68_debug("default_open() : ok for '%s'\n", path);
    return s;
  }
  api68_debug("default_open() : failed '%s'\n", path);
  ByteStream_destroy(s);
  return nullptr;
}

}  // namespace

ByteStream* SC68rsc_open(int type, const char* name, int mode) {
  if (!name) {
    api68_error_push("share_path() : NULL resource name");
    return nullptr;
  }
  if (mode != STREAM_READ && mode != STREAM_WRITE) {
    api68_error_push("share_path(%s) : invalid open mode (%d)", name, mode);
    return nullptr;
  }
  if (!handler) {
    api68_error_push("share_path(%s) : NULL resource handler", name);
    return nullptr;
  }
  if (type == RSC_REPLAY && !replay_name_ok(name)) {
    api68_error_push("SC68rsc_open(%d,%s,%d) : invalid replay name", type, name, mode);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> hold(paths_lock);
  set_defaults();
  return handler(type, name, mode);
}

SC68rscHandler SC68rsc_set_handler(SC68rscHandler h) {
  std::lock_guard<std::recursive_mutex> hold(paths_lock);
  SC68rscHandler old = handler;
  if (h) handler = h;
  return old;
}

const char* SC68rsc_set_user(const char* path) {
  std::lock_guard<std::recursive_mutex> hold(paths_lock);
  return replace_text(user_dir, path);
}

const char* SC68rsc_set_share(const char* path) {
  std::lock_guard<std::recursive_mutex> hold(paths_lock);
  return replace_text(share_dir, path);
}

void set_default_user() {
  const char* home = std::getenv("SC68_HOME");
  if (home) {
    replace_text(user_dir, home);
  } else if ((home = std::getenv("HOME")) != nullptr) {
    char* joined = text_cat68(home, "/.sc68");
    if (joined) {
      api68_free(user_dir);
      user_dir = joined;
    }
  }
  api68_debug("set_default_user() := [%s] \n", or_null(user_dir));
}

void SC68rsc_get_paths(const char** share_out, const char** user_out) {
  std::lock_guard<std::recursive_mutex> hold(paths_lock);
  set_defaults();
  if (share_out) *share_out = share_dir;
  if (user_out) *user_out = user_dir;
}

ByteStream* default_open(int type, const char* name, int mode) {
  api68_debug("default_open(%d,%s,%d) : enter\n", type, or_null(name), mode);
  if (type < 0 || type >= int(sizeof kTypes / sizeof kTypes[0]) || !name) {
    api68_debug("default_open() : subdir = %s\n", "(null)");
    api68_error_push("SC68rsc_open(%d,%s,%d) : invalid resource type", type, or_null(name), mode);
    return nullptr;
  }
  const RscType& t = kTypes[type];
  api68_debug("default_open() : subdir = %s\n", t.subdir);

  PathArea area;
  ByteStream* s = nullptr;
  const char* dirs[2] = {user_dir, share_dir};
  for (int i = 0; i < 2 && !s; ++i) {
    api68_debug("default_open() : trying '%s'\n", or_null(dirs[i]));
    if (dirs[i]) {
      const char* path = build_path(area, dirs[i], t, name);
      if (!path) {
        api68_error_push("SC68rsc_open(%d,%s,%d) : path allocation failed", type, name, mode);
        return nullptr;
      }
      api68_debug("default_open() : path '%s'\n", path);
      // The user directory is made on the first write there (a fresh account has
      // no ~/.sc68), so the configuration survives the first session.
      if (i == 0 && mode == STREAM_WRITE && mkdir(dirs[i], 0700) == 0)
        api68_debug("default_open() : created '%s'\n", dirs[i]);
      s = open_path(path, mode);
    }
    // Writing only ever goes to the user directory; the same directory is tried once.
    if (i == 0 && (mode == STREAM_WRITE || dirs[1] == dirs[0])) break;
  }
  if (!s) api68_error_push("SC68rsc_open(%d,%s,%d) : not found", type, name, mode);
  return s;
}
