// Engine life: the one engine record with its 68000 memory, CPU and chips,
// the output rate, the configuration exchange and the resource directories.
#include "engine/api68.h"

#include <cstring>

#include "chips/mfp68901.h"
#include "chips/paula.h"
#include "chips/ste.h"
#include "chips/ym2149.h"
#include "engine/api68_services.h"
#include "engine/config68.h"
#include "files/rsc68.h"

namespace {

// The engine that exists, or null: at most one at a time.
Api68Engine* current_engine = nullptr;

// Rate used when neither the caller nor the configuration gives one.
constexpr int DEFAULT_RATE = 44100;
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
int set_chip_rate(int rate) {
  const int effective = ym_sampling_rate(rate);
  paula_sampling_rate(effective);
  ste_sampling_rate(effective);
  return effective;
}

// Releases what api68_init built: the 68000 memory once, then the record.
void release_engine(Api68Engine* e) {
  uint8_t* memory = cpu68.memory;
  cpu68_clear();
  api68_free(memory);
  api68_free(e);
}

// Chip start-up in bus order, each with the message for its failure.
bool init_chips() {
  struct ChipInit {
    int (*init)();
    const char* failure;
  };
  static const ChipInit chips[] = {
      {ym_init, "Yamaha 2149 emulator init failed"},
      {ste_init, "Microwire emulator init failed"},
      {mfp_init, "MFP emulator init failed"},
      {paula_init, "Paula emulator init failed"},
  };
  for (const ChipInit& c : chips) {
    if (c.init() != 0) {
      api68_error_push("%s", c.failure);
      return false;
    }
  }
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
  if (EMU68_init(memory, CPU68_MEMORY_SIZE) < 0) {
    const char* msg = cpu68_error_pop();
    api68_error_push("%s", msg ? msg : "EMU68_init : failed");
    // The CPU may not have kept the block: release it here, once.
    if (cpu68.memory != memory) api68_free(memory);
    return false;
  }
  e->memory_clear = true;  // EMU68_init cleared the RAM
  cpu68_store_registers(&e->regs);
  e->regs.sr = START_SR;
  e->regs.a[7] = STACK_TOP;
  api68_debug("init_68k() : chipset init\n");
  return init_chips();
}

}  // namespace

Api68Engine* api68_init(Api68Init* init) {
  if (init) {
    api68_set_debug_handler(init->debug);
    api68_set_debug_cookie(init->debug_cookie);
  }
  api68_debug("api68_init(): enter\n");
  if (current_engine) {
    api68_debug("api68_init(): already initialized\n");
    return nullptr;
  }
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

  Api68Engine* e = static_cast<Api68Engine*>(api68_alloc(sizeof(Api68Engine)));
  if (e) {
    std::memset(e, 0, sizeof *e);
    SC68config_load(e->config);
    config_to_engine(e);

    e->config_readonly = init->config_readonly;
    if (init->sampling_rate) e->sampling_rate = init->sampling_rate;
    if (!e->sampling_rate) e->sampling_rate = DEFAULT_RATE;
    e->sampling_rate = set_chip_rate(e->sampling_rate);
    init->sampling_rate = e->sampling_rate;
    api68_debug("api68_sampling_rate() : %u hz\n", unsigned(e->sampling_rate));

    if (init_68k(e)) {
      api68_debug("init_68k() : Success\n");
      // The chips keep their muting from one engine to the next: each starts heard.
      api68_set_voices(e, API68_VOICES_ALL);
      current_engine = e;
      api68_debug("api68_init(): Success\n");
      return e;
    }
    api68_debug("init_68k() : Failed\n");
    release_engine(e);
  }
  api68_debug("api68_init(): Failed\n");
  return nullptr;
}

void api68_shutdown(Api68Engine* engine) {
  api68_debug("api68_shutdown(): enter\n");
  if (engine) {
    if (!engine->config_readonly) {
      engine_to_config(engine);
      SC68config_save(engine->config);
    }
    // A disk still attached is the engine's: it goes with it.
    api68_close(engine);
  }
  SC68rsc_set_user(nullptr);
  SC68rsc_set_share(nullptr);
  if (engine) {
    release_engine(engine);
  } else {
    cpu68_clear();
  }
  api68_debug("api68_shutdown(): leave\n");
  current_engine = nullptr;
}

int api68_sampling_rate(Api68Engine* engine, int rate) {
  int result;
  if (rate == 0) {
    result = engine ? engine->sampling_rate : ste_sampling_rate(0);
  } else {
    result = set_chip_rate(rate);
    if (engine) engine->sampling_rate = result;
  }
  api68_debug("api68_sampling_rate() : %u hz\n", unsigned(result));
  return result;
}

int api68_config_load(Api68Engine* engine) {
  if (!engine) return -1;
  const int result = SC68config_load(engine->config);
  config_to_engine(engine);
  return result;
}

int api68_config_save(Api68Engine* engine) {
  if (!engine) return -1;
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
  ym_set_voices(voices & (API68_VOICE_A | API68_VOICE_B | API68_VOICE_C));
  const bool d = (voices & API68_VOICE_D) != 0;
  ste_set_dma_heard(d);
  paula_set_voices(d ? 0xF : 0);
  return 0;
}

int api68_get_voices(Api68Engine* engine) { return engine ? engine->voices : -1; }
