// The os module: functions over the virtual filesystem.
#pragma once

#include "py/obj.h"

vr_obj_t common_hal_os_uname(void);
void common_hal_os_chdir(const char *path);
vr_obj_t common_hal_os_getcwd(void);
// default_ is a Python object, not a C string; os.getenv passes None when the script gives no
// fallback.
vr_obj_t common_hal_os_getenv(const char *key, vr_obj_t default_);
vr_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
vr_obj_t common_hal_os_stat(const char *path);
vr_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, vr_obj_t times);
void common_hal_os_sync(void);
bool common_hal_os_urandom(uint8_t *buffer, uint32_t length);
