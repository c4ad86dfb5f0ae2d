// File functions shaped like the C library's stream functions, working on
// PhysicsFS handles, so that code written against fopen/fread/getc/... (the
// Lua stream layer, the asset loaders) runs on the virtual file system.
//
// Each function takes and returns what its C counterpart does. EOF is -1.
// The null handle stands for no file (Lua's standard streams): every function
// given it does nothing and returns its failure value.
//
// PhysicsFS keeps no pushed-back bytes, so fs_ungetc keeps them here (up to
// 8192 bytes on each of up to 8192 handles at once); reads take them first.
// fs_ftell and fs_fseek from the current position count them, as the C
// library does; seeking and rewinding drop them.
//
// A failing call sets errno to what the C library's would (ENOENT for a
// missing file, EISDIR for a directory, EACCES for a write refused outside
// the write directory, EBADF for the null handle, ...) and leaves it alone
// when PhysicsFS gave no reason. Read handles are buffered inside PhysicsFS,
// which changes nothing of positions, seeks or pushback.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <physfs.h>

// Mode with "w": created or truncated in the write directory; else with "a":
// appended to in the write directory; else read along the search path (a
// directory or the empty name is no file to read). "+" and "b" are ignored,
// so "r+" reads only and "w+" writes only.
PHYSFS_File *fs_fopen(const char *path, const char *mode);
// Closes the old handle as fs_close does, then opens anew: the result is a new
// handle, not the old pointer.
PHYSFS_File *fs_freopen(const char *path, const char *mode, PHYSFS_File *old);
// 0 on success, 1 on failure. A temporary file is deleted.
int fs_close(PHYSFS_File *f);

size_t fs_fread(void *buf, size_t size, size_t count, PHYSFS_File *f);
size_t fs_fwrite(const void *buf, size_t size, size_t count, PHYSFS_File *f);
int fs_fgetc(PHYSFS_File *f);
int fs_ungetc(int ch, PHYSFS_File *f);
// 0 while pushed-back bytes wait, else whether the position is at the end.
int fs_feof(PHYSFS_File *f);
// There is no error indicator: always 0.
int fs_ferror(PHYSFS_File *f);
void fs_clearerr(PHYSFS_File *f);

long fs_ftell(PHYSFS_File *f);
// whence 1 (SEEK_CUR) and 2 (SEEK_END); anything else counts as 0 (SEEK_SET).
// 0 on success, 1 on failure (also for a target before the start, EINVAL);
// a failed seek leaves the position and the pushed-back bytes as they were.
int fs_fseek(PHYSFS_File *f, long offset, int whence);
void fs_rewind(PHYSFS_File *f);
int fs_fflush(PHYSFS_File *f);

// Formatted output is cut to its first 8191 characters; the result is the
// number of bytes written, or -1. Not reentrant: one buffer serves all calls.
int fs_vfprintf(PHYSFS_File *f, const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));
int fs_fprintf(PHYSFS_File *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Does nothing: read handles are buffered by PhysicsFS whatever is asked. Always 0.
int fs_setvbuf(PHYSFS_File *f, char *buf, int mode, size_t size);

// A new file with a unique name in the write directory (at most 64 at once),
// deleted when closed or at shutdown. It can be written and read back through
// the same handle: write, seek or rewind, read. Null without a write directory.
PHYSFS_File *fs_tmpfile();

// Empties the pushback store and closes and deletes the temporary files still
// open; run by fs_shutdown before PhysicsFS stops.
void fs_file_shutdown();
