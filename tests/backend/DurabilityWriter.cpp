// Crash-test writer: opens the service on the data directory given as its argument and books one coin
// at a time for its player, the entry of write i giving i as its reason, printing each number once
// the service has acknowledged it. Every write is an entry of its own, so a lost one shows as a gap.
// It writes until it is killed.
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
    (void)service.createAccount("owner@crash.example", "secret1", "writer");
    service.admin().markEmailVerified("owner@crash.example");
    for (long i = 0;; ++i) {
        service.admin().adjust("owner@crash.example", 1, std::to_string(i));
        std::string ack = std::to_string(i) + "\n";
        if (::write(3, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size()))
            return 1;
    }
}
