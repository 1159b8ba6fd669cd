/* URL formatting: trimming, server-prefix rewriting, entity decoding and
   percent-encoding. */
#ifndef TOVIAD_AD_URL_H
#define TOVIAD_AD_URL_H

#include "ad_api.h"

/* Longest source that ad_format_url takes after trimming, in bytes. */
#define AD_FORMAT_URL_MAX_SOURCE 2047
/* Room that the destination of ad_format_url needs: every accepted result,
   NUL included, fits in this many bytes. */
#define AD_FORMAT_URL_DST_SIZE 2048

AD_EXTERN_C_BEGIN

/* Trims src, rewrites a known server prefix, decodes the three entities and
   percent-encodes every byte outside the allowed set, into dst
   (NUL-terminated, at most AD_FORMAT_URL_DST_SIZE bytes); returns 1. src is
   not modified, unless dst is the same buffer (allowed). Refused, with 0
   returned and dst set to the empty text (when dst is not null): a null src
   or dst, a trimmed source longer than AD_FORMAT_URL_MAX_SOURCE bytes, or a
   result of AD_FORMAT_URL_DST_SIZE bytes or more. The buffers are in the
   work area of the global memory block, or in the library's own static area
   while no block exists. Concurrent calls are serialised. */
AD_API int ad_format_url(const char* src, char* dst);
/* Rewrites a known server prefix of text in place (length unchanged); only a
   text longer than the prefix is rewritten. Null is ignored. */
AD_API void ad_trans_url(char* text);
/* Decodes "&amp;", "&lt;" and "&gt;" in place (case-sensitive, each once);
   any other '&' stays. Null is ignored. */
AD_API void ad_format_html_url(char* text);

AD_EXTERN_C_END

#endif
