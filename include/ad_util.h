/* Memory, string and number helpers, and the hooks that do nothing.
   All re-entrant; none keeps state. */
#ifndef TOVIAD_AD_UTIL_H
#define TOVIAD_AD_UTIL_H

#include <stdint.h>
#include "ad_api.h"

AD_EXTERN_C_BEGIN

/* Allocates size bytes (contents undefined); null when memory is exhausted. */
AD_API void* ad_malloc(int size);
/* Allocates size zero-filled bytes (one size argument); null when exhausted. */
AD_API void* ad_calloc(int size);
/* Releases a block from ad_malloc/ad_calloc; null is ignored. */
AD_API void ad_free(void* ptr);
/* Plain allocation, used only for the library's global memory block. */
AD_API void* ad_memory_global_malloc(int size);
/* Plain release of the global memory block; null is ignored. */
AD_API void ad_memory_global_free(void* ptr);
/* Does nothing; returns 1. */
AD_API int ad_memory_init(void);
/* Does nothing. */
AD_API void ad_memory_uninit(void);

/* Copies len bytes (areas must not overlap); nothing when a pointer is null.
   Returns dst. */
AD_API void* ad_memcpy(void* dst, const void* src, int len);
/* As ad_memcpy, areas may overlap. Returns dst. */
AD_API void* ad_memmove(void* dst, const void* src, int len);
/* Fills len bytes with byte; nothing when buf is null. Returns buf. */
AD_API void* ad_memset(void* buf, int byte, int len);
/* Three-way comparison of len bytes; 0 (equal) when a pointer is null. */
AD_API int ad_memcmp(const void* a, const void* b, int len);

/* Lower-cases ASCII A-Z in place; null is ignored. */
AD_API void ad_strlwr(char* text);
/* Unsigned decimal prefix (no blanks, no sign; wraps at 32 bits). */
AD_API int ad_atoi(const char* text);
/* Decimal after blanks and tabs, with one optional sign (wraps at 32 bits). */
AD_API int ad_atol(const char* text);
/* Absolute value; INT_MIN comes back unchanged. */
AD_API int ad_labs(int value);

/* Byte-order readers and writers; no alignment needed, no pointer check. */
AD_API uint16_t ad_make_word(const unsigned char* bytes);
AD_API uint16_t ad_make_word_le(const unsigned char* bytes);
AD_API uint32_t ad_make_dword(const unsigned char* bytes);
AD_API uint32_t ad_make_dword_le(const unsigned char* bytes);
AD_API void ad_make_dword_buf(uint32_t value, unsigned char* out);
AD_API void ad_make_dword_le_buf(uint32_t value, unsigned char* out);
/* Reads nothing; always 0. */
AD_API uint64_t ad_make_dauble_le(void);

/* Narrows the span (*text, *len) past leading and trailing space, tab, CR
   and LF. Reads only *len bytes; an empty or all-white span gets length 0
   with the pointer unchanged. */
AD_API void ad_string_trim_left_right(const char** text, int* len);
/* File-name part of a URL or path: pointer into text (not terminated) and
   its length, or null (length not written) when no '/' or '\' precedes it. */
AD_API char* ad_get_filename_from_url_filepathname(const char* text, int* out_len);
/* Extension of a URL or path: pointer to its '.' and the length of the dot
   plus the letters and digits after it, or null (length not written). */
AD_API char* ad_get_ext_from_url_filepathname(const char* text, int* out_len);

/* Sets the library's log level: 0 error, 1 warn (the default), 2 info,
   3 debug; lines of that level and more severe are written (Android's log,
   tag "toviad", or stderr). Below 0 nothing is written; above 3 is 3. */
AD_API void ad_log_set_level(int level);
/* The library's version, "major.minor.patch" (constant, not to be freed). */
AD_API const char* ToviAd_Version(void);
/* Trace hook: discards its arguments. */
AD_API void ad_log_easy(const char* format, ...);
/* Assertion hook: does nothing. */
AD_API void ad_assert(int condition, const char* message);

/* Exported hooks with empty bodies. */
AD_API void ad_process_get_xml_type(void);
AD_API void ad_process_get_login_param(void);
AD_API void ad_process_get_md5_key(void);
AD_API void ad_process_format_url(void);
AD_API void ad_process_get_init_postdata(void);
AD_API void ad_process_set_ui(void);
AD_API void ad_init_process_main(void);
AD_API void ad_do_process_main(void);
AD_API void ad_do_process_exit(void);

AD_EXTERN_C_END

#ifdef __cplusplus
/* C++ callers may trim a span of mutable text as well. */
inline void ad_string_trim_left_right(char** text, int* len) {
  ad_string_trim_left_right(const_cast<const char**>(text), len);
}
#endif

#endif
