// Files with the device's conventions: paths with '\' separators (ANSI code
// page or UTF-16) mapped to the host's UTF-8 paths with '/', text mode that
// stores line ends as CR LF, and the program's own path.
#include "kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/out_of_memory.h"

// windows.h sends the program's fopen here; this file needs the real one.
#undef fopen

namespace {

// A device path (UTF-16, '\' separators) as the host's UTF-8 path. The
// mapping happens on UTF-16 so that a 0x5C trail byte of a double-byte
// character in an ANSI path is never taken for a separator.
std::string HostPath(std::u16string path) {
    std::replace(path.begin(), path.end(), u'\\', u'/');
    return vd::kernel::WideToUtf8(path);
}

// The Win32 error for a failed operation on `path`: a missing folder is
// told apart from a missing file, as the device does.
DWORD PathError(int err, const std::string &path) {
    if (err == ENOENT) {
        const size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            struct stat st;
            const std::string parent = path.substr(0, slash);
            if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return ERROR_PATH_NOT_FOUND;
        }
    }
    return vd::kernel::ErrorFromErrno(err);
}

struct OpenMode {
    char kind = 0; // 'r', 'w' or 'a'
    bool update = false;
    bool binary = false;
    bool exclusive = false;
};

// Parses a C library mode ("r", "wb", "a+t", "r+b, ccs=UTF-8", ...).
std::optional<OpenMode> ParseMode(std::string_view mode) {
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a'))
        return std::nullopt;
    OpenMode m;
    m.kind = mode[0];
    for (char c : mode.substr(1)) {
        if (c == ',')
            break; // an encoding clause; the bytes are stored as given
        if (c == '+')
            m.update = true;
        else if (c == 'b')
            m.binary = true;
        else if (c == 'x')
            m.exclusive = true;
        // 't' is the default; the device's other letters (commit, cache
        // hints) change nothing here.
    }
    return m;
}

std::string HostMode(const OpenMode &m, bool update) {
    std::string mode(1, m.kind);
    if (update)
        mode += '+';
    if (m.binary)
        mode += 'b';
    if (m.exclusive)
        mode += 'x';
    mode += 'e'; // the program's files are not inherited by other processes
    return mode;
}

