#include "installed/windowed_reads.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The header of a windowed file; base's file follows it at inner_offset.
struct windowed_file {
    sqlite3_file head; // its methods are windowed_methods once open
    char* window;      // read_window_bytes from sqlite3_malloc, or nullptr
    sqlite3_int64 window_start;
    sqlite3_int64 window_length; // bytes of the file in the window, 0 when none
    sqlite3_int64 file_size;     // -1 until known
};

constexpr std::size_t inner_offset = (sizeof(windowed_file) + alignof(std::max_align_t) - 1) /
                                     alignof(std::max_align_t) * alignof(std::max_align_t);

windowed_file* header_of(sqlite3_file* file) {
    return reinterpret_cast<windowed_file*>(file);
}

sqlite3_file* inner_of(sqlite3_file* file) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + inner_offset);
}

const sqlite3_io_methods& methods_of(sqlite3_file* file) {
    return *inner_of(file)->pMethods;
}

int windowed_close(sqlite3_file* file) {
    windowed_file* self = header_of(file);
    sqlite3_free(self->window);
    self->window = nullptr;
    self->window_length = 0;
    self->head.pMethods = nullptr;
    sqlite3_file* inner = inner_of(file);
    return inner->pMethods->xClose(inner);
}

int windowed_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    windowed_file* self = header_of(file);
    sqlite3_file* inner = inner_of(file);
    if (self->file_size < 0) {
        sqlite3_int64 size = 0;
        if (inner->pMethods->xFileSize(inner, &size) == SQLITE_OK) {
            self->file_size = size;
        }
    }
    // What the window can't serve, base reads itself: a read past the end
    // (which base answers with zeros and a short-read code) among them.
    const bool fits = amount > 0 && amount <= read_window_bytes && offset >= 0 &&
                      self->file_size >= 0 && offset + amount <= self->file_size;
    if (!fits) {
        return inner->pMethods->xRead(inner, out, amount, offset);
    }
    const bool in_window =
        offset >= self->window_start && offset + amount <= self->window_start + self->window_length;
    if (!in_window) {
        if (self->window == nullptr) {
            self->window = static_cast<char*>(sqlite3_malloc(read_window_bytes));
            if (self->window == nullptr) {
                return inner->pMethods->xRead(inner, out, amount, offset);
            }
        }
        const sqlite3_int64 length =
            std::min<sqlite3_int64>(read_window_bytes, self->file_size - offset);
        self->window_length = 0;
        const int read =
            inner->pMethods->xRead(inner, self->window, static_cast<int>(length), offset);
        if (read != SQLITE_OK) {
            // The file changed under the read, or failed: what was asked
            // for is read as base reads it, zeros past the end included.
            return inner->pMethods->xRead(inner, out, amount, offset);
        }
        self->window_start = offset;
        self->window_length = length;
    }
    std::memcpy(out, self->window + (offset - self->window_start),
                static_cast<std::size_t>(amount));
    return SQLITE_OK;
}

// Everything but reading and closing is base's.
int windowed_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    return methods_of(file).xWrite(inner_of(file), data, amount, offset);
}
int windowed_truncate(sqlite3_file* file, sqlite3_int64 size) {
    return methods_of(file).xTruncate(inner_of(file), size);
}
int windowed_sync(sqlite3_file* file, int flags) {
    return methods_of(file).xSync(inner_of(file), flags);
}
int windowed_file_size_of(sqlite3_file* file, sqlite3_int64* size) {
    return methods_of(file).xFileSize(inner_of(file), size);
}
int windowed_lock(sqlite3_file* file, int level) {
    return methods_of(file).xLock(inner_of(file), level);
}
int windowed_unlock(sqlite3_file* file, int level) {
    return methods_of(file).xUnlock(inner_of(file), level);
}
int windowed_check_reserved_lock(sqlite3_file* file, int* result) {
    return methods_of(file).xCheckReservedLock(inner_of(file), result);
}
int windowed_file_control(sqlite3_file* file, int operation, void* argument) {
    return methods_of(file).xFileControl(inner_of(file), operation, argument);
}
int windowed_sector_size(sqlite3_file* file) {
    return methods_of(file).xSectorSize(inner_of(file));
}
int windowed_device_characteristics(sqlite3_file* file) {
    return methods_of(file).xDeviceCharacteristics(inner_of(file));
}
int windowed_shm_map(sqlite3_file* file, int page, int page_size, int extend,
                     void volatile** mapped) {
    return methods_of(file).xShmMap(inner_of(file), page, page_size, extend, mapped);
}
int windowed_shm_lock(sqlite3_file* file, int offset, int count, int flags) {
    return methods_of(file).xShmLock(inner_of(file), offset, count, flags);
}
void windowed_shm_barrier(sqlite3_file* file) {
    methods_of(file).xShmBarrier(inner_of(file));
}
int windowed_shm_unmap(sqlite3_file* file, int delete_flag) {
    return methods_of(file).xShmUnmap(inner_of(file), delete_flag);
}
int windowed_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** page) {
    return methods_of(file).xFetch(inner_of(file), offset, amount, page);
}
int windowed_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return methods_of(file).xUnfetch(inner_of(file), offset, page);
}

// The methods of one version, for base's methods of that version.
constexpr sqlite3_io_methods methods_for_version(int version) {
    sqlite3_io_methods methods{};
    methods.iVersion = version;
    methods.xClose = windowed_close;
    methods.xRead = windowed_read;
    methods.xWrite = windowed_write;
    methods.xTruncate = windowed_truncate;
    methods.xSync = windowed_sync;
    methods.xFileSize = windowed_file_size_of;
    methods.xLock = windowed_lock;
    methods.xUnlock = windowed_unlock;
    methods.xCheckReservedLock = windowed_check_reserved_lock;
    methods.xFileControl = windowed_file_control;
    methods.xSectorSize = windowed_sector_size;
    methods.xDeviceCharacteristics = windowed_device_characteristics;
    if (version >= 2) {
        methods.xShmMap = windowed_shm_map;
        methods.xShmLock = windowed_shm_lock;
        methods.xShmBarrier = windowed_shm_barrier;
        methods.xShmUnmap = windowed_shm_unmap;
    }
    if (version >= 3) {
        methods.xFetch = windowed_fetch;
        methods.xUnfetch = windowed_unfetch;
    }
    return methods;
}

constexpr sqlite3_io_methods windowed_methods[] = {methods_for_version(1), methods_for_version(2),
                                                   methods_for_version(3)};

} // namespace

int windowed_file_size(const sqlite3_vfs* base) {
    return static_cast<int>(inner_offset) + base->szOsFile;
}

int windowed_open(sqlite3_vfs* base, const char* name, sqlite3_file* file, int flags,
                  int* out_flags) {
    if (name == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0 ||
        sqlite3_uri_boolean(name, "immutable", 0) == 0) {
        return base->xOpen(base, name, file, flags, out_flags);
    }
    windowed_file* self = header_of(file);
    *self = windowed_file{{nullptr}, nullptr, 0, 0, -1};
    sqlite3_file* inner = inner_of(file);
    inner->pMethods = nullptr;
    const int opened = base->xOpen(base, name, inner, flags, out_flags);
    // Where base's file has methods, SQLite closes it through ours, even
    // after a failed open.
    if (inner->pMethods != nullptr) {
        const int version = std::clamp(inner->pMethods->iVersion, 1, 3);
        self->head.pMethods = &windowed_methods[version - 1];
    }
    return opened;
}
