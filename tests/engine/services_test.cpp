/*
 * Checks the engine's process-wide services: memory handlers, error messages and debug output. The
 * setters return the handler or cookie they replace, and the tests use this both to check the swap
 * and to read the current state. Messages are popped newest first until null, so a check on an
 * empty stack depends on earlier messages having been popped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "engine/api68_services.h"

namespace {

void drain_errors() {
  while (api68_last_error()) {
  }
}

void *failing_alloc(size_t) { return nullptr; }

std::string debug_seen;
// The cookie is read as a C string, so it must be null-terminated; text past 127 characters is
// cut.
void record_debug(void *cookie, const char *format, va_list list) {
  char text[128];
  vsnprintf(text, sizeof text, format, list);
  debug_seen = std::string(static_cast<const char *>(cookie)) + text;
}

}  // namespace

TEST(Services, MemoryHandlersAndTheirMessages) {
  drain_errors();
  // CTest runs each test in a fresh process, where no handler is installed yet.
  api68_alloc_handler first = api68_set_alloc_handler(nullptr);
  // The missing-handler message can be checked only if nothing was installed before this test.
  if (!first) {
    EXPECT_EQ(api68_alloc(16), nullptr);
    EXPECT_STREQ(api68_last_error(), "dynamic memory allocation handler not set.");
  }
  if (!api68_set_free_handler(nullptr)) {
    int dummy;
    api68_free(&dummy);
    EXPECT_STREQ(api68_last_error(), "dynamic memory free handler not set.");
  }
  // Freeing null must push no message.
  api68_free(nullptr);
  EXPECT_EQ(api68_last_error(), nullptr);

  EXPECT_EQ(api68_set_alloc_handler(failing_alloc), first);
  EXPECT_EQ(api68_alloc(16), nullptr);
  EXPECT_STREQ(api68_last_error(), "dynamic memory allocation error.");

  EXPECT_EQ(api68_set_alloc_handler(nullptr), failing_alloc) << "null keeps the current handler";
  EXPECT_EQ(api68_set_alloc_handler(malloc), failing_alloc);
  api68_set_free_handler(free);
  EXPECT_EQ(api68_set_free_handler(nullptr), free);
  void *block = api68_alloc(16);
  ASSERT_NE(block, nullptr);
  api68_free(block);
  EXPECT_EQ(api68_last_error(), nullptr);
}

TEST(Services, ErrorStackKeepsTheNewestEightAndCuts) {
  drain_errors();
  // Nine pushes into eight places drop "message 1", so the pops run from 9 down to 2 and then give
  // null.
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(api68_error_push("message %d", i), -1);
  for (int i = 9; i >= 2; --i) EXPECT_EQ(std::string(api68_last_error()), "message " + std::to_string(i));
  EXPECT_EQ(api68_last_error(), nullptr);

  std::string long_text(300, 'x');
  api68_error_push("%s", long_text.c_str());
  EXPECT_EQ(std::string(api68_last_error()), long_text.substr(0, 255));
}

// Messages pushed while an engine serves a call land on its stack; outside any,
// on the thread's own, which no other thread sees.
TEST(Services, ErrorStacksAreEachEnginesAndEachThreadsOwn) {
  while (api68_last_error()) {
  }
  Api68Errors engine_stack{};
  {
    Api68ErrorScope scope(&engine_stack);
    api68_error_push("in the engine");
    {
      // A null scope leaves the enclosing engine's stack in use, so both messages land there.
      Api68ErrorScope none(nullptr);
      api68_error_push("still in the engine");
    }
  }
  EXPECT_EQ(api68_last_error(), nullptr);
  EXPECT_STREQ(api68_errors_pop(&engine_stack), "still in the engine");
  EXPECT_STREQ(api68_errors_pop(&engine_stack), "in the engine");
  EXPECT_EQ(api68_errors_pop(&engine_stack), nullptr);

  api68_error_push("this thread");
  std::string seen_there = "unset";
  // The join makes seen_there safe to read afterwards.
  std::thread([&seen_there] {
    const char* m = api68_last_error();
    seen_there = m ? m : "none";
    api68_error_push("that thread");
  }).join();
  EXPECT_EQ(seen_there, "none");
  EXPECT_STREQ(api68_last_error(), "this thread");
  EXPECT_EQ(api68_last_error(), nullptr);
}

TEST(Services, DebugGoesToTheHandlerWithItsCookie) {
  api68_debug("dropped %d\n", 1);
  char cookie[] = "cookie:";
  api68_set_debug_cookie(cookie);
  api68_set_debug_handler(record_debug);
  api68_debug("track %d of %s", 3, "disk");
  EXPECT_EQ(debug_seen, "cookie:track 3 of disk");
  // Unlike the memory setters, null here removes the handler, so the next message leaves
  // debug_seen unchanged.
  EXPECT_EQ(api68_set_debug_handler(nullptr), record_debug);
  api68_debug("silent");
  EXPECT_EQ(debug_seen, "cookie:track 3 of disk");
  // The cookie is a local array, so its pointer must be cleared before the test returns.
  EXPECT_EQ(api68_set_debug_cookie(nullptr), cookie);
}