// A text-mode stream over a binary host file: CR LF reads as LF, LF writes
// as CR LF, a lone CR stays. Positions count the translated bytes, so what
// ftell returns fseek accepts and SEEK_END gives what a full read delivers;
// seeking anywhere but the current position reads forward to find the spot.
class TextFile {
  public:
    TextFile(FILE *raw, bool canRead, bool append, bool atEnd)
        : raw_(raw), canRead_(canRead), append_(append), known_(!atEnd) {}
    ~TextFile() {
        if (raw_)
            std::fclose(raw_);
    }
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    ssize_t read(char *buf, size_t size) {
        if (!prepare(Op::Read))
            return -1;
        const size_t n = translateIn(buf, size);
        if (n == 0 && std::ferror(raw_))
            return -1;
        position_ += static_cast<int64_t>(n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *buf, size_t size) {
        if (!prepare(Op::Write))
            return -1;
        for (size_t i = 0; i < size; ++i) {
            if (buf[i] == '\n' && std::putc('\r', raw_) == EOF)
                return -1;
            if (std::putc(static_cast<unsigned char>(buf[i]), raw_) == EOF)
                return -1;
        }
        if (append_)
            known_ = false; // the bytes went to the end of the file
        else
            position_ += static_cast<int64_t>(size);
        return static_cast<ssize_t>(size);
    }

    int seek(off64_t *offset, int whence) {
        int64_t base = 0;
        if (whence == SEEK_CUR) {
            if (!current(base))
                return -1;
        } else if (whence == SEEK_END) {
            if (!size(base))
                return -1;
        } else if (whence != SEEK_SET) {
            errno = EINVAL;
            return -1;
        }
        if ((*offset > 0 && base > INT64_MAX - *offset) || base + *offset < 0) {
            errno = EINVAL;
            return -1;
        }
        const int64_t target = base + *offset;
        if (!moveTo(target))
            return -1;
        *offset = target;
        return 0;
    }

    int close() {
        const int rc = std::fclose(raw_);
        raw_ = nullptr;
        return rc;
    }

  private:
    enum class Op { None, Read, Write };

    // C requires a positioning call between reading and writing.
    bool prepare(Op op) {
        if (op == Op::Read && !canRead_) {
            errno = EBADF;
            return false;
        }
        if (last_ != Op::None && last_ != op && fseeko(raw_, 0, SEEK_CUR) != 0)
            return false;
        last_ = op;
        if (op == Op::Read)
            std::clearerr(raw_); // the host's end-of-file is sticky
        return true;
    }

    size_t translateIn(char *buf, size_t size) {
        size_t n = 0;
        while (n < size) {
            int c = std::getc(raw_);
            if (c == EOF)
                break;
            if (c == '\r') {
                const int next = std::getc(raw_);
                if (next == '\n')
                    c = '\n';
                else if (next != EOF)
                    std::ungetc(next, raw_);
            }
            buf[n++] = static_cast<char>(c);
        }
        return n;
    }

    // Reads forward over up to `count` translated bytes; returns how many.
    int64_t skip(int64_t count) {
        char scratch[4096];
        int64_t done = 0;
        while (done < count) {
            const size_t want = static_cast<size_t>(
                std::min<int64_t>(count - done, sizeof scratch));
            const size_t got = translateIn(scratch, want);
            done += static_cast<int64_t>(got);
            if (got < want)
                break;
        }
        return done;
    }

    bool rewindRaw() {
        if (fseeko(raw_, 0, SEEK_SET) != 0)
            return false;
        position_ = 0;
        known_ = true;
        return true;
    }

    bool current(int64_t &out) {
        if (!known_) // after an append: the end of the file
            return size(out);
        out = position_;
        return true;
    }

    // The translated size; leaves the stream at the end.
    bool size(int64_t &out) {
        if (!prepare(Op::Read))
            return false;
        if (!known_ && !rewindRaw())
            return false;
        position_ += skip(INT64_MAX);
        if (std::ferror(raw_))
            return false;
        last_ = Op::None;
        out = position_;
        return true;
    }

    bool moveTo(int64_t target) {
        if (known_ && target == position_)
            return true;
        if (!prepare(Op::Read))
            return false;
        if ((!known_ || target < position_) && !rewindRaw())
            return false;
        position_ += skip(target - position_);
        if (std::ferror(raw_))
            return false;
        // Past the end: the host file grows with zeros if written there.
        if (position_ < target &&
            fseeko(raw_, static_cast<off_t>(target - position_), SEEK_END) != 0)
            return false;
        position_ = target;
        last_ = Op::None;
        return true;
    }

    FILE *raw_;
    bool canRead_;
    bool append_;
    bool known_; // position_ is valid (not after an append)
    int64_t position_ = 0;
    Op last_ = Op::None;
};

ssize_t TextRead(void *cookie, char *buf, size_t size) {
    return static_cast<TextFile *>(cookie)->read(buf, size);
}
ssize_t TextWrite(void *cookie, const char *buf, size_t size) {
    return static_cast<TextFile *>(cookie)->write(buf, size);
}
int TextSeek(void *cookie, off64_t *offset, int whence) {
    return static_cast<TextFile *>(cookie)->seek(offset, whence);
}
int TextClose(void *cookie) {
    auto *file = static_cast<TextFile *>(cookie);
    const int rc = file->close();
    delete file;
    return rc;
}

// The name DeleteFileW last removed (or found gone) for this process. A
// file written there next is created anew or not at all: removing a file
// and then writing one by its name must never write through whatever
// another process put at that name in between (a link, a file of theirs).
std::mutex g_removedMutex;
std::string g_removed;

bool TakeRemoved(const std::string &path) {
    std::lock_guard<std::mutex> lock(g_removedMutex);
    if (g_removed != path)
        return false;
    g_removed.clear();
    return true;
}

// Opens `path` as open(2) does, but only a regular file: the device's
// storage holds nothing else. A FIFO, a device or a folder at the name
// (through a link too) fails as a file that cannot be opened
// (ERROR_ACCESS_DENIED), and the open never waits for a FIFO's other end:
// it is made without blocking and looked at before it is used.
int OpenRegular(const std::string &path, int flags, mode_t perm = 0666) {
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, perm);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// An "r" or "a" open of a regular file, with the host's mode `hostMode`.
FILE *OpenReadOrAppend(const std::string &path, const OpenMode &m, bool update,
                       const std::string &hostMode) {
    int flags = update ? O_RDWR : (m.kind == 'r' ? O_RDONLY : O_WRONLY);
    if (m.kind == 'a')
        flags |= O_CREAT | O_APPEND | (m.exclusive ? O_EXCL : 0);
    const int fd = OpenRegular(path, flags);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, hostMode.c_str());
    if (!f) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

// A "w" open. Nothing at the name: the file is created exclusively. A file
// there is truncated and written, as C's fopen does, but never through a
// symbolic link, and not at all when this process has just removed that
// name (`fresh`). The mode is the host's, without its 'x'.
// `created` is set when the file did not exist before: an open that fails
// after this point removes it again, so that a failed open leaves nothing
// (an empty file would pass for a written one). An existing file is cut to
// nothing only once its stream is there, so a failed open leaves it whole.
FILE *OpenForWriting(const std::string &path, bool update, bool fresh,
                     const std::string &hostMode, bool *created) {
    const int base = (update ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(path.c_str(), base | O_CREAT | O_EXCL, 0666);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST && !fresh)
        fd = OpenRegular(path, base);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, hostMode.c_str());
    if (f && !*created && ftruncate(fd, 0) != 0) {
        const int err = errno;
        std::fclose(f);
        errno = err;
        return nullptr;
    }
    if (!f) {
        const int err = errno;
        close(fd);
        if (*created)
            unlink(path.c_str());
        errno = err;
    }
    return f;
}

