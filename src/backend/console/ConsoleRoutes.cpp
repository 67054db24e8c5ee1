/*
 * Serves the operators' web console as server-built HTML on the router it is given. Routes for
 * signed-in operators pass through visit, which checks the session, then a posted form's token,
 * then the right the route asks for, and only then runs the page's handler. Handlers that change
 * something call the console or an admin object made for the operator, then mostly redirect to a
 * GET page whose notice text is picked by a "done" key. Refusals travel as ServiceError and become
 * error pages. Sign-in and set-up have no session yet and rely on a pre-session cookie instead.
 */
#include "backend/console/ConsoleRoutes.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "backend/Service.h"
#include "backend/ServiceError.h"
#include "backend/admin/Admin.h"
#include "backend/console/Console.h"
#include "backend/console/Html.h"
#include "backend/http/JsonIo.h"
#include "backend/metrics/Registry.h"
#include "backend/payouts/Payouts.h"
#include "backend/util/Crypto.h"
#include "backend/util/Text.h"

namespace backend::console {

namespace {

using json = nlohmann::json;
using http::Request;
using http::Response;

// Carries the session token. visit looks the session up by it and derives the expected form token
// from it, so without this cookie a request counts as signed out.
constexpr const char* cookieName = "console_session";
// The browser's own before it has a session: the sign-in and set-up forms carry a token derived
// from it, so that another site cannot post those forms from an operator's browser (signing it in
// as someone else, or finishing a set-up behind the operator's back).
constexpr const char* preCookieName = "console_pre";
// Both forms send the cookie again each time they are shown, so this hour runs from the last form
// shown and not from the first.
constexpr int preCookieSeconds = 3600;
constexpr const char* staleForm =
    "This form is stale or was not sent from the console: reload the page and try again.";
// The ledger on the player page is read this many entries at a time; older entries are reached
// through the "before" parameter.
constexpr std::size_t ledgerPageSize = 20;
// The player page recomputes this many of the newest draws; the whole check is a page of its own.
constexpr std::size_t drawsOnPlayerPage = 500;

// The keys are the values that redirects put into "?done=". A redirect with a new key needs an
// entry here too, since notice shows nothing for a key it can't find.
const std::map<std::string, std::string>& doneTexts() {
    static const std::map<std::string, std::string> texts = {
        {"paid", "The payout is marked paid."},
        {"rejected", "The payout is rejected; its coins are back on the player's ledger."},
        {"approved", "The payout is approved."},
        {"adjusted", "The balance is adjusted."},
        {"cleared", "The flag is cleared: the player's next cashout is decided afresh."},
        {"remote", "The remote value is changed."},
        {"set-up", "Your account is set up: sign in with your password and a code."},
        {"operator", "The operator is changed."},
    };
    return texts;
}

// Walks the Cookie header pair by pair and returns the value of the first exact name match. For
// "a=1; console_pre=x=y" and the name console_pre it gives "x=y", because only the first '='
// splits name from value. A cookie that is absent and one with an empty value both give an empty
// string, so callers treat them alike.
std::string cookieValue(const Request& req, std::string_view name) {
    std::string_view header = req.header("Cookie");
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view part = header.substr(0, semi);
        // The last pair has no semicolon after it; emptying the header then is what ends the loop.
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name)
            return std::string(part.substr(eq + 1));
    }
    return {};
}

// Accepts a string only if all of it is one decimal number that fits 64 bits: "25", "+25" and
// "-25" pass, while "", "+", "12x", " 12", "1.5" and an overflowing number give nullopt. Callers
// choose whether that is an error, as for an amount, or a default, as for a page cursor.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes a leading minus but not a plus, so the plus is stepped over here.
    if (begin != end && *begin == '+')
        ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // Stopping short of the end means trailing characters, which would otherwise be dropped
    // silently: "12x" must not pass as 12.
    if (ec != std::errc() || ptr != end || begin == end)
        return std::nullopt;
    return value;
}

// Sets the browser-side protections on a response; show and redirect call it, and a handler that
// builds its response by hand has to call it too. The content policy allows scripts, styles and
// images from the console's own origin only, so inline script or style added to a page's markup
// would not take effect.
void secure(Response& res, bool cacheable = false) {
    res.setHeader(
        "Content-Security-Policy",
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; form-action 'self'; "
        "frame-ancestors 'none'; base-uri 'none'");
    res.setHeader("X-Frame-Options", "DENY");
    res.setHeader("X-Content-Type-Options", "nosniff");
    // The set-up page has its token in the URL; without this header the browser could pass that
    // address on as the referrer.
    res.setHeader("Referrer-Policy", "no-referrer");
    res.setHeader("Cross-Origin-Opener-Policy", "same-origin");
    // Only the stylesheet and the script ask to be cached, for 300 seconds. Pages hold player
    // data, form tokens and set-up secrets, so the browser is told not to store them.
    res.setHeader("Cache-Control", cacheable ? "max-age=300" : "no-store");
    if (!cacheable)
        res.setHeader("Pragma", "no-cache");
}

// Status 303 makes the browser fetch the target with GET, so reloading after a change does not
// post the form again. Headers set earlier stay on the response, which sign-out needs for its
// Set-Cookie. The target goes into the header as given, so callers must pass values through
// urlPart first.
void redirect(Response& res, const std::string& to) {
    res.status = 303;
    res.setHeader("Location", to);
    res.setBody("", "text/plain; charset=utf-8");
    secure(res);
}

// What a handler of a signed-in page gets.
struct Visit {
    // The request and response are references into the running call: a Visit lives on the stack of
    // Pages::visit and must not be kept after the handler returns.
    const Request& req;
    Response& res;
    Operator who;
    // The form token expected for this session. csrfField writes it into the forms of the page,
    // and visit compares it with what a POST brings.
    std::string csrf;
    std::map<std::string, std::string> form;  // the POSTed fields

    // A missing field reads as an empty string, the same as a field left blank, and the lookup
    // does not add it to the map. The returned reference is to the form or to a static string, so
    // it stays valid as long as the Visit does.
    const std::string& field(const std::string& name) const {
        static const std::string none;
        auto it = form.find(name);
        return it == form.end() ? none : it->second;
    }
};

// The first string is both the last part of the path and the key a page passes to layout as "here"
// to have its link marked; the second is the label. Pages below an entry pass the entry's key, as
// the player page passes "players".
const char* navItems[][2] = {{"payouts", "Payouts"}, {"players", "Players"}, {"remote", "Remote values"},
                             {"health", "Health"},   {"audit", "Audit"},     {"operators", "Operators"}};

// The object holds no state that changes between requests, only the service reference and the
// options; what belongs to one request is in Visit.
class Pages : public std::enable_shared_from_this<Pages> {
  public:
    Pages(Service& service, ConsoleHttpOptions options) : _service(service), _options(std::move(options)) {}

