/* 16-byte UUIDs: generation, the 36-character text form and reading it back. */
#ifndef TV_UUID_H
#define TV_UUID_H

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tv_uuid {
    unsigned char bytes[16];
} tv_uuid;

/* Room for the text form and its terminator. */
#define TV_UUID_STR_SIZE 37

TV_NODISCARD tv_err_t tv_uuid_init(tv_uuid* uuid);
/* A new random (version 4) UUID; always 0. When no random bytes can be had,
 * the first four bytes are zeroed and the rest keep what they held. */
TV_NODISCARD tv_err_t tv_uuid_generate(tv_uuid* uuid);
/* Writes the lower-case 8-4-4-4-12 form into text (TV_UUID_STR_SIZE bytes). */
TV_NODISCARD tv_err_t tv_uuid_to_str(const tv_uuid* uuid, char* text);
/* Reads 32 hexadecimal digits in pairs, skipping "-" anywhere; text after the
 * 32nd digit is ignored. TV_EINVAL for a null argument or another character, TV_ERANGE for
 * text that ends early. */
TV_NODISCARD tv_err_t tv_uuid_from_str(const char* text, tv_uuid* uuid);

#ifdef __cplusplus
}
#endif

#endif
