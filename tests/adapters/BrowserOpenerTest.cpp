// The browser opener tells the app when no browser took the address, so the app can show it instead.
#include <gtest/gtest.h>

#include "adapters/device/BrowserOpener.h"
#include "support/MemoryLog.h"

namespace {

TEST(BrowserOpenerTest, ReportsWhetherAnOpenerTookTheAddress) {
    const struct {
        const char* opener;
        const char* url;
        bool opened;
    } cases[] = {
        {"true", "https://rewards.example.com/privacy", true},
        {"false", "https://rewards.example.com/privacy", false},  // an opener that finds no browser
        {"/nonexistent/opener", "https://rewards.example.com/privacy", false},
        {"true", "file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        testsupport::MemoryLog log;
        adapters::BrowserOpener opener(&log, c.opener);
        EXPECT_EQ(opener.Open(c.url), c.opened) << c.opener << " " << c.url;
        EXPECT_EQ(log.Count('E', ""), c.opened ? 0u : 1u) << c.opener << " " << c.url;
    }
}

}  // namespace
