/*
 * Connects the account and session endpoints of the HTTP API to the account logic in the shared
 * ServiceContext. A handler first takes what it needs from the request, through the bearer token,
 * the JSON body or both; a helper that finds something missing writes the error answer itself, so
 * the handler just returns. What remains is one call into the accounts object, whose result is
 * turned into a status code. Sign-in, refresh and plug-in tokens all answer with the same JSON
 * token pair.
 */
#include "server/HttpSupport.h"
#include "server/PrivateFile.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::server
{
namespace
{
// The lifetime count is scaled down by 1000 for expiresIn, so 900,000 is sent as 900.
nlohmann::json pair_json(const TokenPair& pair, const ServiceContext& context)
{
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
std::optional<Credentials> credentials(const httplib::Request& request, httplib::Response& response)
{
    const auto body = json_body(request, response);
    if (!body)
        return std::nullopt;
    const auto email = string_field(*body, "email", response);
    // The password is looked up only once the email is there, so a body lacking both gets one
    // error answer, not two.
    const auto password = email ? string_field(*body, "password", response) : std::nullopt;
    if (!password)
        return std::nullopt;
    return Credentials{*email, *password};
}
} // namespace

// The handlers keep a reference to context and run long after this function returns, so context
// must outlive the server's use of them.
void add_account_routes(httplib::Server& server, ServiceContext& context)
{
    server.Post("/api/v1/accounts", [&context](const httplib::Request& request, httplib::Response& response) {
        const auto given = credentials(request, response);
        if (!given)
            return;
        switch (context.accounts.sign_up(given->email, given->password))
        {
            case SignUpResult::created:
                // Echoes the address in its normalised form. The dereference relies on created
                // being returned only for an address that can be normalised.
                return send_json(response, 201, {{"email", *Accounts::normalised_email(given->email)}});
            case SignUpResult::email_taken: return send_error(response, 409, "an account with this email exists");
            case SignUpResult::bad_email: return send_error(response, 400, "not an email address");
            case SignUpResult::weak_password:
                return send_error(response, 400, "the password needs 8 to 1024 characters");
        }
    });

    // The local page offers the demo account ready to use, while it is on offer.
    server.Get("/api/v1/demo-account", [&context](const httplib::Request&, httplib::Response& response) {
        // With an error code, exists reports failure instead of throwing, and a path that cannot
        // be examined is answered as no offer. The check is made on each request, so removing the
        // file withdraws the offer without a restart.
        std::error_code missing;
        if (context.demo_offer.empty() || !std::filesystem::exists(context.demo_offer, missing))
            return send_error(response, 404, "no demo account on offer");
        // The file may disappear after the check above or hold invalid JSON; either way the page
        // gets the same 404.
        try
        {
            send_json(response, 200, nlohmann::json::parse(read_private_file(context.demo_offer)));
        }
        catch (const std::exception&)
        {
            send_error(response, 404, "no demo account on offer");
        }
    });

    server.Post("/api/v1/sessions", [&context](const httplib::Request& request, httplib::Response& response) {
        const auto given = credentials(request, response);
        if (!given)
            return;
        const auto result = context.accounts.sign_in(given->email, given->password, request.remote_addr);
        // Throttling is tested before the tokens, otherwise a blocked client would get the 401 and
        // no hint of when to retry. HTTP reads a plain number in Retry-After as seconds, so
        // retry_after has to count seconds.
        if (result.status == 429)
        {
            response.set_header("Retry-After", std::to_string(result.retry_after.count()));
            return send_error(response, 429, "too many failed sign-ins; try again later");
        }
        if (!result.tokens)
            return send_error(response, 401, "wrong email or password");
        send_json(response, 200, pair_json(*result.tokens, context));
    });

    server.Post("/api/v1/sessions/refresh", [&context](const httplib::Request& request, httplib::Response& response) {
        const auto body = json_body(request, response);
        // Without a body the field is not looked up, which leaves the error already written as the
        // only answer.
        const auto token = body ? string_field(*body, "refreshToken", response) : std::nullopt;
        if (!token)
            return;
        const auto pair = context.accounts.refresh(*token);
        if (!pair)
            return send_error(response, 401, "unknown, expired or revoked refresh token");
        // Counted only after success; refused tokens do not show up here.
        ++context.refreshes;
        send_json(response, 200, pair_json(*pair, context));
    });

    server.Delete("/api/v1/sessions", [&context](const httplib::Request& request, httplib::Response& response) {
        if (const auto claims = bearer(request, response, context))
        {
            // The session to end comes from the token's claims, so a caller signs out the session
            // it is using and names no other.
            context.accounts.sign_out(claims->session_id);
            response.status = 204;
        }
    });

    server.Post("/api/v1/plugin-tokens", [&context](const httplib::Request& request, httplib::Response& response) {
        if (const auto claims = bearer(request, response, context))
            send_json(response, 201, pair_json(context.accounts.new_session(claims->account_id), context));
    });

    server.Put("/api/v1/accounts/password", [&context](const httplib::Request& request, httplib::Response& response) {
        // Each step runs only if the one before gave a value, so at most one error is written. A
        // replacement that is set therefore implies valid claims, and claims can be dereferenced
        // below.
        const auto claims = bearer(request, response, context);
        const auto body = claims ? json_body(request, response) : std::nullopt;
        const auto current = body ? string_field(*body, "currentPassword", response) : std::nullopt;
        const auto replacement = current ? string_field(*body, "newPassword", response) : std::nullopt;
        if (!replacement)
            return;
        // Checked before the current password, so an unacceptable new one gets 400 even when the
        // current one is wrong too.
        if (!Accounts::acceptable_password(*replacement))
            return send_error(response, 400, "the password needs 8 to 1024 characters");
        if (!context.accounts.change_password(claims->account_id, *current, *replacement))
            return send_error(response, 403, "wrong password");
        response.status = 204; // every session, this one too, is signed out
    });
}
} // namespace vantrel::server
