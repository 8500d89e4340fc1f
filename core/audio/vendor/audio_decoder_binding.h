/* The three calls through which the audio module reaches miniaudio. They are
   compiled in one C file together with miniaudio's implementation, so that
   no other part of the program depends on miniaudio's types. Every decoder
   opened here delivers the engine sample format: signed 16-bit, one
   channel, 16,000 frames per second. */
#ifndef ARDVEX_AUDIO_DECODER_BINDING_H
#define ARDVEX_AUDIO_DECODER_BINDING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ardvex_audio_decoder ardvex_audio_decoder;

/* NULL when the file cannot be opened or no decoder recognises it. */
ardvex_audio_decoder* audio_decoder_open_utf8(const char* path);

/* Reads up to frame_count frames into buffer and returns how many were read
   (0 at the end). *error is set to 1 when the stream failed, including a
   WAV or FLAC stream that ends before the length its header declares. */
uint64_t audio_decoder_read_frames(ardvex_audio_decoder* decoder, int16_t* buffer, uint64_t frame_count,
                                   int* error);

/* The frames a WAV or FLAC file holds at the output rate, as far as its
   header and size tell; 0 for other formats. Only a hint for reserving
   memory: the stream may still end earlier. */
uint64_t audio_decoder_length_hint(ardvex_audio_decoder* decoder);

/* NULL is allowed. */
void audio_decoder_free(ardvex_audio_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif
