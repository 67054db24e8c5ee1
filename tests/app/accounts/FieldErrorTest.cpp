// Errors about a field show beside it as well as in their popup, and go with the next popup.
#include <gtest/gtest.h>

#include <string>

#include "app/AccountsFixture.h"

namespace {

class FieldErrorTest : public AccountsTest {};

TEST_F(FieldErrorTest, ASignUpErrorShowsUnderItsFieldUntilTheNextPopup) {
    OpenAuthentication();
    if (driver.Visible("PrivacyPopup")) {
        AcceptPrivacyPolicy();
    }
    struct Case {
        const char* name;
        const char* email;
        const char* password;
        const char* field;  // the label that repeats the popup's text
        const char* text;
    };
    const Case cases[] = {
        {"Ann Lee", "not an address", "secret1", "EmailError", "Email is in the wrong format"},
        {"Ann Lee", "ann@example.com", "short", "PasswordError", "Pasword should contain 6 or more characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        SignUp(c.name, c.email, c.password);
        ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
        EXPECT_EQ(PopupText(), c.text) << "the popup as it stands";
        EXPECT_EQ(driver.Text(c.field), c.text);
        for (const char* other : {"FullNameError", "EmailError", "PasswordError"}) {
            if (std::string(other) != c.field) {
                EXPECT_EQ(driver.Text(other), "") << other;
            }
        }
        CloseMessagePopup();
    }
}

}  // namespace
