// The benchmark files named by the golden table (tests/golden/checksums.txt),
// for the tests that play them.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Full paths of the table's rows under prefix ("demo/" or "shared/"): shared
// rows under shared_dir, the others under source_dir.
inline std::vector<std::string> golden_table_files(const std::string& source_dir, const std::string& shared_dir,
                                                   const std::string& prefix) {
  std::vector<std::string> files;
  std::ifstream table(source_dir + "/tests/golden/checksums.txt");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream words(line);
    std::string path;
    if (!(words >> path) || path[0] == '#' || path.compare(0, prefix.size(), prefix) != 0) continue;
    files.push_back(prefix == "shared/" ? shared_dir + "/" + path.substr(7) : source_dir + "/" + path);
  }
  return files;
}
