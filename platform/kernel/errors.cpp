// The calling thread's last-error code.
#include "kernel.h"

#include <cerrno>

namespace {
// Keeps a separate last-error code for each thread, which reading does not clear, and translates
// host errno values into Windows codes.
thread_local DWORD t_lastError = ERROR_SUCCESS;
} // namespace

DWORD GetLastError(void) {
    return t_lastError;
}

void SetLastError(DWORD code) {
    t_lastError = code;
}

namespace vd::kernel {

DWORD ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    // A missing folder gives this code too; PathError in files.cpp checks the parent before it
    // comes here.
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EEXIST:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

} // namespace vd::kernel
