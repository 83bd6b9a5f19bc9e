// Services of the emulation engine and the music file layer: memory through
// caller-supplied handlers and a debug channel, both process-wide, and error
// stacks: each engine has its own, and each thread one for the work done outside
// any engine (loading and checking files, a failed start-up).
#pragma once

#include <cstdarg>
#include <cstddef>

// Allocation handler: byte count -> block or null.
typedef void *(*api68_alloc_handler)(size_t size);
// Release handler for a block given by the allocation handler.
typedef void (*api68_free_handler)(void *block);
// Debug handler: receives the cookie, the format and its argument list.
typedef void (*api68_debug_handler)(void *cookie, const char *format, va_list list);

// Number of messages the error stack keeps, and the size of each message slot.
constexpr int API68_ERROR_SLOTS = 8;
constexpr int API68_ERROR_SIZE = 256;

// An error stack: the newest message is the last one pushed.
struct Api68Errors {
  char slots[API68_ERROR_SLOTS][API68_ERROR_SIZE];
  int count;
};

// Block from the allocation handler, or null (with a message pushed).
void *api68_alloc(size_t size);
// Gives a block back to the release handler; null does nothing.
void api68_free(void *block);

// Installs a memory handler (null keeps the current one); answers the previous one.
api68_alloc_handler api68_set_alloc_handler(api68_alloc_handler handler);
api68_free_handler api68_set_free_handler(api68_free_handler handler);
// Installs the debug handler (null silences the channel); answers the previous one.
api68_debug_handler api68_set_debug_handler(api68_debug_handler handler);
// Replaces the cookie passed to the debug handler; answers the previous one.
void *api68_set_debug_cookie(void *cookie);

// Sends a trace message to the debug handler, or drops it when none is set.
void api68_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The stack that api68_error_push and api68_last_error use on this thread from
// now on; null names the thread's own. Answers the previous one. The engine
// points it at its own stack while it serves a call (Api68ErrorScope).
Api68Errors *api68_use_errors(Api68Errors *errors);

// Formats a message onto the error stack in use (the oldest goes when full); always -1.
int api68_error_push(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Takes the newest message off the error stack in use, or null when it is empty.
// The text stays readable until the next push.
const char *api68_last_error();
// The same on a given stack (null: the one in use).
const char *api68_errors_pop(Api68Errors *errors);

// Points this thread's error stack at errors for the life of the scope (null:
// leaves it as it is), and back at the one before after.
class Api68ErrorScope {
 public:
  explicit Api68ErrorScope(Api68Errors *errors) : previous_(errors ? api68_use_errors(errors) : nullptr), set_(errors != nullptr) {}
  ~Api68ErrorScope() {
    if (set_) api68_use_errors(previous_);
  }
  Api68ErrorScope(const Api68ErrorScope &) = delete;
  Api68ErrorScope &operator=(const Api68ErrorScope &) = delete;

 private:
  Api68Errors *previous_;
  bool set_;
};
