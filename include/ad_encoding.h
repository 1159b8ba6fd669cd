/* Text and digest encodings: UTF-8 and UCS-2, Base64, MD5, and the
   reversible byte scramble. All re-entrant. */
#ifndef TOVIAD_AD_ENCODING_H
#define TOVIAD_AD_ENCODING_H

#include <stdint.h>
#include "ad_api.h"

AD_EXTERN_C_BEGIN

/* Converts up to max characters of NUL-terminated UTF-8 text into out (which
   holds max + 1 units), ends it with a 0 unit; returns 2 * (characters + 1). */
AD_API int ad_utf8_to_ucs2_string(uint16_t* out, int max, const char* text);
/* Converts 0-terminated UCS-2 units into out (size bytes), whole characters
   only, ends it with NUL; returns the bytes written including the NUL. */
AD_API int ad_ucs2_to_utf8_string(char* out, int size, const uint16_t* units);
/* Length of the Base64 text for n input bytes: 4 * ceil(n / 3). */
AD_API int applib_base64_encode_len(int n);
/* Base64 of n bytes into out (no line breaks, no NUL). *length holds the
   capacity on entry and the characters written on return. 1 on success,
   0 when a pointer is null or the capacity is too small (nothing written). */
AD_API int ad_Base64Encode(const void* in, int n, char* out, int* length);
/* MD5 of len bytes as 32 lower-case hex digits and a NUL (33 bytes). */
AD_API void ad_get_md5(const void* bytes, int len, char* out);
/* Scrambles (direction 0) or unscrambles (any other) len bytes in place. */
AD_API void ad_encrpyt_buffer(unsigned char* buffer, int len, int direction);

AD_EXTERN_C_END

#endif
