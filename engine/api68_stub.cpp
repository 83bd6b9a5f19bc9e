// Stand-in until the emulation engine lands; delete when engine/api68.cpp exists.
// Every operation fails cleanly: no engine is ever created, so the player layer
// reports its usual failure for SC68 and SNDH files.
#include "engine/api68.h"

// The init block is ignored and no message is pushed, so a caller has only the null result to go
// by.
Api68Engine* api68_init(Api68Init*) { return nullptr; }
void api68_shutdown(Api68Engine*) {}
// Answers 44100 whatever rate is asked for, so the result does not show that a request was
// accepted.
int api68_sampling_rate(Api68Engine*, int) { return 44100; }

int api68_config_load(Api68Engine*) { return -1; }
int api68_config_save(Api68Engine*) { return -1; }
int api68_config_id(Api68Engine*, const char*) { return -1; }
// The output integer is left untouched; a caller must test the result before reading it.
int api68_config_get(Api68Engine*, int, int*) { return -1; }
int api68_config_set(Api68Engine*, int, int) { return -1; }
void api68_config_check(Api68Engine*) {}

const char* api68_set_user_path(Api68Engine*, const char*) { return nullptr; }
const char* api68_set_shared_path(Api68Engine*, const char*) { return nullptr; }

int api68_verify_file(const char*) { return -1; }
int api68_verify_stream(ByteStream*) { return -1; }
int api68_verify_memory(const void*, int) { return -1; }
// The three loaders answer null without opening the file, advancing the stream or reading the
// memory.
SC68disk* api68_disk_from_file(const char*) { return nullptr; }
SC68disk* api68_disk_from_stream(ByteStream*) { return nullptr; }
SC68disk* api68_disk_from_memory(const void*, int) { return nullptr; }
// The disk is neither stored nor released here, so it stays with the caller.
int api68_attach_disk(Api68Engine*, SC68disk*) { return -1; }
int api68_load_file(Api68Engine*, const char*) { return -1; }
int api68_load_stream(Api68Engine*, ByteStream*) { return -1; }
int api68_load_memory(Api68Engine*, const void*, int) { return -1; }
int api68_change_disk(Api68Engine*, SC68disk*) { return -1; }
void api68_close(Api68Engine*) {}
int api68_play(Api68Engine*, int) { return -1; }
int api68_stop(Api68Engine*) { return -1; }
int api68_tracks(Api68Engine*) { return -1; }
int api68_music_info(Api68Engine*, Api68MusicInfo*, int, const SC68disk*) { return -1; }
int api68_seek(Api68Engine*, int) { return -1; }
int apply_change_track(Api68Engine*) { return -1; }

// Fails before touching the buffer, whose contents therefore remain whatever the caller had there.
int api68_process(Api68Engine*, void*, int) { return -1; }
// The mixers from here to mix_blend write nothing, not even mix_fill, so a destination must
// already hold valid samples if it is used afterwards.
void mix_copy(StereoWord*, const StereoWord*, int, uint32_t) {}
void mix_swap(StereoWord*, const StereoWord*, int, uint32_t) {}
void mix_dup_left(StereoWord*, const StereoWord*, int, uint32_t) {}
void mix_dup_right(StereoWord*, const StereoWord*, int, uint32_t) {}
void mix_to_float(float*, const StereoWord*, int, uint32_t, float) {}
void mix_fill(StereoWord*, int, StereoWord) {}
void mix_scale(StereoWord*, const StereoWord*, int, int, int, uint32_t, uint32_t) {}
void mix_blend(StereoWord*, const StereoWord*, int, int, uint32_t, uint32_t) {}

// Until the engine services exist, nothing is ever pushed; the real services override this.
const char* api68_last_error();
// Weak linkage lets a strong definition in another object win at link time without a duplicate
// symbol error. The other functions here are strong, so linking a second definition of one of them
// would clash.
__attribute__((weak)) const char* api68_last_error() { return nullptr; }
