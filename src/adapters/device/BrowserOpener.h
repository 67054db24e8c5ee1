// Opens web addresses in the desktop's browser. Only http and https addresses are accepted, and the
// address goes to the opener program as one argument, never through a shell.
#pragma once

#include <string>

#include "platform/Device.h"

namespace adapters {

class BrowserOpener : public platform::WebOpener {
  public:
    // `opener` is the program that opens an address (xdg-open by default); `log` records each address.
    explicit BrowserOpener(platform::Log* log, std::string opener = "xdg-open");
    // False when the address is refused, the opener cannot be started, or it fails at once (no
    // browser): the caller then shows the address instead.
    bool Open(const std::string& url) override;

    static bool IsWebAddress(const std::string& url);

  private:
    platform::Log* _log;
    std::string _opener;
};

}  // namespace adapters
