/* Text and digest encodings: UTF-8 and UCS-2, Base64, MD5, and the
   reversible byte scramble. All re-entrant. */
#ifndef TOVIAD_AD_ENCODING_H
#define TOVIAD_AD_ENCODING_H

#include <stdint.h>
#include "ad_api.h"

AD_EXTERN_C_BEGIN

/* Converts up to max characters of NUL-terminated UTF-8 text into out (which
   holds max + 1 units), ends it with a 0 unit; returns 2 * (characters + 1).
   A sequence cut short by the NUL ends the text (nothing past the NUL is
   read). max < 1 or a null text converts nothing (out gets the 0 unit, result
   2); a null out writes nothing and returns 0. */
AD_API int ad_utf8_to_ucs2_string(uint16_t* out, int max, const char* text);
/* Converts 0-terminated UCS-2 units into out (size bytes), whole characters
   only, ends it with NUL; returns the bytes written including the NUL. A null
   units converts nothing (result 1); size < 1 or a null out writes nothing
   and returns 0. */
AD_API int ad_ucs2_to_utf8_string(char* out, int size, const uint16_t* units);
/* Length of the Base64 text for n input bytes: 4 * ceil(n / 3); -1 when n is
   negative or the length would not fit in an int. */
AD_API int applib_base64_encode_len(int n);
/* Base64 of n bytes into out (no line breaks, no NUL). *length holds the
   capacity on entry and the characters written on return. 1 on success,
   0 when a pointer is null, n is negative or the capacity is too small
   (nothing written then). */
AD_API int ad_Base64Encode(const void* in, int n, char* out, int* length);
/* MD5 of len bytes as 32 lower-case hex digits and a NUL (33 bytes). A null
   bytes or len <= 0 digests the empty message; a null out is ignored. */
AD_API void ad_get_md5(const void* bytes, int len, char* out);
/* Scrambles (direction 0) or unscrambles (any other) len bytes in place, in
   16-byte blocks, with the build's fixed offset. len <= 0 or null: nothing. */
AD_API void ad_encrpyt_buffer(unsigned char* buffer, int len, int direction);

AD_EXTERN_C_END

#endif
