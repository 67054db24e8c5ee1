// Crash-test writer: opens the service on the data directory given as its argument, makes a code
// node and then contributions to it one by one, and prints the number of each contribution once the
// service has acknowledged it. It writes until it is killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "backend/Service.h"
#include "backend/admin/Admin.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
        return 2;
    }
    backend::ServiceConfig config;
    config.dataDir = argv[1];
    config.argon2 = {1, 8 * 1024, 1};
    // It writes as fast as it can, far past what one player may.
    config.quotas.requestsPerSecond = 0;
    config.quotas.maxTreeBytes = SIZE_MAX;
    config.quotas.maxTreeChildren = SIZE_MAX;
    backend::Service service(config);
    auto owner = service.createAccount("owner@crash.example", "secret1", "writer");
    auto payer = service.createAccount("payer@crash.example", "secret1", "writer");
    service.admin().markEmailVerified("owner@crash.example");
    service.admin().markEmailVerified("payer@crash.example");
    service.set(owner.token, "Codes/AAAAAA/LastLogin", "now");
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (long i = 0;; ++i) {
        std::string key;
        for (long v = i, k = 0; k < 6; ++k, v /= 36)
            key.insert(key.begin(), digits[v % 36]);
        service.set(payer.token, "Codes/AAAAAA/" + key, static_cast<std::int64_t>(i));
        std::string ack = std::to_string(i) + "\n";
        if (::write(3, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size()))
            return 1;
    }
}
