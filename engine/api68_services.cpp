/*
 * Passes memory requests and trace messages to handlers held in process-wide atomics, and keeps
 * formatted error messages in fixed-size stacks. A push lands on the calling thread's own stack
 * unless api68_use_errors has pointed that thread at another one. Failed allocations are reported
 * through the same stack, so a null block comes with its reason. The allocation handler has to be
 * installed before the first api68_alloc, which otherwise answers null.
 */
#include "engine/api68_services.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Installed once by each engine's start-up, possibly from several threads.
std::atomic<api68_alloc_handler> alloc_handler{nullptr};
std::atomic<api68_free_handler> free_handler{nullptr};
std::atomic<api68_debug_handler> debug_handler{nullptr};
std::atomic<void *> debug_cookie{nullptr};

// Static storage starts zeroed, so a new thread begins with count 0.
thread_local Api68Errors own_errors;
thread_local Api68Errors *errors_in_use = nullptr;

Api68Errors *errors() { return errors_in_use ? errors_in_use : &own_errors; }

int push_v(Api68Errors *e, const char *format, va_list list) {
  // A count outside 0 to 8 is taken as an empty stack, which keeps the slot index below within
  // bounds.
  if (e->count < 0 || e->count > API68_ERROR_SLOTS) e->count = 0;
  if (e->count == API68_ERROR_SLOTS) {
    // At count 8, slots 1 to 7 move down to 0 to 6 and the new message takes slot 7.
    std::memmove(e->slots[0], e->slots[1], sizeof(e->slots) - sizeof(e->slots[0]));
    --e->count;
  }
  char *slot = e->slots[e->count++];
  slot[0] = 0;
  // Longer text is cut to 255 characters plus the terminator; a null format leaves an empty
  // message.
  if (format) std::vsnprintf(slot, API68_ERROR_SIZE, format, list);
  return -1;
}

}  // namespace

void *api68_alloc(size_t size) {
  const api68_alloc_handler alloc = alloc_handler.load();
  if (!alloc) {
    api68_error_push("dynamic memory allocation handler not set.");
    return nullptr;
  }
  void *block = alloc(size);
  if (!block) api68_error_push("dynamic memory allocation error.");
  return block;
}

void api68_free(void *block) {
  if (!block) return;
  const api68_free_handler release = free_handler.load();
  if (!release) {
    api68_error_push("dynamic memory free handler not set.");
    return;
  }
  release(block);
}

api68_alloc_handler api68_set_alloc_handler(api68_alloc_handler handler) {
  api68_alloc_handler previous = alloc_handler.load();
  if (handler) alloc_handler.store(handler);
  return previous;
}

api68_free_handler api68_set_free_handler(api68_free_handler handler) {
  api68_free_handler previous = free_handler.load();
  if (handler) free_handler.store(handler);
  return previous;
}

api68_debug_handler api68_set_debug_handler(api68_debug_handler handler) {
  return debug_handler.exchange(handler);
}

void *api68_set_debug_cookie(void *cookie) {
  return debug_cookie.exchange(cookie);
}

void api68_debug(const char *format, ...) {
  // Read once, so the null test and the call use the same pointer.
  const api68_debug_handler debug = debug_handler.load();
  if (!debug || !format) return;
  va_list list;
  va_start(list, format);
  debug(debug_cookie.load(), format, list);
  va_end(list);
}

Api68Errors *api68_use_errors(Api68Errors *e) {
  Api68Errors *previous = errors_in_use;
  errors_in_use = e;
  return previous;
}

int api68_error_push(const char *format, ...) {
  va_list list;
  va_start(list, format);
  push_v(errors(), format, list);
  va_end(list);
  return -1;
}

const char *api68_errors_pop(Api68Errors *e) {
  if (!e) e = errors();
  if (e->count <= 0 || e->count > API68_ERROR_SLOTS) return nullptr;
  return e->slots[--e->count];
}

const char *api68_last_error() { return api68_errors_pop(nullptr); }
