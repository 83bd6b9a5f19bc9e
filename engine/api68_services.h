// Process-wide services of the emulation engine and the music file layer:
// memory through caller-supplied handlers, a debug channel and an error stack.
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
// Formats a message onto the error stack (the oldest goes when full); always -1.
int api68_error_push(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Takes the newest message off the error stack, or null when it is empty.
// The text stays readable until the next push.
const char *api68_last_error();