    // Needs an object already owned by a shared_ptr, since shared_from_this throws otherwise. GET
    // pages ask for no right beyond a session and leave out controls the role may not use; apart
    // from sign-out, each POST names the right that visit enforces. A new changing route has to
    // name its right here, because hiding a button does not stop a request.
    void add(http::Router& router) {
        auto self = shared_from_this();
        router.get("/console", [](const Request&, Response& res) { redirect(res, "/console/payouts"); });
        // The stylesheet and the script are served without a session because the sign-in and
        // set-up pages load them as well.
        router.get("/console/static/console.css", [](const Request&, Response& res) {
            res.setBody(consoleCss, "text/css; charset=utf-8");
            secure(res, true);
        });
        router.get("/console/static/console.js", [](const Request&, Response& res) {
            res.setBody(consoleJs, "text/javascript; charset=utf-8");
            secure(res, true);
        });
        router.get("/console/sign-in",
                   [self](const Request& req, Response& res) { self->signInPage(req, res, ""); });
        router.post("/console/sign-in",
                    [self](const Request& req, Response& res) { self->signIn(req, res); });
        router.get("/console/setup",
                   [self](const Request& req, Response& res) { self->setupPage(req, res); });
        router.post("/console/setup", [self](const Request& req, Response& res) { self->setup(req, res); });

        signedIn(router, "GET", "/console/payouts", std::nullopt, [self](Visit& v) { self->payouts(v); });
        signedIn(router, "POST", "/console/payouts/approve", Right::DecidePayouts,
                 [self](Visit& v) { self->approve(v); });
        signedIn(router, "POST", "/console/payouts/mark-paid", Right::DecidePayouts,
                 [self](Visit& v) { self->markPaid(v); });
        signedIn(router, "POST", "/console/payouts/reject", Right::DecidePayouts,
                 [self](Visit& v) { self->reject(v); });
        signedIn(router, "GET", "/console/players", std::nullopt, [self](Visit& v) { self->players(v); });
        signedIn(router, "GET", "/console/player", std::nullopt, [self](Visit& v) { self->player(v); });
        signedIn(router, "GET", "/console/player/draws", std::nullopt,
                 [self](Visit& v) { self->allDraws(v); });
        signedIn(router, "POST", "/console/player/adjust", Right::AdjustBooks,
                 [self](Visit& v) { self->adjust(v); });
        signedIn(router, "POST", "/console/player/clear-flag", Right::AdjustBooks,
                 [self](Visit& v) { self->clearFlag(v); });
        signedIn(router, "GET", "/console/remote", std::nullopt, [self](Visit& v) { self->remote(v); });
        signedIn(router, "POST", "/console/remote/confirm", Right::ChangeSettings,
                 [self](Visit& v) { self->remoteConfirm(v); });
        signedIn(router, "POST", "/console/remote/set", Right::ChangeSettings,
                 [self](Visit& v) { self->remoteSet(v); });
        signedIn(router, "GET", "/console/health", std::nullopt, [self](Visit& v) { self->health(v); });
        signedIn(router, "GET", "/console/audit", std::nullopt, [self](Visit& v) { self->audit(v); });
        signedIn(router, "GET", "/console/operators", std::nullopt, [self](Visit& v) { self->operators(v); });
        signedIn(router, "POST", "/console/operators/create", Right::ManageOperators,
                 [self](Visit& v) { self->createOperator(v); });
        signedIn(router, "POST", "/console/operators/change", Right::ManageOperators,
                 [self](Visit& v) { self->changeOperator(v); });
        // Signing out needs no right, but being a POST it still needs the form token. The session
        // is ended on the server first, then an empty cookie with Max-Age=0 makes the browser drop
        // its copy; clearing the cookie alone would leave the session in being.
        signedIn(router, "POST", "/console/sign-out", std::nullopt, [self](Visit& v) {
            self->console().signOut(cookieValue(v.req, cookieName));
            v.res.setHeader("Set-Cookie", self->cookie("", 0));
            redirect(v.res, "/console/sign-in");
        });
    }

  private:
    using Body = std::function<void(Visit&)>;

    Console& console() { return _service.console(); }

    // Builds the session cookie for signing in and, with an empty value and age 0, for removing
    // it. The browser replaces or removes a cookie only when name and path match, which using one
    // builder for both ensures. HttpOnly keeps it from scripts and SameSite=Strict from requests
    // that start on other sites. Secure depends on the options, as a browser may refuse such a
    // cookie over plain HTTP.
    std::string cookie(const std::string& value, std::int64_t maxAgeSeconds) const {
        return fmt::format("{}={}; Path=/console; Max-Age={}; HttpOnly; SameSite=Strict{}", cookieName, value,
                           maxAgeSeconds, _options.secureCookies ? "; Secure" : "");
    }

    // A page for signed-in operators: GET pages show, POST changes; a change needs the session's
    // CSRF token and, when given, the right.
    void signedIn(http::Router& router, const std::string& method, const std::string& path,
                  std::optional<Right> right, Body body) {
        // The handler runs long after this call has returned, so the method, right and body are
        // captured by value; capturing the reference parameters would leave them dangling.
        router.add(method, path,
                   [self = shared_from_this(), method, right, body = std::move(body)](
                       const Request& req, Response& res) { self->visit(req, res, method, right, body); });
    }

    // The gate before each signed-in handler. The order matters: the form token can only be
    // checked once the session is known, and the right only once the operator's role is. A handler
    // may therefore rely on a valid session, a matching token on POST and the right its route
    // named.
    void visit(const Request& req, Response& res, const std::string& method,
               const std::optional<Right>& right, const Body& body) {
        {
            const std::string token = cookieValue(req, cookieName);
            // Without a cookie there is nothing to look up, so the console is not asked.
            auto who = token.empty() ? std::nullopt : console().session(token);
            if (!who) {
                // A page view can simply start over at sign-in. A POST is told plainly that it was
                // not carried out, since a redirect would drop the posted form without a word.
                if (method == "GET")
                    return redirect(res, "/console/sign-in");
                return errorPage(req, res, 401, "Your session has ended: sign in again.");
            }
            Visit visit{req, res, *who, Console::csrfTokenOf(token), {}};
            if (method == "POST") {
                // Only a POST fills the form. GET handlers find it empty and read their input
                // through req.param.
                visit.form = http::parsedQuery(req.body);
                // The lengths are compared first so that the constant-time comparison gets strings
                // of equal size. A form that lacks the field yields an empty string and fails on
                // length against a real token.
                if (visit.field("csrf").size() != visit.csrf.size() ||
                    !util::equalConstantTime(visit.field("csrf"), visit.csrf))
                    return errorPage(req, res, 403, staleForm, &visit);
            }
            // The role comes from the session lookup of this very request. Because the check
            // stands here and not in the handlers, a form built by hand is refused just like a
            // click would be.
            if (right && !roleMay(who->role, *right))
                return errorPage(req, res, 403, fmt::format("The role {} may not do this.", who->role),
                                 &visit);
            // Handlers report a refusal by throwing and need no error pages of their own. Only
            // ServiceError is turned into a page here; other exceptions go on to the caller.
            try {
                body(visit);
            } catch (const ServiceError& e) {
                // Throws away whatever the handler had already put on the response, such as a
                // redirect's Location. Retry-After must be set after this line, or it would be
                // lost with the rest.
                res = Response{};
                if (e.retryAfterSeconds() > 0)
                    res.setHeader("Retry-After", std::to_string(e.retryAfterSeconds()));
                errorPage(req, res, http::statusCodeFor(e.kind()), e.what(), &visit);
            }
        }
    }

