// Disks and tracks: loading and attaching disks, track requests, track
// information, seeking, and the machine set-up that starts a track.
#include <cstring>

#include "chips/acia6850.h"
#include "chips/mfp68901.h"
#include "chips/paula.h"
#include "chips/shifter.h"
#include "chips/ste.h"
#include "chips/stglue.h"
#include "chips/ym2149.h"
#include "engine/api68.h"
#include "engine/api68_services.h"
#include "engine/tos68.h"
#include "files/ByteStream.h"
#include "files/SC68file.h"
#include "files/rsc68.h"
#include "files/text68.h"

namespace {

// The word TOS keeps at 0x41A, set at every track start.
constexpr uint32_t LOW_WORD_ADDRESS = 0x41A;
constexpr uint32_t LOW_WORD = 0x0010;

// Where tracks without a load address go.
constexpr uint32_t DEFAULT_LOAD_ADDRESS = 0x8000;
// The 68000 clock: 8 MHz.
constexpr uint64_t CPU_CLOCK = 8000000;
// Stereo words the YM-2149's frame buffer holds.
constexpr uint32_t FRAME_BUFFER_WORDS = 10001;

constexpr uint32_t HW_MASK = SC68_HW_YM | SC68_HW_STE | SC68_HW_AMIGA;

// Hardware names by the three hardware flags.
const char* const hardware_names[8] = {
    "none",
    "Yamaha-2149",
    "MicroWire (STE)",
    "Yamaha-2149 & MicroWire (STE)",
    "Amiga/Paula",
    "Yamaha-2149  & Amiga/Paula",
    "MicroWire (STE) & Amiga/Paula",
    "Yamaha-2149 & MicroWire (STE) & Amiga/Paula",
};

// An SNDH file without a "FLAG" tag does not say which machine it needs: it
// gets an STE, which plays ST music too, so that STE tunes find their DMA
// sound and MicroWire (most files of the archive carry no FLAG).
void sndh_machine(SC68disk* disk) {
  const char* replay = disk->track_count > 0 ? disk->tracks[0].replay : nullptr;
  if (!replay || text_casecmp68(replay, "sndh_ice") != 0) return;
  for (int i = 0; i < disk->track_count; ++i) {
    SC68track& t = disk->tracks[i];
    if (!t.sndh_flags) t.hardware |= SC68_HW_YM | SC68_HW_STE;
    disk->hardware |= t.hardware;
  }
}

int release_and_fail(SC68disk* disk) {
  api68_free(disk);
  return -1;
}

// Re-reports the newest 68000 message as an engine error.
int push_cpu_error(Cpu68* cpu, const char* prefix) {
  const char* msg = cpu68_error_pop(cpu);
  return api68_error_push("%s%s", prefix, msg ? msg : "68000 error");
}

// Reads the track's external replay to play_address; its length, or -1.
int load_replay(Cpu68* cpu, uint32_t address, const char* name) {
  ByteStream* s = SC68rsc_open(RSC_REPLAY, name, STREAM_READ);
  if (!s) return -1;
  int result = -1;
  const int length = ByteStream_length(s);
  if (length >= 0) {
    if (cpu68_check_block(cpu, address, uint32_t(length)) < 0) {
      push_cpu_error(cpu, "68Kread_stream() : ");
    } else if (ByteStream_read(s, cpu->memory + address, length) == length) {
      result = length;
    }
  }
  ByteStream_destroy(s);
  return result;
}

// Whole cycles of one frame at the track's replay rate; the fraction left over
// (8000000 % frequency) is carried from frame to frame, so that the play routine
// runs at exactly the rate. A VBL tune (50 Hz) plays at 50 Hz exactly, one 882nd
// of a second of sound at 44100 Hz a frame as in the YM engine, rather than at the
// 50.053 Hz of a PAL ST's 160256-cycle frame.
uint32_t cycles_per_frame(uint32_t frequency) { return uint32_t(CPU_CLOCK / frequency); }

// Corner of the DC high-pass after the mix: 5 Hz.
constexpr double DC_CORNER_HZ = 5;

// The track's frame makes at least one stereo word at rate and fits the frame
// buffer (with the YM-2149's one word of resampling slack): at 44100 Hz, replay
// rates from 5 Hz up.
bool frame_fits(uint32_t cycles, int rate) {
  const uint64_t words = (uint64_t(cycles) + 1) * uint64_t(rate) / CPU_CLOCK;
  return words >= 1 && words + 1 <= FRAME_BUFFER_WORDS;
}

// The STE's DMA sound frame-done line, wired to the MFP's timer A input.
uint64_t dma_ends_before(void* ste, uint64_t cycle) { return ste_dma_ends_before(static_cast<Ste*>(ste), cycle); }
uint64_t dma_end_time(void* ste, uint64_t n) { return ste_dma_end_time(static_cast<Ste*>(ste), n); }
constexpr MfpInputLine dma_frame_done = {dma_ends_before, dma_end_time};

// Machine set-up of track m: chips, memory, code and data, timing, init run.
int start_track(Api68Engine* e, SC68track* m, uint32_t frequency, uint32_t cycles) {
  Cpu68* cpu = &e->cpu;
  cpu68_clear_io_pages(cpu);
  cpu68_detach_all_io(cpu);
  cpu68_set_interrupt_source(cpu, nullptr);
  if (m->hardware & SC68_HW_AMIGA) {
    api68_debug(" -> Add Paula hardware\n");
    cpu68_attach_io(cpu, &e->paula.io);
    cpu68_set_interrupt_source(cpu, nullptr);
  }
  if (m->hardware & SC68_HW_YM) {
    api68_debug(" -> Add YM hardware\n");
    cpu68_attach_io(cpu, &e->video.io);
    cpu68_attach_io(cpu, &e->ym.io);
    cpu68_attach_io(cpu, &e->mfp.io);
    cpu68_attach_io(cpu, &e->acia.io);
    cpu68_attach_io(cpu, &e->mmu.io);
    cpu68_set_interrupt_source(cpu, &e->mfp.io);
  }
  if (m->hardware & SC68_HW_STE) {
    api68_debug(" -> Add STE hardware\n");
    cpu68_attach_io(cpu, &e->ste.io);
  }
  const bool dma_line = (m->hardware & SC68_HW_STE) && (m->hardware & SC68_HW_YM);
  mfp_connect_timer_a(&e->mfp, dma_line ? &dma_frame_done : nullptr, dma_line ? &e->ste : nullptr);

  cpu68_reset(cpu);
  // Clearing all 4 MB is the costliest part of a start: the first track finds it done.
  if (!e->memory_clear) std::memset(cpu->memory, 0, CPU68_MEMORY_ALLOC);
  e->memory_clear = false;
  bus_write_word(cpu, LOW_WORD_ADDRESS, LOW_WORD);

  e->play_address = m->load_address ? uint32_t(m->load_address) : DEFAULT_LOAD_ADDRESS;
  api68_debug(" -> play address %06x\n", e->play_address);

  uint32_t data_address = e->play_address;
  if (m->replay) {
    api68_debug(" -> external replay '%s'\n", m->replay);
    const int length = load_replay(cpu, e->play_address, m->replay);
    if (length < 0) return -1;
    api68_debug(" -> external replay [%06x-%06x]\n", e->play_address, e->play_address + unsigned(length));
    data_address = e->play_address + ((uint32_t(length) + 1u) & ~1u);
  }

  // A negative size is refused by the block check as more than the memory holds.
  const uint32_t data_size = m->data ? uint32_t(m->data_size) : 0;
  const uint32_t data_end = data_address + data_size;
  const int placed = data_size ? cpu68_copy_to_memory(cpu, data_address, m->data, data_size)
                               : cpu68_check_block(cpu, data_address, 0);
  if (placed < 0) {
    api68_debug(" -> Failed music data [%06x-%06x]\n", data_address, data_end);
    return push_cpu_error(cpu, "");
  }
  api68_debug(" -> music data [%06x-%06x)\n", data_address, data_end);
  tos68_install(&e->tos, cpu, {(m->hardware & SC68_HW_STE) != 0, (m->hardware & SC68_HW_YM) != 0, data_end});

  e->frame = 0;
  e->sampling_rate = ym_sampling_rate(&e->ym, 0);
  e->mix_left = 0;
  e->mix_ptr = nullptr;

  if (m->frames) {
    e->frames = m->frames;
    api68_debug(" -> time ms : %u\n", m->time_ms);
  } else {
    e->frames = unsigned(uint64_t(frequency) * e->default_time_ms / 1000u);
    api68_debug(" -> default time ms : %u\n", e->default_time_ms);
  }
  api68_debug(" -> frames :  %u\n", e->frames);

  e->frame_cycles = cycles;
  e->frame_rate = frequency;
  e->cycle_carry = 0;
  e->sample_carry = 0;
  api68_debug(" -> cycle/frame :  %u\n", e->frame_cycles);
  e->frame_samples = unsigned(e->sampling_rate) / frequency;
  api68_debug(" -> buffer length : %u\n", e->frame_samples);
  // A one-pole high-pass: coefficient 2 pi x corner / rate, the level from silence.
  e->dc_level = 0;
  e->dc_pole = int32_t(2 * 3.14159265358979 * DC_CORNER_HZ * 16384 / e->sampling_rate + 0.5);
  if (e->dc_pole < 1) e->dc_pole = 1;

  api68_debug(" -> Running music init code...\n");
  e->regs.d[0] = uint32_t(m->d0);
  e->regs.d[1] = (m->hardware & SC68_HW_STE) ? 0 : 1;
  e->regs.d[2] = uint32_t(m->data_size);
  e->regs.a[0] = data_address;
  e->regs.a[7] = CPU68_MEMORY_SIZE - 16;
  e->regs.pc = e->play_address;
  e->regs.sr = 0x2300;
  cpu68_load_registers(cpu, &e->regs);
  cpu68_set_cycle(cpu, 0);
  cpu68_run_routine(cpu, 0);

  api68_debug(" -> OK\n");
  cpu68_store_registers(cpu, &e->regs);
  e->regs.pc = e->play_address + 8;
  e->regs.sr = 0x2300;
  cpu68_load_registers(cpu, &e->regs);
  cpu68_set_cycle(cpu, 0);

  e->music = m;
  return API68_TRACK_CHANGED;
}

}  // namespace

