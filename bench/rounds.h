// Rounds that alternate one step of the program with its baseline, so that
// the machine's drift lands on both alike. Each round times both (the order
// swapped every round); the ratio of a round is program / baseline, and the
// report gives the median ratio with the smallest and largest.
#ifndef VELDRUN_BENCH_ROUNDS_H
#define VELDRUN_BENCH_ROUNDS_H

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vdbench {

using Clock = std::chrono::steady_clock;

// A folder of the benchmark's own under /tmp (`prefix` names it), with a
// "session" folder in it, removed with everything in it at the end.
struct ScratchDir {
    std::string dir;
    explicit ScratchDir(const std::string &prefix) {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        dir = mkdtemp(tmpl.data());
        // Private, as the program's single-instance check wants it.
        std::filesystem::create_directories(dir + "/session");
        std::filesystem::permissions(dir + "/session",
                                     std::filesystem::perms::owner_all);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
};

template <class F> double Seconds(F &&step) {
    const auto start = Clock::now();
    step();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

class Rounds {
  public:
    // One round: the baseline and the program's step, in turn.
    template <class Base, class Program>
    void Run(Base &&baseline, Program &&program) {
        double b, p;
        if (base_.size() % 2 == 0) {
            b = Seconds(baseline);
            p = Seconds(program);
        } else {
            p = Seconds(program);
            b = Seconds(baseline);
        }
        base_.push_back(b);
        program_.push_back(p);
    }

    // One round of steps that time themselves: each returns its seconds.
    template <class Base, class Program>
    void RunTimed(Base &&baseline, Program &&program) {
        double b, p;
        if (base_.size() % 2 == 0) {
            b = baseline();
            p = program();
        } else {
            p = program();
            b = baseline();
        }
        base_.push_back(b);
        program_.push_back(p);
    }

    // Counters: `name` (the median ratio), name_min, name_max, and each
    // side's median time in `unit` (1e3: ms, 1e6: us).
    void Report(benchmark::State &state, const std::string &name,
                double unit) const {
        std::vector<double> ratios;
        for (size_t i = 0; i < base_.size(); ++i)
            if (base_[i] > 0)
                ratios.push_back(program_[i] / base_[i]);
        if (ratios.empty())
            return;
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        const std::string suffix = unit >= 1e6 ? "_us" : "_ms";
        state.counters[name] = Median(ratios);
        state.counters[name + "_min"] = *lo;
        state.counters[name + "_max"] = *hi;
        state.counters["program" + suffix] = Median(program_) * unit;
        state.counters["base" + suffix] = Median(base_) * unit;
    }

  private:
    std::vector<double> base_, program_;
};

} // namespace vdbench

#endif