    // Wraps a page's content in the common frame. The title is escaped here, but the content is
    // inserted as it is, so callers must have escaped each value inside it. With a null visit the
    // navigation and the sign-out button are replaced by a plain caption, as on the sign-in page;
    // an empty "here" marks no link.
    std::string layout(const std::string& title, const std::string& here, const std::string& content,
                       const Visit* visit) const {
        std::string nav;
        if (visit) {
            for (const auto& item : navItems)
                nav += fmt::format("<a href=\"/console/{}\"{}>{}</a>", item[0],
                                   here == item[0] ? " class=\"here\"" : "", item[1]);
            // Sign-out is a form and not a link because its route accepts POST only and wants the
            // token.
            nav += fmt::format(
                "<span class=\"who\">{} ({})</span><form method=\"post\" action=\"/console/sign-out\">{}"
                "<button class=\"plain\" type=\"submit\">Sign out</button></form>",
                esc(visit->who.email), esc(visit->who.role), csrfField(*visit));
        } else {
            nav = "<span>Rewards console</span>";
        }
        return fmt::format(
            "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>{} - Rewards console</title><link rel=\"stylesheet\" "
            "href=\"/console/static/console.css\">"
            "<script src=\"/console/static/console.js\" defer></script></head><body><header>{}</header>"
            "<main>{}</main></body></html>\n",
            esc(title), nav, content);
    }

    static std::string csrfField(const Visit& v) { return csrfField(v.csrf); }
    // This overload serves the pages without a session, which pass the pre-session token; the one
    // above it passes the session's own. Both write the same field name, "csrf", which is what
    // visit and preSessionHolds read.
    static std::string csrfField(const std::string& token) {
        return fmt::format("<input type=\"hidden\" name=\"csrf\" value=\"{}\">", esc(token));
    }

    // Accepts 32 to 128 characters from letters, digits, '-' and '_'. The value comes from the
    // browser and preSession writes it back into a Set-Cookie header, so characters such as ';' or
    // a line break must not get through. What util::randomToken makes has to pass this test, or
    // each newly set cookie would be refused when its form comes back.
    static bool wellFormedToken(const std::string& token) {
        if (token.size() < 32 || token.size() > 128)
            return false;
        for (char c : token)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_'))
                return false;
        return true;
    }
    // The form carries a hash of the cookie and not the cookie itself. As the same cookie always
    // gives the same hash, the token can be checked without storing anything on the server. The
    // fixed prefix keeps this hash distinct from a plain hash of the same value.
    static std::string preTokenOf(const std::string& cookie) {
        return util::sha256Hex("console-pre-session\n" + cookie);
    }

    // The form token of a sign-in or set-up page: the browser's pre-session cookie is kept when it
    // has one (several tabs stay good), else a new one is set.
    std::string preSession(const Request& req, Response& res) const {
        std::string cookie = cookieValue(req, preCookieName);
        // An absent cookie reads as an empty string and fails the length test, so a first visit
        // and a malformed cookie both end in a new token.
        if (!wellFormedToken(cookie))
            cookie = util::randomToken();
        // Sent even when the cookie is kept, which renews its lifetime. The header is set on the
        // response as a side effect, so the response must not be reset after this call.
        res.setHeader(
            "Set-Cookie",
            fmt::format("{}={}; Path=/console; Max-Age={}; HttpOnly; SameSite=Strict{}", preCookieName,
                        cookie, preCookieSeconds, _options.secureCookies ? "; Secure" : ""));
        return preTokenOf(cookie);
    }

    // Whether a posted sign-in or set-up form carries the token of the browser's own cookie.
    static bool preSessionHolds(const Request& req, const std::map<std::string, std::string>& form) {
        const std::string cookie = cookieValue(req, preCookieName);
        auto it = form.find("csrf");
        // A cookie that has expired or was never accepted by the browser ends here, before any
        // hashing.
        if (!wellFormedToken(cookie) || it == form.end())
            return false;
        const std::string expected = preTokenOf(cookie);
        // The same pattern as in visit: equal length first, then a comparison whose time does not
        // depend on where the strings differ.
        return it->second.size() == expected.size() && util::equalConstantTime(it->second, expected);
    }

    // Replaces the status and the body but keeps headers set before, such as Set-Cookie from
    // preSession or Retry-After.
    void show(Response& res, int status, const std::string& html) {
        res.status = status;
        res.setBody(html, "text/html; charset=utf-8");
        secure(res);
    }

    // Escapes the message itself, so callers pass plain text; escaping it beforehand would show
    // the entities on the page. Passing the visit keeps the navigation for a signed-in operator.
    void errorPage(const Request&, Response& res, int status, const std::string& message,
                   const Visit* visit = nullptr) {
        show(res, status,
             layout("Refused", "",
                    fmt::format("<h1>Not done</h1><p class=\"error\" id=\"error\">{}</p>"
                                "<p><a href=\"/console/payouts\">Back to the console</a></p>",
                                esc(message)),
                    visit));
    }

    // The parameter only selects a text: "done=paid" shows "The payout is marked paid.", while an
    // unknown value shows nothing, so a link can't put words of its own on the page.
    static std::string notice(const Request& req) {
        auto it = doneTexts().find(req.param("done"));
        if (it == doneTexts().end())
            return {};
        return fmt::format("<p class=\"notice\" id=\"notice\">{}</p>", esc(it->second));
    }

    // --- Sign-in and set-up.

    void signInPage(const Request& req, Response& res, const std::string& error, int status = 200) {
        // Serves both the first view and the answer to a failed attempt, which passes its message
        // and status. The notice matters after a set-up, whose redirect arrives here with
        // done=set-up. Nothing typed before is filled in again.
        std::string content = "<div class=\"signin card\"><h1>Sign in</h1>" + notice(req);
        if (!error.empty())
            content += fmt::format("<p class=\"error\" id=\"error\">{}</p>", esc(error));
        // The "required" and "pattern" attributes guide the browser only; signIn hands the fields
        // on as they were posted.
        content +=
            "<form method=\"post\" action=\"/console/sign-in\">" + csrfField(preSession(req, res)) +
            "<label for=\"email\">E-mail address</label><input id=\"email\" name=\"email\" type=\"email\" "
            "autocomplete=\"username\" required data-focus>"
            "<label for=\"password\">Password</label><input id=\"password\" name=\"password\" "
            "type=\"password\" "
            "autocomplete=\"current-password\" required>"
            "<label for=\"code\">Code from the authenticator</label><input id=\"code\" name=\"code\" "
            "inputmode=\"numeric\" autocomplete=\"one-time-code\" pattern=\"[0-9]{6}\" required>"
            "<p><button type=\"submit\" id=\"sign-in\">Sign in</button></p></form></div>";
        show(res, status, layout("Sign in", "", content, nullptr));
    }

    // The pre-session token is checked before the credentials, so a form sent from elsewhere never
    // reaches the console's own sign-in. A stale form is answered with a new one carrying a
    // current token, and the operator can try again at once.
    void signIn(const Request& req, Response& res) {
        auto form = http::parsedQuery(req.body);
        if (!preSessionHolds(req, form))
            return signInPage(req, res, staleForm, 403);
        try {
            // Indexing the map yields an empty string for a field that was not posted, so the
            // console judges missing and blank credentials alike.
            auto session = console().signIn(form["email"], form["password"], form["code"], req.clientAddress);
            // Turns the time left into whole seconds, rounded up so that the cookie does not
            // vanish before the session: 1500 ms gives 2499 / 1000 = 2, and exactly 1000 ms gives
            // 1999 / 1000 = 1. An expiry already past is held at 0 and not sent as a negative age.
            const std::int64_t seconds =
                std::max<std::int64_t>(0, (session.expiresMillis - console().now() + 999) / 1000);
            res.setHeader("Set-Cookie", cookie(session.token, seconds));
            res.status = 303;
            res.setHeader("Location", "/console/payouts");
            secure(res);
        } catch (const ServiceError& e) {
            // The reset has to come before signInPage, which sets the pre-session cookie on this
            // same response; the other way round the new form would arrive without its cookie.
            res = Response{};
            if (e.retryAfterSeconds() > 0)
                res.setHeader("Retry-After", std::to_string(e.retryAfterSeconds()));
            signInPage(req, res, e.what(), http::statusCodeFor(e.kind()));
        }
    }