int api68_verify_file(const char* path) { return SC68file_verify_file(path); }
int api68_verify_stream(ByteStream* stream) { return SC68file_verify(stream); }
int api68_verify_memory(const void* buffer, int size) { return SC68file_verify_mem(buffer, size); }

SC68disk* api68_disk_from_file(const char* path) { return SC68file_load_file(path); }
SC68disk* api68_disk_from_stream(ByteStream* stream) { return SC68file_load(stream); }
SC68disk* api68_disk_from_memory(const void* buffer, int size) { return SC68file_load_mem(buffer, size); }

int api68_attach_disk(Api68Engine* engine, SC68disk* disk) {
  Api68ErrorScope scope(engine ? &engine->errors : nullptr);
  if (!engine || !disk) return release_and_fail(disk);
  if (engine->disk) {
    api68_error_push("disk is already loaded");
    return release_and_fail(disk);
  }
  engine->track = 0;
  engine->disk = disk;
  engine->music = nullptr;
  sndh_machine(disk);
  int t = engine->force_track;
  if (t > disk->track_count) t = disk->default_track + 1;
  return api68_play(engine, t);
}

int api68_load_file(Api68Engine* engine, const char* path) {
  Api68ErrorScope scope(engine ? &engine->errors : nullptr);
  return api68_attach_disk(engine, api68_disk_from_file(path));
}

