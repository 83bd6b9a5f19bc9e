// Engine life: an engine record with its 68000 memory, CPU and chips, the
// output rate, the configuration exchange and the resource directories.
#include "engine/api68.h"

#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "chips/mfp68901.h"
#include "chips/paula.h"
#include "chips/ste.h"
#include "chips/ym2149.h"
#include "engine/api68_services.h"
#include "engine/config68.h"
#include "files/rsc68.h"

// The record is released as a block of memory: nothing in it needs destroying.
static_assert(std::is_trivially_destructible<Api68Engine>::value, "an engine is released as a block");

namespace {

// Engines alive: the resource directories, shared by all, are cleared when the
// last one shuts down.
std::atomic<int> live_engines{0};

// Rate used when neither the caller nor the configuration gives one.
constexpr int DEFAULT_RATE = 44100;
// Output rates the chips accept.
constexpr int LOWEST_RATE = 6000, HIGHEST_RATE = 50000;
// Configuration version written back at every save: major * 100 + minor.
constexpr int CONFIG_VERSION = 221;
// 68000 stack top for the init and play routines.
constexpr uint32_t STACK_TOP = 0x7FFFC;
// Supervisor mode, all interrupt levels open.
constexpr uint32_t START_SR = 0x2000;

// Indexes of the configuration keys the engine keeps.
struct ConfigIndexes {
  int version, sampling_rate, amiga_blend, force_track, default_time;
};

ConfigIndexes config_indexes() {
  return {SC68config_get_id("version"), SC68config_get_id("sampling_rate"),
          SC68config_get_id("amiga_blend"), SC68config_get_id("force_track"),
          SC68config_get_id("default_time")};
}

// Writes v into the configuration array at i when i names a row.
void config_put(Api68Engine* e, int i, int v) {
  if (i >= 0 && i < API68_CONFIG_COUNT) e->config[i] = v;
}

int config_take(const Api68Engine* e, int i, int fallback) {
  return (i >= 0 && i < API68_CONFIG_COUNT) ? e->config[i] : fallback;
}

void config_to_engine(Api68Engine* e) {
  const ConfigIndexes k = config_indexes();
  e->amiga_blend = config_take(e, k.amiga_blend, e->amiga_blend);
  e->force_track = config_take(e, k.force_track, e->force_track);
  e->default_time_ms = unsigned(config_take(e, k.default_time, int(e->default_time_ms / 1000))) * 1000u;
  e->sampling_rate = config_take(e, k.sampling_rate, e->sampling_rate);
}

void engine_to_config(Api68Engine* e) {
  const ConfigIndexes k = config_indexes();
  config_put(e, k.version, CONFIG_VERSION);
  config_put(e, k.amiga_blend, e->amiga_blend);
  config_put(e, k.force_track, e->force_track);
  config_put(e, k.default_time, int((e->default_time_ms + 999u) / 1000u));
  config_put(e, k.sampling_rate, e->sampling_rate);
}

// Hands the rate to the chips; the YM-2149 limits it and the others follow.
int set_chip_rate(Api68Engine* e, int rate) {
  const int effective = ym_sampling_rate(&e->ym, rate);
  paula_sampling_rate(&e->paula, effective);
  ste_sampling_rate(&e->ste, effective);
  return effective;
}

// Releases what api68_init built: the 68000 memory once, then the record.
void release_engine(Api68Engine* e) {
  uint8_t* memory = e->cpu.memory;
  cpu68_clear(&e->cpu);
  api68_free(memory);
  api68_free(e);
}

// Chip start-up in bus order, each with the message for its failure.
bool init_chips(Api68Engine* e) {
  const struct {
    int result;
    const char* failure;
  } chips[] = {
      {ym_init(&e->ym), "Yamaha 2149 emulator init failed"},
      {ste_init(&e->ste), "Microwire emulator init failed"},
      {mfp_init(&e->mfp), "MFP emulator init failed"},
      {paula_init(&e->paula), "Paula emulator init failed"},
  };
  for (const auto& c : chips) {
    if (c.result != 0) {
      api68_error_push("%s", c.failure);
      return false;
    }
  }
  acia_init(&e->acia);
  video_init(&e->video);
  mmu_init(&e->mmu);
  // Each chip starts at its power-on rate: the engine's, settled already, again.
  set_chip_rate(e, e->sampling_rate);
  return true;
}

// Memory, CPU and chips; false when any of them fails.
bool init_68k(Api68Engine* e) {
  api68_debug("init_68k() : enter\n");
  api68_debug("init_68k() : fast mode detected\n");
  api68_debug("init_68k() : alloc 68 memory (%dkb)\n", int(CPU68_MEMORY_SIZE >> 10));
  uint8_t* memory = static_cast<uint8_t*>(api68_alloc(CPU68_MEMORY_ALLOC));
  if (!memory) return false;
  api68_debug("init_68k() : 68K emulator init\n");
  if (EMU68_init(&e->cpu, memory, CPU68_MEMORY_SIZE) < 0) {
    const char* msg = cpu68_error_pop(&e->cpu);
    api68_error_push("%s", msg ? msg : "EMU68_init : failed");
    // The CPU may not have kept the block: release it here, once.
    if (e->cpu.memory != memory) api68_free(memory);
    return false;
  }
  e->memory_clear = true;  // EMU68_init cleared the RAM
  cpu68_store_registers(&e->cpu, &e->regs);
  e->regs.sr = START_SR;
  e->regs.a[7] = STACK_TOP;
  api68_debug("init_68k() : chipset init\n");
  return init_chips(e);
}

// Leaves a failed start-up's messages on the thread's own stack, oldest first.
void move_errors(Api68Errors* from) {
  Api68Errors* own = api68_use_errors(nullptr);
  for (int i = 0; i < from->count && i < API68_ERROR_SLOTS; ++i) api68_error_push("%s", from->slots[i]);
  from->count = 0;
  api68_use_errors(own);
}

// And the 68000's messages, oldest first.
void move_cpu_errors(Cpu68* cpu) {
  const char* newest_first[API68_ERROR_SLOTS];
  int n = 0;
  while (n < API68_ERROR_SLOTS && (newest_first[n] = cpu68_error_pop(cpu)) != nullptr) ++n;
  Api68Errors* own = api68_use_errors(nullptr);
  while (n > 0) api68_error_push("%s", newest_first[--n]);
  api68_use_errors(own);
}

}  // namespace