FILE *OpenHost(const std::string &path, std::string_view modeText) {
    const auto mode = ParseMode(modeText);
    if (!mode) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool fresh = TakeRemoved(path) || mode->exclusive;
    bool created = false;
    auto openRaw = [&](bool update) {
        if (mode->kind == 'w') {
            OpenMode m = *mode;
            m.exclusive = false;
            return OpenForWriting(path, update, fresh, HostMode(m, update),
                                  &created);
        }
        return OpenReadOrAppend(path, *mode, update, HostMode(*mode, update));
    };
    if (mode->binary) {
        FILE *f = openRaw(mode->update);
        if (!f)
            SetLastError(PathError(errno, path));
        return f;
    }
    // Text mode reads the host file even when writing only, to find
    // positions; a file that may only be written is still written.
    bool canRead = true;
    FILE *raw = openRaw(mode->update || mode->kind != 'r');
    if (!raw && errno == EACCES && mode->kind != 'r' && !mode->update) {
        canRead = false;
        raw = openRaw(false);
    }
    if (!raw) {
        SetLastError(PathError(errno, path));
        return nullptr;
    }
    const bool append = mode->kind == 'a';
    // "a" starts at the end; "a+" reads from the start.
    auto *text = new (std::nothrow)
        TextFile(raw, canRead, append, append && !mode->update);
    if (!text) {
        std::fclose(raw);
        if (created)
            unlink(path.c_str());
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const char cookieMode[3] = {mode->kind, mode->update ? '+' : '\0', 0};
    const cookie_io_functions_t io = {TextRead, TextWrite, TextSeek, TextClose};
    FILE *f = fopencookie(text, cookieMode, io);
    if (!f) {
        const int err = errno;
        delete text;
        if (created)
            unlink(path.c_str());
        errno = err;
        SetLastError(vd::kernel::ErrorFromErrno(err));
    }
    return f;
}

std::u16string WideOrEmpty(const WCHAR *s) {
    return s ? std::u16string(s) : std::u16string();
}

} // namespace

FILE *VdFopen(const char *fileName, const char *mode) try {
    if (!fileName || !mode) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return OpenHost(HostPath(vd::kernel::AnsiToWide(fileName)), mode);
} catch (...) {
    return vd::OutOfMemory<FILE *>(nullptr);
}

FILE *_wfopen(const WCHAR *fileName, const WCHAR *mode) try {
    if (!fileName || !mode) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string narrowMode;
    for (const WCHAR *p = mode; *p; ++p) {
        if (*p >= 0x80) {
            errno = EINVAL;
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        narrowMode += static_cast<char>(*p);
    }
    return OpenHost(HostPath(WideOrEmpty(fileName)), narrowMode);
} catch (...) {
    return vd::OutOfMemory<FILE *>(nullptr);
}

BOOL DeleteFileW(LPCWSTR fileName) try {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string path = HostPath(fileName);
    const bool removed = unlink(path.c_str()) == 0;
    const int err = errno;
    if (removed || err == ENOENT) {
        std::lock_guard<std::mutex> lock(g_removedMutex);
        g_removed = path;
    }
    if (removed)
        return TRUE;
    SetLastError(PathError(err, path));
    return FALSE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

namespace {

// The executable's path in the device's form ('\' separators); empty if
// the host cannot tell.
const std::u16string &ModulePath() {
    static const std::u16string path = [] {
        std::string target(256, '\0');
        for (;;) {
            const ssize_t n =
                readlink("/proc/self/exe", target.data(), target.size());
            if (n < 0)
                return std::u16string();
            if (static_cast<size_t>(n) < target.size()) {
                target.resize(static_cast<size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        std::u16string wide = vd::kernel::Utf8ToWide(target);
        std::replace(wide.begin(), wide.end(), u'/', u'\\');
        return wide;
    }();
    return path;
}

} // namespace

DWORD GetModuleFileNameW(HMODULE, LPWSTR fileName, DWORD size) try {
    if (!fileName && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Tests lay out a program directory of their own and name the program's
    // path in VELDRUN_PROGRAM_PATH, so parallel runs never share files.
    std::u16string overridePath;
    if (const char *e = getenv("VELDRUN_PROGRAM_PATH"); e && *e) {
        overridePath = vd::kernel::Utf8ToWide(e);
        std::replace(overridePath.begin(), overridePath.end(), u'/', u'\\');
    }
    const std::u16string &path =
        overridePath.empty() ? ModulePath() : overridePath;
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < size) {
        std::copy(path.begin(), path.end(), fileName);
        fileName[path.size()] = 0;
        return static_cast<DWORD>(path.size());
    }
    // Too small: as much as fits, terminated, and the full size returned.
    std::copy_n(path.begin(), size - 1, fileName);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
} catch (...) {
    return vd::OutOfMemory<DWORD>(0);
}
