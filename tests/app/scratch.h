// Files and folders for the tests that run the programs.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#ifndef CHIPTIDE_EMULATOR
#define CHIPTIDE_EMULATOR ""
#endif

// The command line that starts one of the build's programs: the quoted path, behind
// the emulator in a cross build.
inline std::string program(const std::string& path) {
  return std::string(CHIPTIDE_EMULATOR) + (CHIPTIDE_EMULATOR[0] ? " '" : "'") + path + "'";
}

// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder /tmp/chiptide-TAG-XXXXXX; "" when it cannot be made.
inline std::string scratch_dir(const char* tag) {
  std::string tmpl = std::string("/tmp/chiptide-") + tag + "-XXXXXX";
  return mkdtemp(&tmpl[0]) ? tmpl : std::string();
}

inline bool remove_tree(const std::string& dir) {
  return system(("rm -rf '" + dir + "'").c_str()) == 0;
}

// Runs a shell command line; its exit status, or -1 when it did not exit.
inline int run_status(const std::string& command) {
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