Api68Engine* api68_init(Api68Init* init) {
  if (init) {
    api68_set_debug_handler(init->debug);
    api68_set_debug_cookie(init->debug_cookie);
  }
  api68_debug("api68_init(): enter\n");
  if (!init) {
    api68_error_push("api68_init() : missing init struct");
    return nullptr;
  }
  if (!init->alloc || !init->free) {
    api68_error_push("api68_init() : missing dynamic memory handler(s)");
    return nullptr;
  }
  api68_set_alloc_handler(init->alloc);
  api68_set_free_handler(init->free);

  if (init->user_path) {
    api68_debug("api68_init(): user resource [%s]\n", init->user_path);
    SC68rsc_set_user(init->user_path);
  }
  if (init->shared_path) {
    api68_debug("api68_init(): shared resource [%s]\n", init->shared_path);
    SC68rsc_set_share(init->shared_path);
  }
  SC68rsc_get_paths(&init->shared_path, &init->user_path);

  void* block = api68_alloc(sizeof(Api68Engine));
  if (block) {
    // Zeroed, with the chips' records at their power-on values.
    Api68Engine* e = new (block) Api68Engine();
    // From here on the start-up's messages are the engine's; a failure moves
    // them back to the thread's stack, where the caller finds them.
    Api68ErrorScope scope(&e->errors);
    SC68config_load(e->config);
    config_to_engine(e);

    e->config_readonly = init->config_readonly;
    if (init->sampling_rate) e->sampling_rate = init->sampling_rate;
    if (!e->sampling_rate) e->sampling_rate = DEFAULT_RATE;
    e->sampling_rate = set_chip_rate(e, e->sampling_rate);
    init->sampling_rate = e->sampling_rate;
    api68_debug("api68_sampling_rate() : %u hz\n", unsigned(e->sampling_rate));

    if (init_68k(e)) {
      api68_debug("init_68k() : Success\n");
      // Every voice heard.
      api68_set_voices(e, API68_VOICES_ALL);
      live_engines.fetch_add(1);
      api68_debug("api68_init(): Success\n");
      return e;
    }
    api68_debug("init_68k() : Failed\n");
    move_errors(&e->errors);
    release_engine(e);
  }
  api68_debug("api68_init(): Failed\n");
  return nullptr;
}