int api68_load_stream(Api68Engine* engine, ByteStream* stream) {
  Api68ErrorScope scope(engine ? &engine->errors : nullptr);
  return api68_attach_disk(engine, api68_disk_from_stream(stream));
}

int api68_load_memory(Api68Engine* engine, const void* buffer, int size) {
  Api68ErrorScope scope(engine ? &engine->errors : nullptr);
  return api68_attach_disk(engine, api68_disk_from_memory(buffer, size));
}

int api68_change_disk(Api68Engine* engine, SC68disk* disk) {
  Api68ErrorScope scope(engine ? &engine->errors : nullptr);
  if (!disk) {
    api68_close(engine);
    return -1;
  }
  if (!engine) return -1;
  return api68_attach_disk(engine, disk);
}

void api68_close(Api68Engine* engine) {
  Api68ErrorScope scope(engine ? &engine->errors : nullptr);
  if (!engine || !engine->disk) return;
  api68_debug("api68_close() : enter\n");
  api68_free(engine->disk);
  engine->pending_track = 0;
  engine->disk = nullptr;
  engine->music = nullptr;
  engine->track = 0;
  api68_debug("api68_close() : close\n");
}

int api68_play(Api68Engine* engine, int track) {
  Api68ErrorScope scope(engine ? &engine->errors : nullptr);
  api68_debug("api68_play(%d) : enter\n", track);
  if (!engine || !engine->disk) return -1;
  if (track == -1) return engine->track;
  if (track == 0) track = engine->disk->default_track + 1;
  if (track < 1 || track > engine->disk->track_count) {
    return api68_error_push("track [%d] out of range [%d]", track, engine->disk->track_count);
  }
  engine->pending_track = track;
  return 0;
}

int api68_stop(Api68Engine* engine) {
  if (!engine || !engine->disk) return -1;
  engine->pending_track = -1;
  return 0;
}

int api68_tracks(Api68Engine* engine) {
  if (!engine || !engine->disk) return -1;
  return engine->disk->track_count;
}

