/* The ad record (one ad in memory) and the cache record (its stored form:
   10168 bytes, no header, integers 32-bit signed little-endian, texts
   NUL-padded to their field's size). */
#ifndef TOVIAD_AD_RECORD_H
#define TOVIAD_AD_RECORD_H

#include <stdint.h>
#include "ad_api.h"

#define AD_CACHE_RECORD_SIZE 10168

AD_EXTERN_C_BEGIN

/* One of the three target groups of an ad. */
typedef struct AdTagGroup {
  int32_t type;
  char* target;
  char* content;
  char* reportUrl;
} AdTagGroup;

/* An ad in memory: 17 heap texts (null when absent) owned by the record,
   10 integers (-1 when absent). */
typedef struct AdXmlData {
  char* result;
  char* name;
  int32_t category; /* 1: text ad; 0, 2, 3: ad with a media file */
  AdTagGroup group[3];
  char* text;
  char* murl;
  int32_t height;
  int32_t width;
  int32_t loop;
  int32_t duration;
  int32_t interval;
  int32_t req_amount;
  char* filePath; /* media URL, or the local path once installed */
  char* clickUrl;
  char* exposureUrlS;
  char* exposureUrlE;
} AdXmlData;

/* Stored form of one target group (1284 bytes). */
typedef struct AdCacheTagGroup {
  unsigned char type[4];
  char target[256];
  char content[512];
  char reportUrl[512];
} AdCacheTagGroup;

/* Stored form of an ad: exactly AD_CACHE_RECORD_SIZE bytes, no padding.
   Integer fields hold little-endian bytes whatever the host's byte order. */
typedef struct AdCacheData {
  char result[16];
  char name[128];
  unsigned char category[4];
  AdCacheTagGroup group[3];
  char text[1024];
  char murl[1024];
  unsigned char height[4];
  unsigned char width[4];
  unsigned char loop[4];
  unsigned char duration[4];
  unsigned char interval[4];
  unsigned char req_amount[4];
  char filePath[1024];
  char clickUrl[1024];
  char exposureUrlS[1024];
  char exposureUrlE[1024];
} AdCacheData;

/* Frees the record's texts that are not null, then the record; null is
   ignored. */
AD_API void AD_xml_free_data(AdXmlData* record);
/* Fills a zeroed cache record from an ad record (filePath excepted); a text
   longer than its field keeps its first size-1 bytes. A null argument
   changes nothing. */
AD_API void AD_xml_copy_file_data(const AdXmlData* record, AdCacheData* cache);
/* Fills an ad record from a cache record (filePath excepted): each text
   field that is not empty becomes a new heap string (read up to its first
   NUL or the field's end), replacing the pointer without freeing it; every
   integer is copied. A null argument changes nothing. */
AD_API void AD_file_copy_xml_data(const AdCacheData* cache, AdXmlData* record);

AD_EXTERN_C_END

#endif
