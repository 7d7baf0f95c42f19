// An open for writing that fails after the file was made leaves no file: an
// empty one would pass for a written one. The host's stream calls behind
// _wfopen are made to fail by wrapping them at link time (see
// tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {
bool g_failStreams = false;
}

extern "C" FILE *__real_fdopen(int fd, const char *mode);
extern "C" FILE *__wrap_fdopen(int fd, const char *mode) {
    if (g_failStreams) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_fdopen(fd, mode);
}
extern "C" FILE *__real_fopencookie(void *cookie, const char *mode,
                                    cookie_io_functions_t io);
extern "C" FILE *__wrap_fopencookie(void *cookie, const char *mode,
                                    cookie_io_functions_t io) {
    if (g_failStreams) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_fopencookie(cookie, mode, io);
}

namespace {

std::string Read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(kernelOpenFailure, AFailedOpenLeavesNoNewFileAndAnOldOneWhole) {
    std::string templ =
        (fs::temp_directory_path() / "kernel_open_XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path dir = templ;
    std::string dev = dir.string();
    for (char &c : dev)
        if (c == '/')
            c = '\\';
    const std::u16string devDir(dev.begin(), dev.end()); // ASCII
    const struct {
        const char16_t *mode;
        bool existing;
    } cases[] = {
        {u"wb", false}, {u"wb", true},   {u"w", false},
        {u"w", true},   {u"w+b", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(
            std::string(c.mode,
                        c.mode + std::char_traits<char16_t>::length(c.mode)) +
            (c.existing ? ", existing file" : ", new file"));
        const fs::path host = dir / "weather.gif";
        fs::remove(host);
        if (c.existing)
            std::ofstream(host, std::ios::binary) << "GIF89a old";
        g_failStreams = true;
        SetLastError(0);
        FILE *f = _wfopen((devDir + u"\\weather.gif").c_str(), c.mode);
        g_failStreams = false;
        EXPECT_EQ(f, nullptr);
        EXPECT_NE(GetLastError(), 0u);
        if (f)
            fclose(f);
        if (c.existing)
            EXPECT_EQ(Read(host), "GIF89a old");
        else
            EXPECT_FALSE(fs::exists(host));
        // And the same open, not failing, makes or empties the file.
        f = _wfopen((devDir + u"\\weather.gif").c_str(), c.mode);
        ASSERT_NE(f, nullptr);
        fclose(f);
        EXPECT_TRUE(fs::exists(host));
        EXPECT_EQ(Read(host), "");
    }
    fs::remove_all(dir);
}

} // namespace
