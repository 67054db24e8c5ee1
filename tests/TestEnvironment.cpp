// Compiled into every test binary: where the sources and the build tree are, for tests that read
// fixtures or start the programs. A value already in the environment wins.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("REWARDS_SOURCE_DIR", REWARDS_SOURCE_DIR_PATH, 0);
        setenv("REWARDS_BINARY_DIR", REWARDS_BINARY_DIR_PATH, 0);
    }
} const testEnvironment;

}  // namespace
