// An https site on 127.0.0.1 for tests: Debian's `openssl s_server -WWW`
// serving the files of a private directory, with certificates made at run
// time by a throwaway CA (nothing kept after the test). Each Start() runs
// one server presenting one kind of certificate.
#ifndef VELDRUN_TESTS_TLS_SITE_H
#define VELDRUN_TESTS_TLS_SITE_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace vdtest {

class TlsSite {
  public:
    enum class Cert {
        Good,        // for 127.0.0.1, signed by the test's CA
        UntrustedCa, // for 127.0.0.1, signed by a CA nobody trusts
        Expired,     // for 127.0.0.1, by the test's CA, no longer valid
        OtherHost,   // by the test's CA, for another name only
    };

    TlsSite();
    ~TlsSite();
    TlsSite(const TlsSite &) = delete;
    TlsSite &operator=(const TlsSite &) = delete;

    // False when the certificates could not be made (see Error()).
    bool Ready() const { return ready_; }
    const std::string &Error() const { return error_; }
    // The test CA's certificate (PEM), to be trusted by the client.
    std::string CaFile() const { return dir_ + "/ca.pem"; }

    // Serves `bytes` at `target` ("/name" or "/dir/name"; no query).
    void Put(const std::string &target, const std::string &bytes);

    // Starts a server presenting `cert`; its base URL
    // ("https://127.0.0.1:PORT/"), or "" when it did not come up.
    std::string Start(Cert cert);

  private:
    bool Run(const std::string &command);

    std::string dir_;
    bool ready_ = false;
    std::string error_;
    std::vector<pid_t> servers_;
    long long expiredAtMs_ = 0;
};

} // namespace vdtest

#endif