    void setupPage(const Request& req, Response& res) {
        // The token from the link identifies the set-up. It goes into a hidden field so that the
        // later POST can name the same set-up without having it in its URL.
        const std::string token = req.param("token");
        try {
            // Asked for before preSession runs, so a link the console refuses leads to the error
            // page without setting a cookie.
            auto view = console().setupOf(token);
            // This text goes through fmt::format, hence the doubled braces in the pattern: {{6}}
            // comes out as {6}. The sign-in form is joined as plain strings and writes single
            // braces.
            std::string content = fmt::format(
                "<div class=\"signin card\"><h1>Set up your console account</h1>"
                "<p>{} ({})</p><p>Add this secret to your authenticator app (time-based, 6 digits, 30 "
                "seconds):</p><p><code class=\"secret\" id=\"secret\">{}</code></p>"
                "<p class=\"muted\"><small id=\"otpauth\">{}</small></p>"
                "<form method=\"post\" action=\"/console/setup\">{}<input type=\"hidden\" name=\"token\" "
                "value=\"{}\"><label for=\"password\">New password (12 characters or more)</label>"
                "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"new-password\" "
                "minlength=\"12\" required data-focus><label for=\"code\">Code the authenticator shows "
                "now</label>"
                "<input id=\"code\" name=\"code\" inputmode=\"numeric\" autocomplete=\"one-time-code\" "
                "pattern=\"[0-9]{{6}}\" required><p><button type=\"submit\" id=\"set-up\">Set up</button></p>"
                "</form></div>",
                esc(view.email), esc(view.role), esc(view.secretBase32), esc(view.otpauthUri),
                csrfField(preSession(req, res)), esc(token));
            show(res, 200, layout("Set up", "", content, nullptr));
        } catch (const ServiceError& e) {
            errorPage(req, res, http::statusCodeFor(e.kind()), e.what());
        }
    }

    void setup(const Request& req, Response& res) {
        auto form = http::parsedQuery(req.body);
        // Failures here show an error page and not the form, unlike in signIn, so the operator
        // opens the set-up link again to retry.
        if (!preSessionHolds(req, form))
            return errorPage(req, res, 403, staleForm);
        try {
            console().completeSetup(form["token"], form["password"], form["code"], req.clientAddress);
            // Finishing a set-up opens no session; the operator goes on to the sign-in page and
            // uses the new password and a code there.
            redirect(res, "/console/sign-in?done=set-up");
        } catch (const ServiceError& e) {
            res = Response{};
            if (e.retryAfterSeconds() > 0)
                res.setHeader("Retry-After", std::to_string(e.retryAfterSeconds()));
            errorPage(req, res, http::statusCodeFor(e.kind()), e.what());
        }
    }

    // --- Payouts.

    std::string playerLink(const std::string& uid, const std::string& label) const {
        // The two arguments land in different places and need different encoding: the uid is part
        // of a URL, while the label is page text.
        return fmt::format("<a href=\"/console/player?uid={}\">{}</a>", urlPart(uid), esc(label));
    }

    // Offers the steps that fit the payout's state: "in-review" can be approved or rejected,
    // "granted" marked paid or rejected, "requested" only rejected, and another state gives no
    // form. This decides only what is shown; the right is enforced when the form is posted. The
    // payout's id is part of the element ids because many of these forms share a page.
    std::string payoutActions(const Visit& v, const json& p) const {
        if (!roleMay(v.who.role, Right::DecidePayouts))
            return "<span class=\"muted\">reviewers decide</span>";
        const std::string state = p.value("state", "");
        const std::int64_t id = p.value("id", std::int64_t{0});
        std::string out;
        if (state == "in-review")
            out += fmt::format(
                "<form class=\"inline\" method=\"post\" action=\"/console/payouts/approve\">{}"
                "<input type=\"hidden\" name=\"id\" value=\"{}\"><button type=\"submit\" id=\"approve-{}\">"
                "Approve</button></form>",
                csrfField(v), id, id);
        if (state == "granted")
            out += fmt::format(
                "<form class=\"inline\" method=\"post\" action=\"/console/payouts/mark-paid\">{}"
                "<input type=\"hidden\" name=\"id\" value=\"{}\"><input name=\"reference\" "
                "placeholder=\"payment reference\" maxlength=\"200\" required id=\"reference-{}\">"
                "<button type=\"submit\" id=\"mark-paid-{}\">Mark paid</button></form>",
                csrfField(v), id, id, id);
        if (state == "granted" || state == "requested" || state == "in-review") {
            std::string options;
            // The choices are read from the payouts code, so a reason added there appears here
            // without a change to this page.
            for (const auto& r : payouts::rejectionReasons())
                options += fmt::format("<option value=\"{}\">{}</option>", esc(r.code), esc(r.code));
            out += fmt::format(
                "<form class=\"inline\" method=\"post\" action=\"/console/payouts/reject\" "
                "data-confirm=\"Reject payout {}? Its coins go back to the player.\">{}"
                "<input type=\"hidden\" name=\"id\" value=\"{}\"><select name=\"reason\" "
                "id=\"reason-{}\">{}</select>"
                "<button class=\"danger\" type=\"submit\" id=\"reject-{}\">Reject</button></form>",
                id, csrfField(v), id, id, options, id);
        }
        return out;
    }

