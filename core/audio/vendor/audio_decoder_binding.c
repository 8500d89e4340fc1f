/* miniaudio's implementation, reduced to its decoders and kept private to
   this file (MA_API static): llama.cpp's multimodal helper compiles its own
   copy, and both end up in the same program. */
#define MINIAUDIO_IMPLEMENTATION
#define MA_NO_ENCODING
#define MA_NO_DEVICE_IO
#define MA_NO_RESOURCE_MANAGER
#define MA_NO_NODE_GRAPH
#define MA_NO_ENGINE
#define MA_NO_GENERATION
#define MA_API static
/* The one global miniaudio defines outside MA_API gets a name of its own. */
#define ma_atomic_global_lock ardvex_audio_ma_atomic_global_lock
#include "audio_decoder_binding.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "miniaudio/miniaudio.h"

/* A truncated WAV or FLAC file reads like a shorter one: miniaudio reports
   the end, not an error. Their headers declare the length, so a stream that
   stops before it is reported as broken once its last frame is out. The
   slack covers the resampler's rounding at the end of the FLAC stream. */
#define ARDVEX_LENGTH_SLACK_FRAMES 16

/* Writers that stream a WAV before knowing its length put a placeholder in
   the data size (0xFFFFFFFF, or 0x7FFFF000 as espeak-ng does); such files
   declare nothing. */
#define ARDVEX_WAV_STREAMING_SIZE 0x7FFFF000u

struct ardvex_audio_decoder {
  ma_decoder decoder;
  int wav_cut_short;         /* the WAV's data chunk runs past the file's end */
  ma_uint64 declared_frames; /* FLAC: frames its stream info declares, or 0 */
  ma_uint64 length_hint;
  ma_uint64 delivered_frames;
};

static ma_uint32 read_le32(const unsigned char* p) {
  return (ma_uint32)p[0] | ((ma_uint32)p[1] << 8) | ((ma_uint32)p[2] << 16) | ((ma_uint32)p[3] << 24);
}

/* miniaudio trims a data chunk to the bytes present, so the declared size
   is read here, by walking the RIFF chunks up to "data". */
static int wav_data_runs_past_end(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  int cut_short = 0;
  unsigned char head[12];
  if (fread(head, 1, sizeof head, file) == sizeof head && memcmp(head, "RIFF", 4) == 0 &&
      memcmp(head + 8, "WAVE", 4) == 0 && fseek(file, 0, SEEK_END) == 0) {
    const long long size = ftell(file);
    long long pos = 12;
    while (pos + 8 <= size) {
      unsigned char chunk[8];
      if (fseek(file, (long)pos, SEEK_SET) != 0 || fread(chunk, 1, sizeof chunk, file) != sizeof chunk) break;
      const ma_uint32 length = read_le32(chunk + 4);
      if (memcmp(chunk, "data", 4) == 0) {
        cut_short = length < ARDVEX_WAV_STREAMING_SIZE && pos + 8 + (long long)length > size;
        break;
      }
      pos += 8 + (long long)length + (length & 1);
    }
  }
  fclose(file);
  return cut_short;
}

ardvex_audio_decoder* audio_decoder_open_utf8(const char* path) {
  if (path == NULL) return NULL;
  ardvex_audio_decoder* handle = (ardvex_audio_decoder*)calloc(1, sizeof(ardvex_audio_decoder));
  if (handle == NULL) return NULL;
  ma_decoder_config config = ma_decoder_config_init(ma_format_s16, 1, 16000);
  if (ma_decoder_init_file(path, &config, &handle->decoder) != MA_SUCCESS) {
    free(handle);
    return NULL;
  }
  /* Other formats (MP3) would have to scan the whole file for a length. */
  const int is_wav = handle->decoder.pBackendVTable == &g_ma_decoding_backend_vtable_wav;
  const int is_flac = handle->decoder.pBackendVTable == &g_ma_decoding_backend_vtable_flac;
  if (is_wav || is_flac) {
    ma_uint64 length = 0;
    if (ma_decoder_get_length_in_pcm_frames(&handle->decoder, &length) == MA_SUCCESS)
      handle->length_hint = length;
  }
  if (is_wav) handle->wav_cut_short = wav_data_runs_past_end(path);
  if (is_flac) handle->declared_frames = handle->length_hint;
  return handle;
}

uint64_t audio_decoder_read_frames(ardvex_audio_decoder* handle, int16_t* buffer, uint64_t frame_count,
                                   int* error) {
  if (error != NULL) *error = 0;
  if (handle == NULL) return 0;
  ma_uint64 read = 0;
  ma_result result = ma_decoder_read_pcm_frames(&handle->decoder, buffer, frame_count, &read);
  handle->delivered_frames += read;
  int failed = result != MA_SUCCESS && result != MA_AT_END;
  if (!failed && read == 0) {
    failed = handle->wav_cut_short ||
             (handle->declared_frames > 0 &&
              handle->delivered_frames + ARDVEX_LENGTH_SLACK_FRAMES < handle->declared_frames);
  }
  if (failed && error != NULL) *error = 1;
  return read;
}

uint64_t audio_decoder_length_hint(ardvex_audio_decoder* handle) {
  return handle == NULL ? 0 : handle->length_hint;
}

void audio_decoder_free(ardvex_audio_decoder* handle) {
  if (handle == NULL) return;
  ma_decoder_uninit(&handle->decoder);
  free(handle);
}
