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
#include "miniaudio/miniaudio.h"

#include <stdlib.h>

#include "audio_decoder_binding.h"

/* A truncated WAV or FLAC file reads like a shorter one: miniaudio reports
   the end, not an error. Their headers declare the length, so a stream that
   stops well before it is reported as broken. The slack covers the
   resampler's rounding at the end of the stream. */
#define ARDVEX_LENGTH_SLACK_FRAMES 16

struct ardvex_audio_decoder {
  ma_decoder decoder;
  ma_uint64 declared_frames; /* 0 when the format declares no length */
  ma_uint64 delivered_frames;
};

static int declares_length(const ma_decoder* decoder) {
  return decoder->pBackendVTable == &g_ma_decoding_backend_vtable_wav ||
         decoder->pBackendVTable == &g_ma_decoding_backend_vtable_flac;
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
  if (declares_length(&handle->decoder)) {
    ma_uint64 length = 0;
    if (ma_decoder_get_length_in_pcm_frames(&handle->decoder, &length) == MA_SUCCESS) handle->declared_frames = length;
  }
  return handle;
}

uint64_t audio_decoder_read_frames(ardvex_audio_decoder* handle, int16_t* buffer, uint64_t frame_count, int* error) {
  if (error != NULL) *error = 0;
  if (handle == NULL) return 0;
  ma_uint64 read = 0;
  ma_result result = ma_decoder_read_pcm_frames(&handle->decoder, buffer, frame_count, &read);
  handle->delivered_frames += read;
  int failed = result != MA_SUCCESS && result != MA_AT_END;
  if (!failed && read == 0 && handle->declared_frames > 0 &&
      handle->delivered_frames + ARDVEX_LENGTH_SLACK_FRAMES < handle->declared_frames) {
    failed = 1;
  }
  if (failed && error != NULL) *error = 1;
  return read;
}

void audio_decoder_free(ardvex_audio_decoder* handle) {
  if (handle == NULL) return;
  ma_decoder_uninit(&handle->decoder);
  free(handle);
}