    void payouts(Visit& v) {
        // Oldest first, however old: found by their state, not among the newest decisions.
        json open = console().openPayouts(500);
        std::string rows;
        for (const auto& p : open) {
            // Each row makes its own calls for the player's summary, ledger totals, accounts with
            // the same destination and related addresses, so the work for this page grows with the
            // number of open payouts.
            const std::string uid = p.value("uid", "");
            json summary;
            // A payout must stay on the list even when its player's summary can't be had, so the
            // row is kept with a blank name and a balance of 0. The substitute is an empty object
            // and not a default json, because value() throws on null.
            try {
                summary = console().playerSummary(uid);
            } catch (const ServiceError&) {
                summary = json::object();
            }
            const json wallet = summary.value("wallet", json::object());
            std::string books =
                fmt::format("balance {}{}", wallet.value("balance", 0),
                            wallet.value("flagged", false) ? " <span class=\"flag\">flagged</span>" : "");
            // Kept in a variable because items() only refers to the json it is called on; called
            // on a temporary, it would dangle during the loop.
            const json byKind = console().ledgerSummary(uid);
            for (const auto& [kind, figures] : byKind.items())
                books += fmt::format("<br>{}: {} &times; {} coins", esc(kind), figures.value("entries", 0),
                                     figures.value("coins", 0));
            // Why it waits: the review's reasons, else the state's own word.
            std::string why;
            // A set, so an account named by several review reasons is listed once.
            std::set<std::string> related;
            // p is const, and indexing a const json requires the key to exist, hence the test with
            // contains first.
            if (p.contains("reviewReasons") && p["reviewReasons"].is_array())
                for (const auto& r : p["reviewReasons"]) {
                    why += fmt::format("<p class=\"reason\"><b>{}</b>: {}</p>", esc(r.value("code", "")),
                                       esc(r.value("text", "")));
                    // An account may be given as a plain uid or as an object with a "uid" member.
                    // An object without one adds an empty string, which the loop over the related
                    // accounts skips.
                    if (r.contains("accounts") && r["accounts"].is_array())
                        for (const auto& a : r["accounts"])
                            related.insert(a.is_string() ? a.get<std::string>() : a.value("uid", ""));
                }
            if (why.empty())
                why = esc(p.value("reasonText", ""));
            std::string shared;
            for (const auto& [otherUid, otherEmail] :
                 console().sharingDestination(p.value("destination", ""), uid)) {
                // An account that shares the destination is taken out of the related ones, so it
                // appears once, under the "(destination)" label.
                related.erase(otherUid);
                shared +=
                    playerLink(otherUid, otherEmail) + " <span class=\"muted\">(destination)</span><br>";
            }
            // What remains was named by the review alone. The player's own uid is left out, and an
            // account without a known address is shown by its uid.
            for (const auto& otherUid : related)
                if (!otherUid.empty() && otherUid != uid)
                    shared += playerLink(otherUid, console().emailOf(otherUid).empty()
                                                       ? otherUid
                                                       : console().emailOf(otherUid)) +
                              "<br>";
            // The cells for the reasons, books, other accounts and actions already hold markup and
            // go in unescaped; the parts they were built from were escaped above. Text taken
            // straight from the payout or the summary is escaped here.
            rows += fmt::format(
                "<tr id=\"payout-{}\"><td class=\"num\">{}</td><td>{}</td><td>{}<br><span "
                "class=\"muted\">{}</span></td>"
                "<td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td>{}</td><td>{}</td>"
                "<td class=\"books\">{}</td><td>{}</td><td>{}</td></tr>",
                p.value("id", 0), p.value("id", 0), esc(timeText(p.value("requestedAt", std::int64_t{0}))),
                playerLink(uid, p.value("accountEmail", "")), esc(summary.value("displayName", "")),
                esc(p.value("destination", "")), p.value("coins", 0), esc(p.value("amountEur", "")),
                esc(p.value("state", "")), why, books,
                shared.empty() ? "<span class=\"muted\">none</span>" : shared, payoutActions(v, p));
        }
        std::string content = "<h1>Payouts to decide</h1>" + notice(v.req);
        if (rows.empty())
            content += "<p class=\"muted\" id=\"no-payouts\">No payout waits for a decision.</p>";
        else
            content +=
                "<p class=\"muted\">Oldest first. Payouts in review wait for an operator; requested ones "
                "become "
                "payable when their destination's cool-down has passed.</p><table "
                "id=\"payouts\"><tr><th>#</th><th>requested</th><th>player</th>"
                "<th>destination</th><th>coins</th><th>EUR</th><th>state</th><th>why</th><th>the player's "
                "books</th>"
                "<th>other accounts paid there</th><th>decide</th></tr>" +
                rows + "</table>";
        show(v.res, 200, layout("Payouts", "payouts", content, &v));
    }

    // Turns a bad id into a ServiceError, which visit shows as an error page. It runs while the
    // argument is being prepared, so for an id like "12x" neither approve, markPaid nor reject is
    // called.
    std::int64_t idField(const Visit& v) {
        auto id = wholeNumber(v.field("id"));
        if (!id)
            throw ServiceError(ErrorKind::InvalidArgument, "the payout's id is a whole number");
        return *id;
    }

    // The pattern of the three decisions on a payout: act through an admin object made for this
    // operator's actor, then redirect with a "done" key. If the admin call throws, the redirect is
    // never reached, so the success text can't appear for a decision that was refused.
    void approve(Visit& v) {
        console().adminAs(v.who.actor())->approve(idField(v));
        redirect(v.res, "/console/payouts?done=approved");
    }

    void markPaid(Visit& v) {
        console().adminAs(v.who.actor())->markPaid(idField(v), v.field("reference"));
        redirect(v.res, "/console/payouts?done=paid");
    }

    void reject(Visit& v) {
        console().adminAs(v.who.actor())->reject(idField(v), v.field("reason"));
        redirect(v.res, "/console/payouts?done=rejected");
    }

    // --- Players.

    void players(Visit& v) {
        // Three outcomes: without a query just the form, with a match a redirect to that player's
        // page, and without a match the form again with status 404 and the query kept in the box.
        const std::string query = v.req.param("q");
        std::string content = fmt::format(
            "<h1>Players</h1><form class=\"inline\" method=\"get\" action=\"/console/players\">"
            "<input name=\"q\" value=\"{}\" placeholder=\"address, uid or referral code\" size=\"40\" "
            "id=\"q\" "
            "data-focus><button type=\"submit\" id=\"find\">Find</button></form>",
            esc(query));
        if (!query.empty()) {
            // The first member of the result is the uid, which is how the player page is addressed
            // whichever kind of search term was typed.
            if (auto found = console().findPlayer(query))
                return redirect(v.res, "/console/player?uid=" + urlPart(found->first));
            content += fmt::format("<p class=\"error\" id=\"error\">No player matches {}.</p>", esc(query));
        }
        show(v.res, query.empty() ? 200 : 404, layout("Players", "players", content, &v));
    }

