// Small helpers of the end-to-end tests: waiting for tasks and conditions with a deadline, opening
// a link the way a browser would, and the account sign-up path that several tests walk.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/Task.h"
#include "platform/Backend.h"

namespace wiretest {

constexpr std::chrono::seconds taskDeadline{30};

// The task once it has ended; a test failure (and the still pending task) when it did not in time.
template <class T>
const base::Task<T>& settled(const base::Task<T>& task) {
    EXPECT_NE(task.WaitFor(taskDeadline), base::TaskStatus::Pending) << "the task did not end in time";
    return task;
}

template <class T>
T resultOf(const base::Task<T>& task) {
    settled(task);
    if (!task.IsCompleted())
        throw std::runtime_error("the task ended " +
                                 std::string(task.IsCanceled() ? "canceled" : "faulted: ") + task.Error());
    return task.Result();
}

inline void completed(const base::Task<void>& task) {
    settled(task);
    if (!task.IsCompleted())
        throw std::runtime_error("the task ended " +
                                 std::string(task.IsCanceled() ? "canceled" : "faulted: ") + task.Error());
}

inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = taskDeadline) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// GET of an absolute http address; the status, or -1 when there was no answer.
inline int openLink(const std::string& url, std::string* body = nullptr) {
    auto schemeEnd = url.find("://");
    auto pathStart = url.find('/', schemeEnd + 3);
    httplib::Client client(url.substr(0, pathStart));
    auto res = client.Get(url.substr(pathStart));
    if (!res)
        return -1;
    if (body)
        *body = res->body;
    return res->status;
}

}  // namespace wiretest

#include "ServerProcess.h"

namespace wiretest {

// Sign-up as the authentication screen does it, then the link from the mail, then the sign-in
// that finds the address verified. `linkBase` is where the link must point.
inline void expectSignUpAndVerify(platform::BackendApp& app, const std::filesystem::path& dataDir,
                                  const std::string& linkBase) {
    auto& auth = app.DefaultAuth();
    const std::string email = "ann@example.com";
    const std::string password = "correct horse";
    platform::User created = resultOf(auth.CreateAccount(email, password));
    EXPECT_EQ(created->Email, email);
    EXPECT_FALSE(created->IsEmailVerified);
    completed(auth.UpdateProfile(created, "Ann"));
    completed(auth.SendVerificationEmail(created));

    EXPECT_FALSE(resultOf(auth.SignInWithPassword(email, password))->IsEmailVerified);

    auto links = verificationLinks(dataDir);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].rfind(linkBase + "/auth/verify?token=", 0), 0u) << links[0];
    std::string page;
    EXPECT_EQ(openLink(links[0], &page), 200) << page;
    EXPECT_NE(page.find("verified"), std::string::npos);
    EXPECT_EQ(openLink(links[0]), 400) << "a link works once";

    platform::User signedIn = resultOf(auth.SignInWithPassword(email, password));
    EXPECT_TRUE(signedIn->IsEmailVerified);
    EXPECT_EQ(signedIn->UserId, created->UserId);
    EXPECT_EQ(signedIn->DisplayName, "Ann");
}

}  // namespace wiretest
