#include "base/EmailFormat.h"

#include <memory>
#include <stdexcept>
#include <string>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace base {
namespace {

// The address pattern the app has always used. Its escapes are the common ones (\xNN and \uNNNN give a
// character by its code), and `$` matches only at the very end, so a trailing newline does not pass.
constexpr std::string_view kPattern =
    R"re(^((([a-z]|\d|[!#\$%&'\*\+\-\/=\?\^_`{\|}~]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])+(\.([a-z]|\d|[!#\$%&'\*\+\-\/=\?\^_`{\|}~]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])+)*)|((\x22)((((\x20|\x09)*(\x0d\x0a))?(\x20|\x09)+)?(([\x01-\x08\x0b\x0c\x0e-\x1f\x7f]|\x21|[\x23-\x5b]|[\x5d-\x7e]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])|(\\([\x01-\x09\x0b\x0c\x0d-\x7f]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF]))))*(((\x20|\x09)*(\x0d\x0a))?(\x20|\x09)+)?(\x22)))@((([a-z]|\d|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])|(([a-z]|\d|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])([a-z]|\d|-|\.|_|~|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])*([a-z]|\d|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])))\.)+(([a-z]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])|(([a-z]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])([a-z]|\d|-|\.|_|~|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])*([a-z]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])))\.?$)re";

constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_CASELESS | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY;

// The domain part can split a run of labels in exponentially many ways. The budget stops a hostile
// text after well under a millisecond of matching here (about 25 us per 1000 steps), while even a
// 250-character address passes in a few hundred steps.
constexpr uint32_t kMatchLimit = 30'000;
constexpr uint32_t kDepthLimit = 10'000;

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct ContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

class CompiledPattern {
  public:
    CompiledPattern() {
        int error = 0;
        PCRE2_SIZE offset = 0;
        _code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                                  kCompileOptions, &error, &offset, nullptr));
        if (!_code) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error, message, sizeof message);
            throw std::logic_error("e-mail pattern does not compile at offset " + std::to_string(offset) +
                                   ": " + reinterpret_cast<const char*>(message));
        }
        // Without JIT support the interpreter runs under the same limits.
        pcre2_jit_compile(_code.get(), PCRE2_JIT_COMPLETE);
        _context.reset(pcre2_match_context_create(nullptr));
        if (!_context) {
            throw std::bad_alloc();
        }
        pcre2_set_match_limit(_context.get(), kMatchLimit);
        pcre2_set_depth_limit(_context.get(), kDepthLimit);
    }

    const pcre2_code* code() const { return _code.get(); }
    pcre2_match_context* context() const { return _context.get(); }

  private:
    std::unique_ptr<pcre2_code, CodeDeleter> _code;
    // Only read while matching, so one context serves every thread.
    std::unique_ptr<pcre2_match_context, ContextDeleter> _context;
};

const CompiledPattern& compiledPattern() {
    static const CompiledPattern pattern;
    return pattern;
}

}  // namespace

bool isValidEmail(std::string_view text) {
    const CompiledPattern& pattern = compiledPattern();
    // Match data is scratch space written by every match: one per thread.
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData(
        pcre2_match_data_create_from_pattern(pattern.code(), nullptr));
    if (!matchData) {
        return false;
    }
    // An empty view may carry no pointer at all; the matcher wants one.
    const char* subject = text.empty() ? "" : text.data();
    const int rc = pcre2_match(pattern.code(), reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0,
                               matchData.get(), pattern.context());
    return rc > 0;
}

}  // namespace base
