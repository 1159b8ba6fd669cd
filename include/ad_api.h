/* Export marker and C linkage shared by every public header. */
#ifndef TOVIAD_AD_API_H
#define TOVIAD_AD_API_H

#if defined(__GNUC__) || defined(__clang__)
#define AD_API __attribute__((visibility("default")))
#else
#define AD_API
#endif

#ifdef __cplusplus
#define AD_EXTERN_C_BEGIN extern "C" {
#define AD_EXTERN_C_END }
#else
#define AD_EXTERN_C_BEGIN
#define AD_EXTERN_C_END
#endif

#endif
