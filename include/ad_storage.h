/* Storage services: file contents through stdio streams, file and directory
   names through the Java side, the cache root and the resource directory. */
#ifndef TOVIAD_AD_STORAGE_H
#define TOVIAD_AD_STORAGE_H

#include <stdio.h>
#include "ad_api.h"

#define AD_FS_MODE_READ 1        /* "rb" */
#define AD_FS_MODE_READ_WRITE 2  /* "r+b" */
#define AD_FS_MODE_CREATE 4      /* "wb" */
#define AD_FS_MODE_APPEND 8      /* "r+b" at its end, else "w+b" */

AD_EXTERN_C_BEGIN

/* Opens path in one of the four modes; null for any other mode, a null path
   or a failed open. The caller closes the stream with ad_close_file. */
AD_API FILE* ad_open_file(const char* path, int mode);
/* Bytes read (element size 1). */
AD_API int ad_read_file(FILE* file, void* buffer, int len);
/* Bytes written (element size 1). */
AD_API int ad_write_file(FILE* file, const void* buffer, int len);
/* 0 on success; origin 0, 1, 2 = start, current, end. */
AD_API int ad_seek_file(FILE* file, long offset, int origin);
/* Current position. */
AD_API long ad_ftell(FILE* file);
/* Size in bytes; the position is unchanged afterwards. */
AD_API long ad_get_file_size(FILE* file);
/* Result of fflush. */
AD_API int ad_flush_flie(FILE* file);
/* Result of fclose. */
AD_API int ad_close_file(FILE* file);

/* Java-side name operations: 1 for true, 0 for false, for a null path or
   when Java cannot be reached. */
AD_API int ad_is_file_exist(const char* path);
AD_API int ad_rename_file(const char* from, const char* to);
AD_API int ad_delete_file(const char* path);
AD_API int ad_delete_dir(const char* path);
AD_API int ad_create_dir(const char* path);
/* Asks the Java side to check the cache under root. */
AD_API void ad_check_cache_logic(const char* root);

/* The cache root (constant, not to be freed), without a trailing slash:
   the one the app set with ad_set_cache_root, else the folder named by the
   environment variable TOVIAD_CACHE_ROOT when the library was loaded, else
   "/sdcard/ToviAD". */
AD_API const char* ad_get_sys_drive(void);
AD_API const char* ad_get_media_drive(void);
/* Kind 0 or 1: copies the default resource directory (26 bytes with its
   terminator) into buffer and returns 1; any other kind returns 0. */
/* Makes root the cache root from now on (null or empty: back to the
   environment's folder or "/sdcard/ToviAD"), asks the Java side to check
   it, and checks it as ad_check_cache_root does. Requests under way keep
   their root. Returns the root now in use (constant, not to be freed). */
AD_API const char* ad_set_cache_root(const char* root);
/* Checks that a cache can live under root: makes the folder when missing,
   then creates, writes, renames and deletes a probe file of its own there.
   1 when it can; else 0 and one error line in the log that names the folder
   and the cause. */
AD_API int ad_check_cache_root(const char* root);
AD_API int ad_res_get_directory(unsigned int kind, char* buffer);
/* Do nothing. */
AD_API void ad_file_sys_init(void);
AD_API void ad_file_sys_uninit(void);
AD_API void ad_commit_drive(void);
AD_API void ad_get_sys_drive_reset(void);

AD_EXTERN_C_END

#endif