    void player(Visit& v) {
        // An error from playerSummary is not caught here, unlike on the payouts page: without the
        // summary there is no page to show, so visit answers with the refusal.
        const std::string uid = v.req.param("uid");
        const json s = console().playerSummary(uid);
        // The summary is const, so indexing it relies on playerSummary always giving a "wallet"
        // member.
        const json w = s["wallet"];
        const std::string email = s.value("email", "");
        const bool mayAdjust = roleMay(v.who.role, Right::AdjustBooks);
        std::string content = fmt::format(
            "<h1>{}</h1>{}<div class=\"card\"><table id=\"profile\"><tr><th>address</th><td>{}</td></tr>"
            "<tr><th>display name</th><td id=\"display-name\">{}</td></tr><tr><th>uid</th><td>{}</td></tr>"
            "<tr><th>referral code</th><td>{}</td></tr><tr><th>verified</th><td>{}</td></tr>"
            "<tr><th>since</th><td>{}</td></tr></table></div>",
            esc(email), notice(v.req), esc(email), esc(s.value("displayName", "")), esc(uid),
            esc(s.value("code", "")), s.value("verified", false) ? "yes" : "no",
            esc(timeText(s.value("createdAt", std::int64_t{0}))));

        content += fmt::format(
            "<h2>Wallet</h2><table id=\"wallet\"><tr><th>balance</th><td class=\"num\" "
            "id=\"balance\">{}</td></tr>"
            "<tr><th>ads watched</th><td class=\"num\">{}</td></tr><tr><th>coins from surveys</th><td "
            "class=\"num\">{}</td></tr>"
            "<tr><th>earned from referrals</th><td class=\"num\">{}</td></tr><tr><th>High-Low "
            "winnings</th><td class=\"num\">{}</td></tr>"
            "<tr><th>spent on powerups</th><td class=\"num\">{}</td></tr><tr><th>multiplier</th><td "
            "class=\"num\">{}</td></tr>"
            "<tr><th>cashout flag</th><td id=\"flag\">{}</td></tr></table>",
            w.value("balance", 0), w.value("adsWatched", 0), w.value("coinsFromPoll", 0),
            w.value("earnedFromRef", 0), w.value("highLowWinnings", 0), w.value("spentOnPowerups", 0),
            w.value("multiplier", 1.0),
            w.value("flagged", false) ? "<span class=\"flag\">flagged: cashouts are held</span>"
                                      : "not flagged");
        // Both forms post to routes that ask for the same AdjustBooks right as tested here, so an
        // operator sees them exactly when they may be used. Clearing is offered only while the
        // flag is set.
        if (mayAdjust) {
            if (w.value("flagged", false))
                content += fmt::format(
                    "<form class=\"inline\" method=\"post\" action=\"/console/player/clear-flag\">{}"
                    "<input type=\"hidden\" name=\"uid\" value=\"{}\"><button type=\"submit\" "
                    "id=\"clear-flag\">"
                    "Clear the flag</button></form>",
                    csrfField(v), esc(uid));
            content += fmt::format(
                "<form class=\"inline\" method=\"post\" action=\"/console/player/adjust\">{}"
                "<input type=\"hidden\" name=\"uid\" value=\"{}\"><input name=\"amount\" id=\"amount\" "
                "placeholder=\"coins (negative takes)\" required><input name=\"reason\" id=\"adjust-reason\" "
                "placeholder=\"reason\" maxlength=\"200\" size=\"40\" required><button type=\"submit\" "
                "id=\"adjust\">"
                "Adjust</button></form>",
                csrfField(v), esc(uid));
        }

        // The cursor into the ledger. A missing or malformed value becomes 0, which stands for the
        // newest page; otherwise it is the value an "Older" link took from "next".
        std::int64_t before = wholeNumber(v.req.param("before")).value_or(0);
        const json page = console().ledgerPage(uid, before, ledgerPageSize);
        std::string rows;
        for (const auto& e : page["entries"])
            rows += fmt::format(
                "<tr><td class=\"num\">{}</td><td>{}</td><td>{}</td><td class=\"num\">{}</td><td "
                "class=\"num\">{}</td>"
                "<td class=\"num\">{}</td></tr>",
                e.value("id", 0), esc(timeText(e.value("at", std::int64_t{0}))), esc(e.value("kind", "")),
                e.value("amount", 0), e.value("multiplier", 1.0), e.value("balanceAfter", 0));
        content +=
            "<h2>Ledger</h2><table id=\"ledger\"><tr><th>#</th><th>at</th><th>what</th><th>amount</th>"
            "<th>multiplier</th><th>balance after</th></tr>" +
            rows + "</table>";
        // A null "next" means there is nothing older to link to. The link passes the value on
        // untouched, so paging is decided by ledgerPage alone.
        if (!page["next"].is_null())
            content +=
                fmt::format("<p><a id=\"older\" href=\"/console/player?uid={}&amp;before={}\">Older</a></p>",
                            urlPart(uid), page["next"].get<std::int64_t>());
        if (before > 0)
            content += fmt::format("<p><a href=\"/console/player?uid={}\">Newest</a></p>", urlPart(uid));

        std::string payoutRows;
        // The last column shows the payment reference if the payout has one, and otherwise the
        // reason text. The fallback applies when the "reference" key is absent, not when it is
        // empty.
        for (const auto& p : console().payoutsOf(uid))
            payoutRows += fmt::format(
                "<tr><td class=\"num\">{}</td><td>{}</td><td>{}</td><td "
                "class=\"num\">{}</td><td>{}</td><td>{}</td></tr>",
                p.value("id", 0), esc(timeText(p.value("requestedAt", std::int64_t{0}))),
                esc(p.value("destination", "")), p.value("coins", 0), esc(p.value("state", "")),
                esc(p.value("reference", p.value("reasonText", ""))));
        content +=
            "<h2>Payouts</h2><table "
            "id=\"player-payouts\"><tr><th>#</th><th>requested</th><th>destination</th>"
            "<th>coins</th><th>state</th><th>reference or reason</th></tr>" +
            payoutRows + "</table>";

        content += "<h2>Draws</h2>" + drawsLine(console().newestDraws(uid, drawsOnPlayerPage), uid);
        show(v.res, 200, layout(email, "players", content, &v));
    }

    // Words the result of a check over some or all draws. A result without "complete" counts as
    // whole, while one without "allMatched" counts as not matching, so a missing verdict is never
    // shown as a good one. With complete false, 500 draws and 499 matched, it reads "The newest
    // 500 draws under revealed seeds, 499 recomputed to the same result: some do not match",
    // followed by the link to the full check.
    static std::string drawsLine(const json& draws, const std::string& uid) {
        const bool complete = draws.value("complete", true);
        return fmt::format(
            "<p id=\"draws\">{}{} draws under revealed seeds, {} recomputed to the same result: {}</p>{}",
            complete ? "" : "The newest ", draws.value("draws", 0), draws.value("matched", 0),
            draws.value("allMatched", false) ? "all match their seeds"
                                             : "<span class=\"flag\">some do not match</span>",
            complete
                ? std::string()
                : fmt::format(
                      "<p><a id=\"all-draws\" href=\"/console/player/draws?uid={}\">Check every draw</a></p>",
                      urlPart(uid)));
    }

    // Every draw of the player, on demand: as long as the player has draws.
    void allDraws(Visit& v) {
        const std::string uid = v.req.param("uid");
        // The page is addressed by uid but verifyDraws takes an address, so it is looked up first;
        // an empty one ends in NotFound before any draw is recomputed.
        const std::string email = emailOfUid(uid);
        if (email.empty())
            throw ServiceError(ErrorKind::NotFound, "no player has that uid");
        const json draws = console().adminAs(v.who.actor())->verifyDraws(email);
        std::string content =
            fmt::format("<h1>Draws of {}</h1>", playerLink(uid, email)) + drawsLine(draws, uid);
        show(v.res, 200, layout(email, "players", content, &v));
    }

    // Bridges the uid that forms and links carry and the address that the admin methods adjust,
    // clearFlag and verifyDraws take. The result is empty if the summary has no address.
    std::string emailOfUid(const std::string& uid) { return console().playerSummary(uid).value("email", ""); }

    void adjust(Visit& v) {
        // The sign decides the direction: "50" and "+50" are passed on as 50, "-50" as -50.
        // Anything that is not a whole number, such as "1.5", is refused before the books are
        // touched.
        auto amount = wholeNumber(v.field("amount"));
        if (!amount)
            throw ServiceError(ErrorKind::InvalidArgument, "the amount is a whole number of coins");
        const std::string uid = v.field("uid");
        console().adminAs(v.who.actor())->adjust(emailOfUid(uid), *amount, v.field("reason"));
        redirect(v.res, "/console/player?uid=" + urlPart(uid) + "&done=adjusted");
    }

    void clearFlag(Visit& v) {
        const std::string uid = v.field("uid");
        console().adminAs(v.who.actor())->clearFlag(emailOfUid(uid));
        redirect(v.res, "/console/player?uid=" + urlPart(uid) + "&done=cleared");
    }

    // --- Remote values.