void api68_shutdown(Api68Engine* engine) {
  api68_debug("api68_shutdown(): enter\n");
  if (!engine) {
    if (live_engines.load() == 0) {
      SC68rsc_set_user(nullptr);
      SC68rsc_set_share(nullptr);
    }
    api68_debug("api68_shutdown(): leave\n");
    return;
  }
  {
    Api68ErrorScope scope(&engine->errors);
    if (!engine->config_readonly) {
      engine_to_config(engine);
      SC68config_save(engine->config);
    }
    // A disk still attached is the engine's: it goes with it.
    api68_close(engine);
  }
  // What the caller has not read yet stays readable on the thread's own stack.
  move_errors(&engine->errors);
  move_cpu_errors(&engine->cpu);
  if (live_engines.fetch_sub(1) == 1) {
    SC68rsc_set_user(nullptr);
    SC68rsc_set_share(nullptr);
  }
  release_engine(engine);
  api68_debug("api68_shutdown(): leave\n");
}

int api68_sampling_rate(Api68Engine* engine, int rate) {
  int result;
  if (!engine) {
    // No chips to ask: the rate they would take.
    result = rate == 0 ? DEFAULT_RATE : rate < LOWEST_RATE ? LOWEST_RATE : rate > HIGHEST_RATE ? HIGHEST_RATE : rate;
  } else if (rate == 0) {
    result = engine->sampling_rate;
  } else {
    result = set_chip_rate(engine, rate);
    engine->sampling_rate = result;
  }
  api68_debug("api68_sampling_rate() : %u hz\n", unsigned(result));
  return result;
}

const char* api68_error(Api68Engine* engine) { return api68_errors_pop(engine ? &engine->errors : nullptr); }

int api68_config_load(Api68Engine* engine) {
  if (!engine) return -1;
  Api68ErrorScope scope(&engine->errors);
  const int result = SC68config_load(engine->config);
  config_to_engine(engine);
  return result;
}

int api68_config_save(Api68Engine* engine) {
  if (!engine) return -1;
  Api68ErrorScope scope(&engine->errors);
  engine_to_config(engine);
  return SC68config_save(engine->config);
}

int api68_config_id(Api68Engine*, const char* name) { return SC68config_get_id(name); }

int api68_config_get(Api68Engine* engine, int index, int* value) {
  if (!engine || !value || index < 0 || index >= API68_CONFIG_COUNT) return -1;
  *value = engine->config[index];
  return 0;
}

int api68_config_set(Api68Engine* engine, int index, int value) {
  if (!engine || index < 0 || index >= API68_CONFIG_COUNT) return -1;
  engine->config[index] = value;
  return 0;
}

void api68_config_check(Api68Engine* engine) {
  if (!engine) return;
  SC68config_check(engine->config);
  config_to_engine(engine);
}

const char* api68_set_user_path(Api68Engine*, const char* path) { return SC68rsc_set_user(path); }

const char* api68_set_shared_path(Api68Engine*, const char* path) { return SC68rsc_set_share(path); }

int api68_set_voices(Api68Engine* engine, int voices) {
  if (!engine) return -1;
  engine->voices = voices & API68_VOICES_ALL;
  ym_set_voices(&engine->ym, voices & (API68_VOICE_A | API68_VOICE_B | API68_VOICE_C));
  const bool d = (voices & API68_VOICE_D) != 0;
  ste_set_dma_heard(&engine->ste, d);
  paula_set_voices(&engine->paula, d ? 0xF : 0);
  return 0;
}

int api68_get_voices(Api68Engine* engine) { return engine ? engine->voices : -1; }
