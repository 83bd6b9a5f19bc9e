// The committed picture and font are what tools/make_assets draws.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/scratch.h"

namespace {

TEST(Assets, CommittedFilesMatchTheGenerator) {
  std::string dir = scratch_dir("assets");
  ASSERT_FALSE(dir.empty());
  std::string cmd = program(std::string(CHIPTIDE_BINARY_DIR) + "/make_assets") + " '" + dir + "'";
  ASSERT_EQ(run_status(cmd), 0);
  for (const char* name : {"tvoxgui.bmp", "zxspec-zx.raw"}) {
    std::string made = slurp(dir + "/" + name);
    EXPECT_FALSE(made.empty()) << name;
    EXPECT_EQ(made, slurp(std::string(CHIPTIDE_SOURCE_DIR) + "/data/" + name))
        << name << " differs from the generator's: run make_assets data";
  }
  std::string bmp = slurp(dir + "/tvoxgui.bmp");
  // The size lines at offsets 18 to 23 are read next, so 26 bytes keeps those reads inside the
  // string.
  ASSERT_GE(bmp.size(), 26u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // The width is little-endian: 320 is stored as 0x40, 0x01, and 64 | 1 << 8 gives it back. The
  // casts stop a byte above 0x7F from being sign-extended.
  EXPECT_EQ(static_cast<uint8_t>(bmp[18]) | static_cast<uint8_t>(bmp[19]) << 8, 320);
  EXPECT_EQ(static_cast<uint8_t>(bmp[22]) | static_cast<uint8_t>(bmp[23]) << 8, 240);
  // 96 glyphs of 8 bytes each.
  EXPECT_EQ(slurp(dir + "/zxspec-zx.raw").size(), 768u);
  EXPECT_TRUE(remove_tree(dir));
}

}  // namespace
