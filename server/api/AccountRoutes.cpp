/*
 * Registers the HTTP routes through which accounts are made, sessions begin, renew and end, and
 * token pairs are issued. The handlers share one shape: a helper such as json_body, string_field
 * or bearer reads an input and writes the error answer itself when it fails, so the handler just
 * returns on an empty result. What was read goes to context.accounts, and the outcome becomes
 * either JSON or a refusal. The lambdas keep a reference to the context, which must therefore
 * outlive the router's use of them.
 */
#include "api/HttpSupport.h"

#include <optional>
#include <string>

namespace vantrel::server
{
namespace
{
nlohmann::json pair_json(const TokenPair& pair, const ServiceContext& context)
{
    // expiresIn is the lifetime's count divided by 1000: a count of 900000 goes out as 900.
    return {{"accessToken", pair.access_token},
            {"refreshToken", pair.refresh_token},
            {"expiresIn", context.access_tokens.lifetime().count() / 1000}};
}

struct Credentials
{
    std::string email;
    std::string password;
};

// The {email, password} body of sign-up and sign-in; answers the error itself if absent.
std::optional<Credentials> credentials(const HttpRequest& request, HttpResponse& response)
{
    const auto body = json_body(request, response);
    if (!body)
        return std::nullopt;
    const auto email = string_field(*body, "email", response);
    // The password is looked up only if the email was found, so a body lacking both gets one error
    // answer, not two. An absent email also leaves the password empty, which lets one test cover
    // both fields.
    const auto password = email ? string_field(*body, "password", response) : std::nullopt;
    if (!password)
        return std::nullopt;
    return Credentials{*email, *password};
}

void send_pair(HttpResponse& response, int status, const Outcome<TokenPair>& pair, const ServiceContext& context)
{
    if (!pair)
        return send_refusal(response, pair.refusal());
    send_json(response, status, pair_json(*pair, context));
}
} // namespace

void add_account_routes(HttpRouter& router, ServiceContext& context)
{
    router.on("POST", "/api/v1/accounts", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto given = credentials(request, response);
        if (!given)
            return;
        const auto email = context.accounts.sign_up(given->email, given->password, request.remote_addr);
        if (!email)
            return send_refusal(response, email.refusal());
        // The address comes from the outcome, not from the request. No tokens are sent: the client
        // signs in separately.
        send_json(response, 201, {{"email", *email}});
    });

    // The local page offers the demo account ready to use, while its password signs in;
    // only to the service's own pages.
    router.on("GET", "/api/v1/demo-account", [&context](const HttpRequest& request, HttpResponse& response) {
        if (!same_origin(request, context))
            return send_error(response, 403, "only the service's own pages may ask");
        const auto offer = context.demo_offer.current();
        if (!offer)
            return send_error(response, 404, "no demo account on offer");
        send_json(response, 200, {{"email", offer->email}, {"password", offer->password}});
    });

    router.on("POST", "/api/v1/sessions", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto given = credentials(request, response);
        if (given)
            send_pair(response, 200, context.accounts.sign_in(given->email, given->password, request.remote_addr),
                      context);
    });

    router.on("POST", "/api/v1/sessions/refresh", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto body = json_body(request, response);
        const auto token = body ? string_field(*body, "refreshToken", response) : std::nullopt;
        if (!token)
            return;
        const auto pair = context.accounts.refresh(*token);
        // Counts successful refreshes only; the gRPC refresh adds to the same counter.
        if (pair)
            ++context.refreshes;
        send_pair(response, 200, pair, context);
    });

    router.on("DELETE", "/api/v1/sessions", [&context](const HttpRequest& request, HttpResponse& response) {
        if (const auto claims = bearer(request, response, context))
        {
            context.accounts.sign_out(*claims);
            // The status has to be set even without a body: HttpListener answers a status of 0
            // with 404.
            response.status = 204;
        }
    });

    // {"client": id} names the editor asking; its earlier pair ends. The body may be left
    // out (one shared client).
    router.on("POST", "/api/v1/plugin-tokens", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto claims = bearer(request, response, context);
        if (!claims)
            return;
        // Stays empty for an absent body and for one without the field; a field that string_field
        // refuses ends the request instead.
        std::string client;
        if (!request.body.empty())
        {
            const auto body = json_body(request, response);
            if (!body)
                return;
            if (body->contains("client"))
            {
                const auto given = string_field(*body, "client", response);
                if (!given)
                    return;
                client = *given;
            }
        }
        send_pair(response, 201, context.accounts.plugin_tokens(*claims, client), context);
    });

    // Every session of the account ends; the caller gets a new pair.
    router.on("PUT", "/api/v1/accounts/password", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto claims = bearer(request, response, context);
        // Each step runs only if the one before it succeeded, so the token is checked before the
        // body is parsed and the first failure writes the only error answer.
        const auto body = claims ? json_body(request, response) : std::nullopt;
        const auto current = body ? string_field(*body, "currentPassword", response) : std::nullopt;
        const auto replacement = current ? string_field(*body, "newPassword", response) : std::nullopt;
        if (replacement)
            send_pair(response, 200, context.accounts.change_password(*claims, *current, *replacement), context);
    });
}
} // namespace vantrel::server
