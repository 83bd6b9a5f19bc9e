#include "engine/api68_services.h"

#include <cstdio>
#include <cstring>

namespace {

api68_alloc_handler alloc_handler = nullptr;
api68_free_handler free_handler = nullptr;
api68_debug_handler debug_handler = nullptr;
void *debug_cookie = nullptr;

char error_stack[API68_ERROR_SLOTS][API68_ERROR_SIZE];
int error_count = 0;

}  // namespace

void *api68_alloc(size_t size) {
  if (!alloc_handler) {
    api68_error_push("dynamic memory allocation handler not set.");
    return nullptr;
  }
  void *block = alloc_handler(size);
  if (!block) api68_error_push("dynamic memory allocation error.");
  return block;
}

void api68_free(void *block) {
  if (!block) return;
  if (!free_handler) {
    api68_error_push("dynamic memory free handler not set.");
    return;
  }
  free_handler(block);
}

api68_alloc_handler api68_set_alloc_handler(api68_alloc_handler handler) {
  api68_alloc_handler previous = alloc_handler;
  if (handler) alloc_handler = handler;
  return previous;
}

api68_free_handler api68_set_free_handler(api68_free_handler handler) {
  api68_free_handler previous = free_handler;
  if (handler) free_handler = handler;
  return previous;
}

api68_debug_handler api68_set_debug_handler(api68_debug_handler handler) {
  api68_debug_handler previous = debug_handler;
  debug_handler = handler;
  return previous;
}

void *api68_set_debug_cookie(void *cookie) {
  void *previous = debug_cookie;
  debug_cookie = cookie;
  return previous;
}

void api68_debug(const char *format, ...) {
  if (!debug_handler || !format) return;
  va_list list;
  va_start(list, format);
  debug_handler(debug_cookie, format, list);
  va_end(list);
}

int api68_error_push(const char *format, ...) {
  if (error_count == API68_ERROR_SLOTS) {
    std::memmove(error_stack[0], error_stack[1], sizeof(error_stack) - sizeof(error_stack[0]));
    --error_count;
  }
  char *slot = error_stack[error_count++];
  slot[0] = 0;
  if (format) {
    va_list list;
    va_start(list, format);
    std::vsnprintf(slot, API68_ERROR_SIZE, format, list);
    va_end(list);
  }
  return -1;
}

const char *api68_last_error() {
  if (error_count == 0) return nullptr;
  return error_stack[--error_count];
}