int api68_music_info(Api68Engine* engine, Api68MusicInfo* info, int track, const SC68disk* disk) {
  Api68ErrorScope scope(engine ? &engine->errors : nullptr);
  if (!info || (!engine && !disk)) return -1;
  const SC68disk* d = disk ? disk : engine->disk;
  if (!d) return -1;
  if (track == -1) track = disk ? d->default_track + 1 : engine->track;
  if (track < 0 || track > d->track_count) {
    return api68_error_push("track [%d] out of range [%d]", track, d->track_count);
  }
  const int def = (d->default_track >= 0 && d->default_track < d->track_count) ? d->default_track : 0;
  const SC68track* dt = &d->tracks[def];
  unsigned time_ms;
  int number;
  if (track == 0) {
    info->title = d->name;
    info->author = dt->author;
    info->composer = dt->composer;
    info->replay = "built-in";
    info->hwflags = int(d->hardware & HW_MASK);
    time_ms = d->total_time_ms;
    info->start_ms = 0;
    info->rate = dt->frequency;
    info->address = dt->load_address;
    number = d->track_count;
  } else {
    const SC68track* t = &d->tracks[track - 1];
    info->title = t->name;
    info->author = t->author;
    info->composer = t->composer;
    info->replay = t->replay ? t->replay : "built-in";
    info->hwflags = int(t->hardware & HW_MASK);
    time_ms = t->time_ms;
    info->start_ms = t->start_ms;
    info->rate = t->frequency;
    info->address = t->load_address;
    number = track;
  }
  info->track = track;
  info->tracks = d->track_count;
  info->hwname = hardware_names[info->hwflags];
  info->time_ms = time_ms;
  std::memset(info->time_text, 0, sizeof info->time_text);
  track_time_text(info->time_text, number, int((uint64_t(time_ms) + 999u) / 1000u));
  return 0;
}

int api68_seek(Api68Engine* engine, int time_ms) {
  if (!engine || !engine->disk) return -1;
  if (time_ms == -1) {
    if (!engine->music) return -1;
    return int(uint64_t(engine->frame) * 1000u / engine->frame_rate + engine->music->start_ms);
  }
  api68_debug("Seek to %d ms\n", time_ms);
  const SC68disk* d = engine->disk;
  int found = 0;
  for (int i = 1; i <= d->track_count; ++i) {
    const SC68track* t = &d->tracks[i - 1];
    const int64_t start = int32_t(t->start_ms);
    if (start <= time_ms && time_ms < start + int32_t(t->time_ms)) {
      found = i;
      break;
    }
  }
  if (!found) {
    api68_debug("-> Not in disk range !!! [%d>%d]\n", time_ms, int(d->total_time_ms));
    return -1;
  }
  const SC68track* t = &d->tracks[found - 1];
  api68_debug("Find track #%d [%u - %u]\n", found, t->start_ms, t->start_ms + t->time_ms);
  if (found != engine->track) {
    engine->pending_track = found;
    return int(t->start_ms);
  }
  api68_debug("Already my track -> %d\n", api68_seek(engine, -1));
  return -1;
}

int apply_change_track(Api68Engine* engine) {
  Api68ErrorScope scope(engine ? &engine->errors : nullptr);
  if (!engine || !engine->disk) return -1;
  if (engine->pending_track == 0) return 0;
  const int t = engine->pending_track;
  engine->pending_track = 0;
  if (t == -1) {
    api68_debug("apply_change_track() : stop\n");
    engine->track = 0;
    engine->music = nullptr;
    return API68_TRACK_CHANGED | API68_PLAY_STOPPED;
  }
  api68_debug("apply_change_track(%d) : enter\n", t);
  if (t < 1 || t > engine->disk->track_count) {
    return api68_error_push("track [%d] out of range [%d]", t, engine->disk->track_count);
  }
  SC68track* m = &engine->disk->tracks[t - 1];
  api68_debug(" -> Starting track #%02d - [%s]:\n", t, m->name ? m->name : "");
  const uint32_t frequency = m->frequency ? m->frequency : 50;
  const uint32_t cycles = cycles_per_frame(frequency);
  if (!frame_fits(cycles, ym_sampling_rate(&engine->ym, 0))) {
    return api68_error_push("track [%d] : replay rate %u Hz out of range", t, unsigned(frequency));
  }
  if (start_track(engine, m, frequency, cycles) < 0) {
    // The machine is reset already: nothing may go on running on cleared memory.
    engine->music = nullptr;
    engine->track = 0;
    return -1;
  }
  engine->track = t;
  return API68_TRACK_CHANGED;
}
