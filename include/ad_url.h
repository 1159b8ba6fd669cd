/* URL formatting: trimming, server-prefix rewriting, entity decoding and
   percent-encoding. */
#ifndef TOVIAD_AD_URL_H
#define TOVIAD_AD_URL_H

#include "ad_api.h"

AD_EXTERN_C_BEGIN

/* Formats src into dst (NUL-terminated) and returns 1. Uses the shared work
   area of the global memory block; concurrent calls are serialised.
   See the implementation notes of the header's author for the rules on
   over-long input. */
AD_API int ad_format_url(const char* src, char* dst);
/* Rewrites a known server prefix of text in place (length unchanged). */
AD_API void ad_trans_url(char* text);
/* Decodes "&amp;", "&lt;" and "&gt;" in place. */
AD_API void ad_format_html_url(char* text);

AD_EXTERN_C_END

#endif
