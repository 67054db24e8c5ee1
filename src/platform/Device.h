// Small device facilities: internet reachability, the web browser, the log.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class NetworkReachability {
  public:
    virtual ~NetworkReachability() = default;
    // Cheap and non-blocking: asked every frame.
    virtual bool IsReachable() const = 0;
};

class WebOpener {
  public:
    virtual ~WebOpener() = default;
    // Opens an http or https address in the browser; false when refused or impossible.
    virtual bool Open(const std::string& url) = 0;
};

class Log {
  public:
    virtual ~Log() = default;
    virtual void Debug(std::string_view line) = 0;
    virtual void Info(std::string_view line) = 0;
    virtual void Error(std::string_view line) = 0;
};

}  // namespace platform
