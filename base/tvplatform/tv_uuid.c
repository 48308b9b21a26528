/* UUIDs. The system's GUID service is stood in for by the kernel's random
 * source, shaped as a version 4, variant 1 UUID in RFC 4122 byte order. */
#include "tv_uuid.h"

#include <stdio.h>
#include <string.h>
#include <sys/random.h>

tv_err_t tv_uuid_init(tv_uuid* uuid) {
    if (!uuid) return TV_EINVAL;
    memset(uuid->bytes, 0, sizeof uuid->bytes);
    return TV_OK;
}

tv_err_t tv_uuid_generate(tv_uuid* uuid) {
    if (!uuid) return TV_EINVAL;
    unsigned char b[16];
    if (getrandom(b, sizeof b, 0) != (ssize_t)sizeof b) {
        memset(uuid->bytes, 0, 4);
        return TV_OK;
    }
    b[6] = (unsigned char)((b[6] & 0x0F) | 0x40);
    b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);
    memcpy(uuid->bytes, b, sizeof b);
    return TV_OK;
}

tv_err_t tv_uuid_to_str(const tv_uuid* uuid, char* text) {
    if (!uuid || !text) return TV_EINVAL;
    const unsigned char* b = uuid->bytes;
    snprintf(text, TV_UUID_STR_SIZE, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return TV_OK;
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

tv_err_t tv_uuid_from_str(const char* text, tv_uuid* uuid) {
    if (!text || !uuid) return TV_EINVAL;
    unsigned char out[16];
    int digits = 0;
    for (const char* p = text; digits < 32; p++) {
        if (*p == '\0') return TV_ERANGE;
        if (*p == '-') continue;
        int v = hex_value(*p);
        if (v < 0) return TV_EINVAL;
        if (digits % 2 == 0)
            out[digits / 2] = (unsigned char)(v << 4);
        else
            out[digits / 2] |= (unsigned char)v;
        digits++;
    }
    memcpy(uuid->bytes, out, sizeof out);
    return TV_OK;
}