    void remote(Visit& v) {
        const json overview = console().remoteOverview();
        // Names the environment whose values the economy uses. Empty means the built-in set, and
        // then no environment below is marked as the economy's.
        const std::string economyEnv = overview.value("economyEnvironment", "");
        const json applied = overview["applied"];
        const bool mayChange = roleMay(v.who.role, Right::ChangeSettings);
        std::string content =
            "<h1>Remote values</h1>" + notice(v.req) +
            fmt::format("<p>The economy applies the values of {}.</p>",
                        economyEnv.empty() ? std::string("the built-in set")
                                           : "environment <code>" + esc(economyEnv) + "</code>");
        for (const auto& [env, values] : overview["environments"].items()) {
            content += fmt::format(
                "<h2>{}{}</h2><table class=\"remote\" data-environment=\"{}\"><tr><th>key</th>"
                "<th>value</th><th>the economy applies</th>{}</tr>",
                esc(env), env == economyEnv ? " (the economy's)" : "", esc(env),
                mayChange ? "<th>change</th>" : "");
            for (const auto& [key, value] : values.items()) {
                // The applied values are a single set shown beside each environment's own, so a
                // value that is stored but not in effect can be seen as two different numbers in a
                // row. A dash means the economy has no value for that key. Testing contains first
                // is needed because the json is const.
                const std::string appliedText =
                    applied.contains(key) ? std::to_string(applied[key].get<std::int64_t>()) : "-";
                // Stays empty for a role that may not change settings, which matches the header
                // row leaving out its "change" column.
                std::string change;
                if (mayChange)
                    change = fmt::format(
                        "<td><form class=\"inline\" method=\"post\" action=\"/console/remote/confirm\">{}"
                        "<input type=\"hidden\" name=\"environment\" value=\"{}\"><input type=\"hidden\" "
                        "name=\"key\" "
                        "value=\"{}\"><input name=\"value\" size=\"10\" required id=\"value-{}-{}\">"
                        "<button type=\"submit\" id=\"change-{}-{}\">Change</button></form></td>",
                        csrfField(v), esc(env), esc(key), esc(env), esc(key), esc(env), esc(key));
                content += fmt::format(
                    "<tr><td>{}</td><td class=\"num\" id=\"current-{}-{}\">{}</td>"
                    "<td class=\"num\">{}</td>{}</tr>",
                    esc(key), esc(env), esc(key), value.get<std::int64_t>(), appliedText, change);
            }
            content += "</table>";
        }
        show(v.res, 200, layout("Remote values", "remote", content, &v));
    }

    // One requested change together with the value it would replace. Both the confirmation and the
    // final step build it from the posted form.
    struct RemoteChange {
        std::string environment;
        std::string key;
        std::int64_t value = 0;
        // Empty when the environment has no value for the key yet; both steps write that as
        // "unset".
        std::optional<std::int64_t> old;
    };

    // Checks the new value, then reads the current one afresh from the store on each call.
    // remoteSet depends on this: a remembered value could not show that someone else had changed
    // it in between.
    RemoteChange remoteChange(const Visit& v) {
        RemoteChange c;
        c.environment = v.field("environment");
        c.key = v.field("key");
        auto value = wholeNumber(v.field("value"));
        if (!value)
            throw ServiceError(ErrorKind::InvalidArgument, "the value is a whole number");
        c.value = *value;
        auto current = console().adminAs(v.who.actor())->remoteValues(c.environment);
        if (auto it = current.find(c.key); it != current.end())
            c.old = it->second;
        return c;
    }

    // The first of two steps; it changes nothing. The page puts the value it shows as current into
    // the hidden "old" field, so the second step knows what the operator agreed to replace.
    void remoteConfirm(Visit& v) {
        const RemoteChange c = remoteChange(v);
        const std::string oldText = c.old ? std::to_string(*c.old) : std::string("unset");
        std::string content = fmt::format(
            "<h1>Change a remote value</h1><div class=\"card\"><p id=\"confirm-text\">Change {} in {} from "
            "{} to {}?</p>"
            "<form class=\"inline\" method=\"post\" action=\"/console/remote/set\">{}"
            "<input type=\"hidden\" name=\"environment\" value=\"{}\"><input type=\"hidden\" name=\"key\" "
            "value=\"{}\">"
            "<input type=\"hidden\" name=\"value\" value=\"{}\"><input type=\"hidden\" name=\"old\" "
            "value=\"{}\">"
            "<button type=\"submit\" id=\"confirm\">Yes, change it from {} to {}</button></form>"
            "<p><a href=\"/console/remote\">No, keep {}</a></p></div>",
            esc(c.key), esc(c.environment), esc(oldText), c.value, csrfField(v), esc(c.environment),
            esc(c.key), c.value, esc(oldText), esc(oldText), c.value, esc(oldText));
        show(v.res, 200, layout("Confirm", "remote", content, &v));
    }

    void remoteSet(Visit& v) {
        const RemoteChange c = remoteChange(v);
        const std::string oldText = c.old ? std::to_string(*c.old) : std::string("unset");
        // Refuses when the value is no longer the one that was confirmed. If the operator
        // confirmed a change from 10 to 20 and the value has since become 12, the form brings "10"
        // while the fresh read gives "12", so nothing is set. Comparing the texts covers "unset"
        // too, for a key that has gained a value meanwhile. The wording must therefore be the same
        // in both steps.
        if (v.field("old") != oldText)
            throw ServiceError(
                ErrorKind::AlreadyExists,
                fmt::format("{} in {} changed meanwhile (it is {} now): confirm the change again", c.key,
                            c.environment, oldText));
        console().adminAs(v.who.actor())->setRemoteValue(c.environment, c.key, c.value);
        redirect(v.res, "/console/remote?done=remote");
    }

    // --- Health.

