/* A qemu-user plugin that profiles a 32-bit ARM program by function: it counts the guest
 * instructions of every translated block, charges them to the symbol of the block's first
 * instruction, and at exit writes "COUNT SYMBOL" lines, the total first, to the file named by
 * its "out=PATH" argument (standard error without one). Build with
 *   cc -shared -fPIC -O2 -o arm_profile.so bench/arm_profile.c
 * and run a statically linked program (so that the C library's and the soft-float routines'
 * symbols are known too):
 *   qemu-arm -plugin ./arm_profile.so,out=prof.txt PROGRAM ARGS
 * Only the few plugin entry points it needs (interface version 1) are declared here. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
typedef struct qemu_info_t qemu_info_t;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*tb_trans_cb)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*udata_cb)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, tb_trans_cb cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
const char *qemu_plugin_insn_symbol(const struct qemu_plugin_insn *insn);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, udata_cb cb, void *userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* One counter per symbol, found by the symbol's name pointer (qemu keeps one string per symbol). */
enum { SLOTS = 1 << 16 };
static struct {
  const char *name;
  uint64_t count;
} slot[SLOTS];
static const char *out_path;

static uint64_t *counter(const char *name) {
  size_t h = ((uintptr_t)name >> 3) * 2654435761u;
  for (size_t i = 0; i < SLOTS; ++i) {
    size_t k = (h + i) & (SLOTS - 1);
    if (slot[k].name == name) return &slot[k].count;
    if (!slot[k].name) {
      slot[k].name = name;
      return &slot[k].count;
    }
  }
  return &slot[0].count; /* full: charge the first slot */
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  const char *name = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, counter(name ? name : "?"),
                                           qemu_plugin_tb_n_insns(tb));
}

static void at_exit(qemu_plugin_id_t id, void *userdata) {
  (void)id; (void)userdata;
  FILE *f = out_path ? fopen(out_path, "w") : NULL;
  if (!f) f = stderr;
  uint64_t total = 0;
  for (size_t k = 0; k < SLOTS; ++k) total += slot[k].count;
  fprintf(f, "%" PRIu64 " TOTAL\n", total);
  for (size_t k = 0; k < SLOTS; ++k)
    if (slot[k].name && slot[k].count) fprintf(f, "%" PRIu64 " %s\n", slot[k].count, slot[k].name);
  if (f != stderr) fclose(f);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
                                                               int argc, char **argv) {
  (void)info;
  for (int i = 0; i < argc; ++i)
    if (strncmp(argv[i], "out=", 4) == 0) out_path = argv[i] + 4;
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, at_exit, NULL);
  return 0;
}
