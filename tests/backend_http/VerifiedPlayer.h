// An account made the way a script makes one: posted to the server, its address then marked verified
// by an operator.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FunctionCaller.h"
#include "ServerProcess.h"

namespace wiretest {

// The new account's session token; empty, with a failed expectation, when the server refused it.
inline std::string VerifiedPlayer(ServerProcess& server, const std::string& email,
                                  const std::string& password = "secret1") {
    auto created = Caller(server.baseUrl()).post("/v1/accounts", {{"email", email}, {"password", password}});
    EXPECT_EQ(created.status, 200) << created.body.dump();
    std::string out;
    EXPECT_EQ(server.admin({"mark-verified", email}, &out), 0) << out;
    return created.body.value("token", "");
}

}  // namespace wiretest
