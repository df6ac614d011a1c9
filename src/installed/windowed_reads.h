// A database file that can't change while it is read (one SQLite opens
// immutable) read many pages at a time: a scan of a table reads its pages
// mostly in the file's order, and one read of a window of them costs far
// less than a system call for each page.
#pragma once

#include <sqlite3.h>

// The bytes of file a read takes into the window.
constexpr int read_window_bytes = 128 * 1024;

// The size of the sqlite3_file that windowed_open fills, for a VFS built on
// base: base's own file follows a header.
int windowed_file_size(const sqlite3_vfs* base);

// Opens name through base as base->xOpen does, into file (of
// windowed_file_size bytes). A main database opened with "immutable" in its
// URI is read through a window; any other file is base's own, as base opens
// it.
int windowed_open(sqlite3_vfs* base, const char* name, sqlite3_file* file, int flags,
                  int* out_flags);
