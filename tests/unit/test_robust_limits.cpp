// Hostile programs run by the interpreter executable of this build: the
// resource-limit programs of tests/robust, and a sampled allocation-failure
// sweep over the Python test suite (the full sweep is `make robust`).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The interpreter is built beside this test; the programs live in the source
// tree this file was compiled from.
std::string kestrel_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) {
        return {};
    }
    buf[n] = '\0';
    return dir_of(buf) + "/kestrel";
}

std::string tests_dir() { return dir_of(dir_of(__FILE__)); }

std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Builds run slower under the sanitizers and much slower when every
// allocation collects: the sampled sweep shrinks to stay within a few minutes.
#if VIREO_GC_STRESS
constexpr const char *SWEEP_SIZE = "--sample 4 --max-programs 10";
constexpr int SLOWDOWN = 10;
#elif KESTREL_SANITIZE
constexpr const char *SWEEP_SIZE = "--sample 8 --max-programs 20";
constexpr int SLOWDOWN = 5;
#else
constexpr const char *SWEEP_SIZE = "--sample 20 --max-programs 40";
constexpr int SLOWDOWN = 1;
#endif

int run_command(const std::string &cmd) {
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class RobustPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        kestrel_ = kestrel_path();
        if (kestrel_.empty() || access(kestrel_.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "no kestrel executable beside the test";
        }
        if (access((tests_dir() + "/robust/alloc_sweep.py").c_str(), R_OK) != 0) {
            GTEST_SKIP() << "source tree not found at " << tests_dir();
        }
    }
    std::string kestrel_;
};

TEST_F(RobustPrograms, ResourceLimitsEndInPythonExceptions) {
    std::string d = tests_dir();
    std::string cmd = python() + " " + d + "/py/run_tests.py --kestrel " + kestrel_ + " --timeout " +
                      std::to_string(60 * SLOWDOWN) + " $(for e in " + d +
                      "/robust/*.exp; do echo \"${e%.exp}.py\"; done)";
    EXPECT_EQ(run_command(cmd), 0) << cmd;
}

TEST_F(RobustPrograms, SampledAllocationFailuresEndSoundly) {
    std::string d = tests_dir();
    std::string cmd = python() + " " + d + "/robust/alloc_sweep.py --kestrel " + kestrel_ + " " + SWEEP_SIZE +
                      " --timeout " + std::to_string(30 * SLOWDOWN);
    EXPECT_EQ(run_command(cmd), 0) << cmd;
}

}  // namespace
