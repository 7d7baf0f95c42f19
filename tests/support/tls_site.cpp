/*
 * Makes throwaway certificates with the openssl command line and runs `openssl s_server` children
 * that present them. The constructor does all the signing in a fresh directory under /tmp, and its
 * result gates Start(), which forks a server on a free port and polls until it accepts
 * connections. Put() writes into the www directory that every server uses as its working
 * directory, so files can be added before or after a start. The destructor ends the children
 * before deleting the directory.
 */
#include "tls_site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "loopback_server.h"

namespace vdtest {

namespace {

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Probes with a real TCP connect that is closed at once, with no TLS handshake, so the server sees
// one empty connection.
bool Listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

} // namespace

TlsSite::TlsSite() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/veldrun-tls-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "no temporary directory";
        return;
    }
    dir_ = tmpl;
    std::filesystem::create_directory(dir_ + "/www");
    std::ofstream(dir_ + "/host.ext")
        << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    std::ofstream(dir_ + "/other.ext")
        << "subjectAltName=DNS:elsewhere.example\nbasicConstraints=CA:FALSE\n";
    const std::string key =
        " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // `ca` is a stem naming both files: "stranger" gives stranger.pem and stranger.key. Every
    // certificate is signed from the same host.csr, so host.key fits them all.
    auto sign = [&](const char *out, const char *ca, const char *ext, int days,
                    int serial) {
        return "openssl x509 -req -in host.csr -CA " + std::string(ca) +
               ".pem -CAkey " + ca + ".key -set_serial " +
               std::to_string(serial) + " -days " + std::to_string(days) +
               " -extfile " + ext + " -out " + out;
    };
    // The && chain stops at the first failing command, so error_ names that one.
    ready_ = Run("openssl req -x509" + key +
                 " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Veldrun test "
                 "CA'") &&
             Run("openssl req -x509" + key +
                 " -keyout stranger.key -out stranger.pem -days 2"
                 " -subj '/CN=Untrusted test CA'") &&
             Run("openssl req" + key +
                 " -keyout host.key -out host.csr -subj '/CN=127.0.0.1'") &&
             Run(sign("expired.pem", "ca", "host.ext", 0, 4)) &&
             Run(sign("good.pem", "ca", "host.ext", 2, 1)) &&
             Run(sign("untrusted.pem", "stranger", "host.ext", 2, 2)) &&
             Run(sign("other.pem", "ca", "other.ext", 2, 3));
    // Valid until the second it was made: expired from the next one on.
    expiredAtMs_ = NowMs();
}

TlsSite::~TlsSite() {
    for (pid_t pid : servers_) {
        kill(pid, SIGTERM);
        int st = 0;
        // Reaps the child, so it has exited before its files are removed.
        waitpid(pid, &st, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
}

bool TlsSite::Run(const std::string &command) {
    // Commands can use bare file names because of the cd; stdin is /dev/null so openssl cannot
    // wait at a prompt.
    std::string full =
        "cd '" + dir_ + "' && " + command + " >>openssl.log 2>&1 </dev/null";
    if (system(full.c_str()) != 0) {
        error_ = "failed: " + command;
        return false;
    }
    return true;
}

void TlsSite::Put(const std::string &target, const std::string &bytes) {
    std::filesystem::path p = dir_ + "/www" + target;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string TlsSite::Start(Cert cert) {
    if (!ready_) {
        return "";
    }
    const char *name = cert == Cert::Good          ? "good.pem"
                       : cert == Cert::UntrustedCa ? "untrusted.pem"
                       : cert == Cert::Expired     ? "expired.pem"
                                                   : "other.pem";
    if (cert == Cert::Expired) {
        // Certificate times are whole seconds, hence a full second plus 100 ms of margin. With
        // expiredAtMs_ at 5000 and the clock at 5300, this sleeps 800 ms; later calls do not wait.
        long long wait = expiredAtMs_ + 1100 - NowMs();
        if (wait > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = ClosedPort();
        const std::string accept = "127.0.0.1:" + std::to_string(port);
        // Absolute paths, since the child changes directory before openssl opens them.
        const std::string certPath = dir_ + "/" + name;
        const std::string keyPath = dir_ + "/host.key";
        const std::string www = dir_ + "/www";
        const std::string log = dir_ + "/s_server.log";
        pid_t pid = fork();
        if (pid == 0) {
            // -WWW serves files relative to the working directory.
            if (chdir(www.c_str()) != 0) {
                _exit(126);
            }
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0) {
                dup2(null, 0);
            }
            execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(),
                   "-cert", certPath.c_str(), "-key", keyPath.c_str(), "-WWW",
                   "-quiet", static_cast<char *>(nullptr));
            // Reached only if exec fails; _exit skips the exit handlers and stdio buffers copied
            // from the parent.
            _exit(127);
        }
        if (pid < 0) {
            return "";
        }
        servers_.push_back(pid);
        // Up to 250 polls 20 ms apart, about 5 seconds an attempt.
        for (int i = 0; i < 250; ++i) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                // Already reaped, so the pid must leave the list: the destructor would otherwise
                // signal a number the system may have reused.
                servers_.pop_back();
                break; // did not come up (the port was taken meanwhile?)
            }
            if (Listening(port)) {
                return "https://127.0.0.1:" + std::to_string(port) + "/";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    error_ = "s_server did not come up";
    return "";
}

} // namespace vdtest
