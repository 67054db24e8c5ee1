/*
 * Turns values into text fit for a console page or link, and holds the stylesheet and script as
 * string constants. The functions share no state, and each builds a new string for one kind of
 * place: esc for HTML text and quoted attributes, urlPart for a value inside a URL, timeText for a
 * table cell. In the script, the confirmation question comes before the data-sent mark, so a
 * declined question leaves the form free to be submitted again.
 */
#include "backend/console/Html.h"

#include <fmt/format.h>

#include <ctime>

#include "backend/util/Text.h"

namespace backend::console {

std::string esc(std::string_view text) {
    return util::htmlEscaped(text);
}

std::string timeText(std::int64_t unixMillis) {
    // Zero stands for "no time", so the epoch itself can't be displayed.
    if (unixMillis == 0)
        return "-";
    // Whole seconds only, the milliseconds are dropped: 90,061,999 becomes 90,061, shown as
    // 1970-01-02 01:01:01 UTC.
    const std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
    std::tm utc{};
    // The _r form fills the caller's own struct; plain gmtime returns a shared buffer that
    // requests on other threads could overwrite.
    gmtime_r(&seconds, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Works byte by byte, so a UTF-8 letter becomes several escapes (é gives %C3%A9) and a space gives
// %20, not "+". The result holds none of the characters esc replaces.
std::string urlPart(std::string_view text) {
    std::string out;
    // Unsigned matters: a signed char above 0x7F would be negative and format with a minus sign
    // instead of two hex digits.
    for (unsigned char c : text) {
        // Explicit ranges keep the test independent of the C locale, unlike isalnum.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// The class names here are a contract with the markup that uses them, so rename them in both
// places.
const char* const consoleCss = R"css(
:root { --line: #d0d4da; --muted: #5b6470; --accent: #1b5fc1; --bad: #b3261e; --good: #1e7b34; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, sans-serif; color: #1d232b; background: #f6f7f9; }
header { background: #1d232b; color: #fff; padding: 0.5rem 1rem; display: flex; gap: 1rem; align-items: center; flex-wrap: wrap; }
header a { color: #fff; text-decoration: none; }
header a.here { text-decoration: underline; }
header .who { margin-left: auto; color: #c9d1db; }
header form { display: inline; }
main { padding: 1rem; max-width: 80rem; }
h1 { font-size: 1.4rem; margin: 0.2rem 0 1rem; }
h2 { font-size: 1.1rem; margin: 1.5rem 0 0.5rem; }
table { border-collapse: collapse; width: 100%; background: #fff; margin-bottom: 1rem; }
th, td { border: 1px solid var(--line); padding: 0.3rem 0.5rem; text-align: left; vertical-align: top; }
th { background: #eceff3; font-weight: 600; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
form.inline { display: flex; gap: 0.4rem; flex-wrap: wrap; align-items: center; margin: 0.2rem 0; }
input, select, button { font: inherit; padding: 0.25rem 0.4rem; }
button { cursor: pointer; border: 1px solid var(--accent); background: var(--accent); color: #fff; border-radius: 3px; }
button.danger { background: var(--bad); border-color: var(--bad); }
button.plain { background: #fff; color: var(--accent); }
.notice { padding: 0.6rem 0.8rem; border-left: 4px solid var(--good); background: #fff; margin-bottom: 1rem; }
.error { padding: 0.6rem 0.8rem; border-left: 4px solid var(--bad); background: #fff; margin-bottom: 1rem; }
.muted { color: var(--muted); }
.flag { color: var(--bad); font-weight: 600; }
.card { background: #fff; border: 1px solid var(--line); padding: 0.8rem 1rem; margin-bottom: 1rem; }
.signin { max-width: 24rem; margin: 3rem auto; }
.signin label { display: block; margin: 0.6rem 0 0.2rem; }
.signin input { width: 100%; }
code.secret { font-size: 1.1rem; letter-spacing: 0.1em; word-break: break-all; }
pre { white-space: pre-wrap; word-break: break-all; margin: 0; font-size: 0.85rem; }
)css";

// Asks before an irreversible step (forms marked data-confirm) and keeps a form from being sent
// twice by a double click.
const char* const consoleJs = R"js(
"use strict";
document.addEventListener("submit", function (event) {
  var form = event.target;
  var question = form.getAttribute("data-confirm");
  if (question && !window.confirm(question)) {
    event.preventDefault();
    return;
  }
  if (form.getAttribute("data-sent")) {
    event.preventDefault();
    return;
  }
  form.setAttribute("data-sent", "1");
});
document.addEventListener("DOMContentLoaded", function () {
  var first = document.querySelector("[data-focus]");
  if (first) first.focus();
});
)js";

}  // namespace backend::console