    static std::string metricLines() {
        // Compared as whole names with the part of a series before its labels, so a metric is
        // shown only if its full name is listed.
        static const char* wanted[] = {
            "rewards_http_requests_total",     "rewards_console_requests_total",
            "rewards_http_open_connections",   "rewards_http_connections_refused_total",
            "rewards_throttle_refusals_total", "rewards_quota_refusals_total",
            "rewards_cashouts_total",          "rewards_storage_full"};
        // Reads the figures back from the registry's own text output, one series per line in the
        // form name{labels} value. Lines that start with '#' are comments.
        std::istringstream text(metrics::Registry::global().renderText());
        std::string line;
        std::map<std::pair<std::string, std::string>, double> requestsByClass;  // by metric and class
        std::string rows;
        while (std::getline(text, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            // Splits at the last space, because a label's value may contain spaces of its own.
            auto space = line.rfind(' ');
            if (space == std::string::npos)
                continue;
            const std::string series = line.substr(0, space);
            const std::string value = line.substr(space + 1);
            // Without labels find gives npos, and the whole series is then the name.
            const std::string name = series.substr(0, series.find('{'));
            if (std::find_if(std::begin(wanted), std::end(wanted),
                             [&](const char* w) { return name == w; }) == std::end(wanted))
                continue;
            if (name == "rewards_http_requests_total" || name == "rewards_console_requests_total") {
                // Per route and status is too much for a glance: by class of status.
                auto at = series.find("status=\"");
                // The 8 skipped characters are the length of status=" with its quote, so the next
                // one is the first digit of the status: "404" becomes "4xx". A series without that
                // label is counted under "?".
                std::string cls = at == std::string::npos ? "?" : series.substr(at + 8, 1) + "xx";
                // Series that differ only in route or exact status add up here: 3 requests with
                // status 200 and 2 with status 204 make 5 under "2xx".
                requestsByClass[{name, cls}] += std::atof(value.c_str());
                continue;
            }
            rows += fmt::format("<tr><td>{}</td><td class=\"num\">{}</td></tr>", esc(series), esc(value));
        }
        // The sums come first, ordered by metric and class because the map is sorted; the other
        // metrics follow in the registry's order.
        std::string head;
        for (const auto& [key, count] : requestsByClass)
            head += fmt::format("<tr><td>{}, status {}</td><td class=\"num\">{}</td></tr>", esc(key.first),
                                esc(key.second), count);
        return head + rows;
    }

    void health(Visit& v) {
        // Holds a description when something keeps the service from being ready and is empty when
        // it is ready.
        const auto problem = _service.readiness();
        const auto decisions = console().lastHourDecisions();
        // A kind with no decisions in the last hour is absent from the result and is shown as 0.
        auto count = [&](const char* kind) {
            auto it = decisions.find(kind);
            return it == decisions.end() ? std::int64_t{0} : it->second;
        };
        const std::string& url = _service.config().databaseUrl;
        const bool postgres = url.rfind("postgres", 0) == 0;
        std::string content = fmt::format(
            "<h1>Health</h1><table id=\"health\"><tr><th>ready</th><td id=\"ready\">{}</td></tr>"
            "<tr><th>storage</th><td>{}</td></tr></table>"
            "<h2>Cashouts in the last hour (every instance)</h2><table id=\"last-hour\"><tr><th>granted</th>"
            "<td class=\"num\" id=\"granted\">{}</td></tr><tr><th>refused</th><td class=\"num\" "
            "id=\"refused\">{}</td></tr>"
            "<tr><th>held (\"ch\")</th><td class=\"num\">{}</td></tr></table>"
            "<h2>Counters of this instance (from /metrics)</h2><table id=\"metrics\">{}</table>",
            problem ? "<span class=\"flag\">not ready: " + esc(*problem) + "</span>" : std::string("ready"),
            postgres ? "PostgreSQL" : "SQLite", count("granted"), count("refused"), count("flagged"),
            metricLines());
        show(v.res, 200, layout("Health", "health", content, &v));
    }

    // --- Audit.

    void audit(Visit& v) {
        const std::int64_t before = wholeNumber(v.req.param("before")).value_or(0);
        constexpr std::size_t pageSize = 50;
        // Asks for one entry more than is shown. If 51 come back there is an older page to link
        // to; with 50 or fewer there is none, and no separate count is needed.
        auto entries = console().audit(before, pageSize + 1);
        std::string rows;
        for (std::size_t i = 0; i < entries.size() && i < pageSize; ++i) {
            const auto& e = entries[i];
            rows += fmt::format(
                "<tr><td class=\"num\">{}</td><td>{}</td><td>{}</td><td class=\"action\">{}</td><td>{}</td>"
                "<td><pre>{}</pre></td><td><pre>{}</pre></td></tr>",
                e.id, esc(timeText(e.atMillis)), esc(e.actor), esc(e.action), esc(e.target),
                esc(e.beforeJson), esc(e.afterJson));
        }
        std::string content =
            "<h1>Audit log</h1><p class=\"muted\">Every operator action, newest first; "
            "entries are never changed or removed.</p><table id=\"audit\"><tr><th>#</th><th>at</th>"
            "<th>who</th><th>what</th><th>on</th><th>before</th><th>after</th></tr>" +
            rows + "</table>";
        // The cursor is the id of the last entry shown, at index 49, and not that of the extra
        // one, which the operator has not seen yet.
        if (entries.size() > pageSize)
            content += fmt::format("<p><a href=\"/console/audit?before={}\">Older</a></p>",
                                   entries[pageSize - 1].id);
        show(v.res, 200, layout("Audit", "audit", content, &v));
    }

    // --- Operators.

    void operators(Visit& v) {
        const bool mayManage = roleMay(v.who.role, Right::ManageOperators);
        std::string rows;
        for (const auto& o : console().operators()) {
            // Being disabled is tested first, so a disabled operator with an unused set-up link
            // shows as disabled. A set-up token hash that is still there means the set-up has not
            // been finished.
            const std::string state =
                o.disabled ? "disabled" : (!o.setupTokenHash.empty() ? "waiting for set-up" : "active");
            std::string actions;
            // Both buttons belong to one form and share the name "change"; the browser posts the
            // value of the button pressed, and changeOperator acts on it.
            if (mayManage)
                actions = fmt::format(
                    "<form class=\"inline\" method=\"post\" action=\"/console/operators/change\">{}"
                    "<input type=\"hidden\" name=\"email\" value=\"{}\">"
                    "<button class=\"plain\" type=\"submit\" name=\"change\" value=\"{}\">{}</button>"
                    "<button class=\"plain\" type=\"submit\" name=\"change\" value=\"reset\">New set-up "
                    "link</button>"
                    "</form>",
                    csrfField(v), esc(o.email), o.disabled ? "enable" : "disable",
                    o.disabled ? "Enable" : "Disable");
            rows += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>",
                                esc(o.email), esc(o.role), state, esc(timeText(o.createdMillis)), actions);
        }
        std::string content =
            "<h1>Operators</h1>" + notice(v.req) +
            "<table id=\"operators\"><tr><th>address</th><th>role</th><th>state</th><th>since</th>"
            "<th></th></tr>" +
            rows + "</table>";
        // The options have no value attribute, so their text is what gets posted as the role and
        // must be spelled the way createOperator expects.
        if (mayManage)
            content += fmt::format(
                "<h2>New operator</h2><form class=\"inline\" method=\"post\" "
                "action=\"/console/operators/create\">{}"
                "<input name=\"email\" type=\"email\" placeholder=\"address\" required><select name=\"role\">"
                "<option>reviewer</option><option>support</option><option>admin</option></select>"
                "<button type=\"submit\">Create</button></form>",
                csrfField(v));
        show(v.res, 200, layout("Operators", "operators", content, &v));
    }

    void showSetupLink(Visit& v, const std::string& email, const std::string& token) {
        // The page answers the POST directly, without a redirect, because a redirect would have to
        // carry the token in its address. The base URL must not end in a slash, since the path
        // added here begins with one. The token is put into the link unencoded and so has to
        // consist of characters a URL takes as they are.
        const std::string link = _options.baseUrl + "/console/setup?token=" + token;
        show(v.res, 200,
             layout("Set-up link", "operators",
                    fmt::format(
                        "<h1>Set-up link for {}</h1><div class=\"card\"><p>Give this link to the operator "
                        "in person or over a channel only they read; it works once, for a limited time.</p>"
                        "<p><code class=\"secret\" id=\"setup-link\">{}</code></p></div>"
                        "<p><a href=\"/console/operators\">Back to the operators</a></p>",
                        esc(email), esc(link)),
                    &v));
    }

    void createOperator(Visit& v) {
        const std::string email = v.field("email");
        // The console's createOperator returns the set-up token. If it throws, no link page is
        // built and visit shows the reason.
        showSetupLink(v, email, console().createOperator(email, v.field("role"), v.who.actor()));
    }

    void changeOperator(Visit& v) {
        const std::string email = v.field("email");
        const std::string change = v.field("change");
        // Handled apart from the other two because it yields a new token that has to be shown,
        // whereas enabling and disabling end in a redirect.
        if (change == "reset")
            return showSetupLink(v, email, console().resetOperator(email, v.who.actor()));
        // Without this test, any unknown word would fall through to the last call and count as
        // "enable".
        if (change != "disable" && change != "enable")
            throw ServiceError(ErrorKind::InvalidArgument, "the change is disable, enable or reset");
        // Both addresses are folded first, so a different spelling of one's own address is still
        // recognised. Only disabling is barred, since it would shut operators out of their own
        // account.
        if (change == "disable" && util::foldEmail(email) == util::foldEmail(v.who.email))
            throw ServiceError(ErrorKind::InvalidArgument, "an operator cannot disable themselves");
        console().setOperatorDisabled(email, change == "disable", v.who.actor());
        redirect(v.res, "/console/operators?done=operator");
    }

    Service& _service;
    ConsoleHttpOptions _options;
};

}  // namespace

// The service is kept by reference, so it must live as long as the router can still call these
// handlers. The options are moved into the pages.
void addConsoleRoutes(http::Router& router, Service& service, ConsoleHttpOptions options) {
    // The router's handlers hold the pages.
    std::make_shared<Pages>(service, std::move(options))->add(router);
}

}  // namespace backend::console
