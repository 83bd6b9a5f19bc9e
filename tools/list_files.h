// Regular files below a directory, for the test and fuzz programs that walk the
// demo tunes, the fixtures or a music collection.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace listing {

// Appends the regular files below dir (recursively; names starting with '.'
// skipped) to out, keeping out sorted by path.
inline void list_files(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      list_files(path, out);
    else if (S_ISREG(st.st_mode))
      out.push_back(path);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
}

}  // namespace listing
