// The app's settings and files as a player meets them: one app per data directory, a settings file
// with a misspelt key refused (also the default one under $XDG_CONFIG_HOME), and logs under
// $XDG_STATE_HOME.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "AppProcess.h"
#include "ServerProcess.h"

extern char** environ;

namespace programs_test {
namespace {

using namespace std::chrono_literals;

std::string textOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct AppRun {
    int status = -1;
    std::string errors;  // standard error
};

// Runs the app in console mode to its end with `input` on standard input, in this process's
// environment without HOME and the XDG folders, plus `env`.
AppRun runApp(const std::filesystem::path& dir, std::vector<std::string> args,
              const std::map<std::string, std::string>& env, const std::string& input = "quit\n") {
    const auto in = dir / "app.in", err = dir / "app.err", out = dir / "app.out";
    std::ofstream(in) << input;
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : env)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), {AppProcess::Binary().string(), "--console"});
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start the app");
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, textOf(err)};
}

TEST(AppSettings, OneAppPerDataDirectory) {
    wiretest::TempDir dir;
    const auto data = dir.path() / "data";
    AppProcess first(data);
    ASSERT_NE(first.WaitFor("== AuthenticationScene =="), std::string::npos) << first.Output();

    AppRun second = runApp(dir.path(), {"--data-dir", data.string()}, {{"HOME", dir.path().string()}});
    EXPECT_EQ(second.status, 3) << second.errors;
    EXPECT_NE(second.errors.find("another rewards-app"), std::string::npos) << second.errors;
    EXPECT_NE(second.errors.find(data.string()), std::string::npos) << second.errors;

    // The lock goes with the process, however it ends.
    first.Kill();
    AppRun third = runApp(dir.path(), {"--data-dir", data.string()}, {{"HOME", dir.path().string()}});
    EXPECT_EQ(third.status, 0) << third.errors;
}

TEST(AppSettings, ASettingTheAppDoesNotKnowIsRefused) {
    wiretest::TempDir dir;
    const auto data = dir.path() / "data";
    const struct {
        const char* file;
        const char* named;
    } cases[] = {
        {R"({"dataDirr": "/tmp/elsewhere"})", "unknown setting \"dataDirr\""},
        {R"({"frontend": "windowed"})", "\"frontend\""},
        {R"({"adFillRate": "high"})", "\"adFillRate\""},
    };
    for (const auto& c : cases) {
        std::ofstream(dir.path() / "app.json") << c.file;
        AppRun run = runApp(dir.path(), {"--config", (dir.path() / "app.json").string(), "--data-dir", data.string()},
                            {{"HOME", dir.path().string()}});
        EXPECT_EQ(run.status, 2) << c.file << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.named), std::string::npos) << c.file << ": " << run.errors;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));

    // The default file, read without --config, is held to the same rule.
    const auto config = dir.path() / "config";
    std::filesystem::create_directories(config / "rewards");
    std::ofstream(config / "rewards" / "rewards-app.json") << R"({"dataDirr": "/tmp/elsewhere"})";
    AppRun run = runApp(dir.path(), {"--data-dir", data.string()},
                        {{"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", config.string()}});
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_NE(run.errors.find("rewards-app.json"), std::string::npos) << run.errors;
}

// With the default data directory, the settings come from $XDG_CONFIG_HOME, the data goes to
// $XDG_DATA_HOME and the logs to $XDG_STATE_HOME.
TEST(AppSettings, TheDefaultsFollowTheXdgFolders) {
    wiretest::TempDir dir;
    const auto config = dir.path() / "config", data = dir.path() / "data", state = dir.path() / "state";
    std::filesystem::create_directories(config / "rewards");
    std::ofstream(config / "rewards" / "rewards-app.json") << R"({"supportContact": "help@example.com"})";
    AppRun run = runApp(dir.path(), {},
                        {{"HOME", dir.path().string()},
                         {"XDG_CONFIG_HOME", config.string()},
                         {"XDG_DATA_HOME", data.string()},
                         {"XDG_STATE_HOME", state.string()}},
                        "frames 3\nquit\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(std::filesystem::exists(data / "rewards" / "app.lock"));
    EXPECT_NE(textOf(state / "rewards" / "app.log").find("first frame drawn"), std::string::npos) << run.errors;
    EXPECT_TRUE(std::filesystem::exists(state / "rewards" / "backend.log"));
    EXPECT_FALSE(std::filesystem::exists(data / "rewards" / "app.log")) << "the log is still in the data directory";
}

}  // namespace
}  // namespace programs_test
