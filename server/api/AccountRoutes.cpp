/*
 * Registers the JSON routes for accounts, sessions and plug-in tokens, and keeps them thin over
 * the shared context. A handler authenticates or checks the origin where the route needs it, then
 * parses its body, then calls into the accounts. Each step yields an Outcome that holds either a
 * value or a refusal, and the first refusal is sent and ends the request. Routes that issue tokens
 * finish in one shared helper, so their answers have the same shape.
 */
#include "api/HttpSupport.h"

#include <string>

namespace vantrel::server
{
namespace
{
nlohmann::json pair_json(const TokenPair& pair, const ServiceContext& context)
{
    // The division is on whole numbers, so a remainder is dropped: a lifetime count of 900500 is
    // sent as 900.
    return {{"accessToken", pair.access_token},
            {"refreshToken", pair.refresh_token},
            {"expiresIn", context.access_tokens.lifetime().count() / 1000}};
}

struct Credentials
{
    std::string email;
    std::string password;
};

// The {email, password} body of sign-up and sign-in.
Outcome<Credentials> credentials(const HttpRequest& request)
{
    // The checks run in order and stop at the first refusal, so a body lacking both fields is
    // answered for its email alone.
    const auto body = json_body(request);
    if (!body)
        return body.refusal();
    auto email = string_field(*body, "email");
    if (!email)
        return email.refusal();
    auto password = string_field(*body, "password");
    if (!password)
        return password.refusal();
    return Credentials{std::move(*email), std::move(*password)};
}

// The client a plug-in pair's body names; the shared one when it names none.
Outcome<std::string> plugin_client(const HttpRequest& request)
{
    // Tested before parsing, since an empty body is no JSON object and would otherwise be refused
    // rather than taken as the shared client, which is the empty string.
    if (request.body.empty())
        return std::string();
    const auto body = json_body(request);
    if (!body)
        return body.refusal();
    if (!body->contains("client"))
        return std::string();
    // Once the member is present it has to pass as a string; a refusal is passed on and does not
    // fall back to the shared client.
    return string_field(*body, "client");
}

struct PasswordChange
{
    std::string current;
    std::string replacement;
};

// The {currentPassword, newPassword} body of a password change.
Outcome<PasswordChange> password_change(const HttpRequest& request)
{
    const auto body = json_body(request);
    if (!body)
        return body.refusal();
    auto current = string_field(*body, "currentPassword");
    if (!current)
        return current.refusal();
    auto replacement = string_field(*body, "newPassword");
    if (!replacement)
        return replacement.refusal();
    return PasswordChange{std::move(*current), std::move(*replacement)};
}

// The given status is used only on success; a refused pair is answered from its refusal, so
// callers can hand over the outcome unchecked.
void send_pair(HttpResponse& response, int status, const Outcome<TokenPair>& pair, const ServiceContext& context)
{
    if (!pair)
        return send_refusal(response, pair.refusal());
    send_json(response, status, pair_json(*pair, context));
}
} // namespace

// The handlers capture the context by reference and run long after this returns, so it must
// outlive the router.
void add_account_routes(HttpRouter& router, ServiceContext& context)
{
    router.on("POST", "/api/v1/accounts", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto given = credentials(request);
        if (!given)
            return send_refusal(response, given.refusal());
        // The answer carries the email that sign-up hands back, which need not be spelled as the
        // client sent it.
        const auto email = context.accounts.sign_up(given->email, given->password, request.remote_addr);
        if (!email)
            return send_refusal(response, email.refusal());
        send_json(response, 201, {{"email", *email}});
    });

    // The local page offers the demo account ready to use, while its password signs in;
    // only to the service's own pages.
    router.on("GET", "/api/v1/demo-account", [&context](const HttpRequest& request, HttpResponse& response) {
        // Checked before the offer is read, so a page from elsewhere gets the same refusal whether
        // or not an offer exists.
        if (!same_origin(request, context))
            return send_refusal(response, {Refusal::Kind::forbidden, "only the service's own pages may ask"});
        // Asked anew on each request, so an offer that appears or goes away shows without
        // registering the routes again.
        const auto offer = context.demo_offer.current();
        if (!offer)
            return send_refusal(response, {Refusal::Kind::not_found, "no demo account on offer"});
        send_json(response, 200, {{"email", offer->email}, {"password", offer->password}});
    });

    router.on("POST", "/api/v1/sessions", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto given = credentials(request);
        if (!given)
            return send_refusal(response, given.refusal());
        send_pair(response, 200, context.accounts.sign_in(given->email, given->password, request.remote_addr), context);
    });

    router.on("POST", "/api/v1/sessions/refresh", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto body = json_body(request);
        if (!body)
            return send_refusal(response, body.refusal());
        const auto token = string_field(*body, "refreshToken");
        if (!token)
            return send_refusal(response, token.refusal());
        const auto pair = context.accounts.refresh(*token);
        // Counts successful refreshes only; the counter is atomic because the context is shared
        // between handlers.
        if (pair)
            ++context.refreshes;
        send_pair(response, 200, pair, context);
    });

    router.on("DELETE", "/api/v1/sessions", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto claims = bearer(request, context);
        if (!claims)
            return send_refusal(response, claims.refusal());
        context.accounts.sign_out(*claims);
        // Success has nothing to report, so only the status is set and no JSON is sent.
        response.status = 204;
    });

    // {"client": id} names the editor asking; its earlier pair ends. The body may be left
    // out (one shared client).
    router.on("POST", "/api/v1/plugin-tokens", [&context](const HttpRequest& request, HttpResponse& response) {
        // The access token is checked before the body, so a caller without a valid one is refused
        // whatever it sent.
        const auto claims = bearer(request, context);
        if (!claims)
            return send_refusal(response, claims.refusal());
        const auto client = plugin_client(request);
        if (!client)
            return send_refusal(response, client.refusal());
        send_pair(response, 201, context.accounts.plugin_tokens(*claims, *client), context);
    });

    // Every session of the account ends; the caller gets a new pair.
    router.on("PUT", "/api/v1/accounts/password", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto claims = bearer(request, context);
        if (!claims)
            return send_refusal(response, claims.refusal());
        const auto change = password_change(request);
        if (!change)
            return send_refusal(response, change.refusal());
        // The account comes from the token's claims, not the body, so a caller can change only its
        // own password. A refusal, like the new pair, goes out through the shared helper.
        send_pair(response, 200, context.accounts.change_password(*claims, change->current, change->replacement),
                  context);
    });
}
} // namespace vantrel::server
