/* Device, network-state and clock services. */
#ifndef TOVIAD_AD_DEVICE_H
#define TOVIAD_AD_DEVICE_H

#include <stdint.h>
#include "ad_api.h"

AD_EXTERN_C_BEGIN

/* Local date and time. */
typedef struct AdDateTime {
  int32_t year;    /* full calendar year */
  int32_t month;   /* 0 = January .. 11 = December */
  int32_t day;     /* 1..31 */
  int32_t hour;    /* 0..23 */
  int32_t minute;  /* 0..59 */
  int32_t second;  /* 0..60 */
  int32_t reserved; /* always 0 */
} AdDateTime;

/* 1 while the Java side reports Wi-Fi, 0 otherwise; 1 when Java cannot be asked. */
AD_API int32_t ad_sys_onwifi(void);
/* Wall-clock milliseconds since the Unix epoch. */
AD_API int64_t ad_get_sys_time_ms(void);
/* Fills the record with the current local time. */
AD_API void ad_get_date_time(AdDateTime* out);
/* Copy the fixed texts "imei4321" / "imsi5678" (9 bytes); return 1. */
AD_API int32_t ad_sys_get_imei(char* buffer);
AD_API int32_t ad_sys_get_imsi(char* buffer);
/* Hooks with fixed answers. */
AD_API int32_t ad_sys_install_app(void);   /* 1 */
AD_API int32_t ad_sys_start_browser(void); /* 0 */
AD_API void ad_sys_send_get_imei_req(void);
AD_API void ad_sys_send_get_imsi_req(void);
AD_API void ad_sys_screen_light_on(void);
AD_API void ad_sys_screen_light_off(void);
AD_API void ad_sys_get_machineid(void);
AD_API void ad_sys_launch_exe(void);
AD_API void ad_add_bookmark(void);

AD_EXTERN_C_END

#endif
