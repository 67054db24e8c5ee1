// A private X display for tests that open windows: starts Xvfb on a free display number (no TCP
// listener) and stops it, by its process id, at the end.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class Xvfb {
  public:
    // Starts it with one screen of that size ("WIDTHxHEIGHTxDEPTH") and sets DISPLAY; Available() tells
    // whether that worked.
    explicit Xvfb(std::string screen = "1200x2000x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool Available() const { return _pid > 0; }
    const std::string& Display() const { return _display; }
    const std::string& Problem() const { return _problem; }

  private:
    pid_t _pid = -1;
    std::string _display;
    std::string _problem;
};

}  // namespace testsupport
