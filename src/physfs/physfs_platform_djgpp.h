// PhysicsFS's platform interface for DOS, over the DJGPP runtime's POSIX-style
// calls: files opened without text translation, the base, user and preference
// directories all the current directory with a trailing "/", no CD-ROM
// drives, the runtime's errno values translated to PhysicsFS error codes, and
// single-thread stubs for threads and mutexes.
//
// PhysicsFS calls these functions by name, with C linkage; they use its public
// allocator and error-code calls, so PHYSFS_init must have run. A native file
// handle is a cell from PhysicsFS's allocator holding the file descriptor.
#pragma once

#include <physfs.h>

extern "C" {

int __PHYSFS_platformInit(void);
void __PHYSFS_platformDeinit(void);
void __PHYSFS_platformDetectAvailableCDs(PHYSFS_StringCallback cb, void *data);
char *__PHYSFS_platformCalcBaseDir(const char *argv0);
char *__PHYSFS_platformCalcUserDir(void);
char *__PHYSFS_platformCalcPrefDir(const char *org, const char *app);
PHYSFS_EnumerateCallbackResult __PHYSFS_platformEnumerate(const char *dirname,
                                                          PHYSFS_EnumerateCallback callback,
                                                          const char *origdir,
                                                          void *callbackdata);
int __PHYSFS_platformMkDir(const char *path);
void *__PHYSFS_platformOpenRead(const char *filename);
void *__PHYSFS_platformOpenWrite(const char *filename);
void *__PHYSFS_platformOpenAppend(const char *filename);
PHYSFS_sint64 __PHYSFS_platformRead(void *opaque, void *buffer, PHYSFS_uint64 len);
PHYSFS_sint64 __PHYSFS_platformWrite(void *opaque, const void *buffer, PHYSFS_uint64 len);
int __PHYSFS_platformSeek(void *opaque, PHYSFS_uint64 pos);
PHYSFS_sint64 __PHYSFS_platformTell(void *opaque);
PHYSFS_sint64 __PHYSFS_platformFileLength(void *opaque);
int __PHYSFS_platformFlush(void *opaque);
void __PHYSFS_platformClose(void *opaque);
int __PHYSFS_platformDelete(const char *path);
int __PHYSFS_platformStat(const char *filename, PHYSFS_Stat *stat, const int follow);
void *__PHYSFS_platformGetThreadID(void);
void *__PHYSFS_platformCreateMutex(void);
void __PHYSFS_platformDestroyMutex(void *mutex);
int __PHYSFS_platformGrabMutex(void *mutex);
void __PHYSFS_platformReleaseMutex(void *mutex);

}  // extern "C"

// The PhysicsFS error code for a runtime errno value (PHYSFS_ERR_OK for 0).
PHYSFS_ErrorCode physfs_djgpp_error_code(int errno_value);
