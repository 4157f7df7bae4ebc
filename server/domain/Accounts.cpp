/*
 * Signs accounts up and in, and issues and checks the token pairs that stand for their sessions.
 * Sign-up and sign-in run from cheap to dear: the input's form, then the rate budgets, then the
 * Argon2 work, and only then a new account or session. Storage is handed the hash of a refresh
 * token, while the access token is issued for an account and session id, so the session has to
 * exist first. Sign-in and password change draw on one attempt budget per normalised email; the
 * address and overall failure budgets are fed by sign-in alone.
 */
#include "domain/Accounts.h"

#include "domain/Crypto.h"
#include "domain/NetworkAddress.h"
#include "domain/Text.h"

#include <algorithm>
#include <cctype>

namespace vantrel::server
{
namespace
{
// The one key under which the overall limiters count, so that all callers share a single budget.
const std::string overall = "all";

Refusal too_many(std::chrono::seconds wait, std::string message)
{
    return {Refusal::Kind::rate_limited, std::move(message), wait};
}

Refusal busy()
{
    return {Refusal::Kind::busy, "the service is busy; try again in a moment", std::chrono::seconds(1)};
}

Refusal wrong_credentials()
{
    return {Refusal::Kind::unauthenticated, "wrong email or password"};
}
} // namespace

// Members are initialised in the order the header declares them, so limits must stay declared
// ahead of the limiters and password_work, which read it. Construction costs one Argon2
// computation for dummy_hash, made directly and not through password_work's slots.
Accounts::Accounts(Storage& store, const AccessTokens& access_tokens, AccountLimits chosen)
    : storage(store), tokens(access_tokens), limits(chosen),
      account_attempts(store.rate_events(), "sign-in account", limits.failures_per_account, limits.failure_window),
      address_failures(store.rate_events(), "sign-in address", limits.failures_per_address, limits.failure_window),
      overall_failures(store.rate_events(), "sign-in all", limits.failures_overall, limits.failure_window),
      address_sign_ups(store.rate_events(), "sign-up address", limits.sign_ups_per_address, limits.sign_up_window),
      overall_sign_ups(store.rate_events(), "sign-up all", limits.sign_ups_overall, limits.sign_up_window),
      password_work(limits.password_slots, limits.password_patience),
      dummy_hash(hash_password(to_hex(random_bytes(16))))
{}

std::optional<std::string> Accounts::normalised_email(const std::string& email)
{
    // Bounds the Unicode work; an address is at most 254 bytes, however it was spelt.
    if (email.size() > 1024)
        return std::nullopt;
    const auto normalised = normalised_text(email);
    // Measured again because normalising can change the length.
    if (!normalised || normalised->size() > 254)
        return std::nullopt;
    const auto& address = *normalised;
    // White space within, or characters that show nothing, would make addresses that look
    // alike but differ.
    const auto at = address.find('@');
    // Exactly one @ with something on both sides: "a@b" passes, while "@b", "a@" and "a@b@c" do
    // not.
    if (at == std::string::npos || at == 0 || at + 1 >= address.size() || address.find('@', at + 1) != std::string::npos
        || has_space_or_invisible(address))
        return std::nullopt;
    return address;
}

bool Accounts::acceptable_password(const std::string& password)
{
    // The upper bound is also where sign_in cuts the password it checks, so the cut never alters a
    // password accepted here.
    return password.size() >= 8 && password.size() <= 1024;
}

bool Accounts::is_loopback(const std::string& address)
{
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

Outcome<std::string> Accounts::sign_up(const std::string& email, const std::string& password,
                                       const std::string& address)
{
    const auto normalised = normalised_email(email);
    if (!normalised)
        return Refusal{Refusal::Kind::invalid, "not an email address"};
    if (!acceptable_password(password))
        return Refusal{Refusal::Kind::invalid, "the password needs 8 to 1024 characters"};
    // A taken address answers 409, so these budgets are what keeps probing for addresses slow.
    if (!is_loopback(address))
        if (const auto wait = address_sign_ups.take("address " + address_budget_key(address)))
            return too_many(*wait, "too many sign-ups from this address; try again later");
    // Taken after the address's own budget, so a caller refused there uses up nothing of the
    // overall one.
    if (const auto wait = overall_sign_ups.take(overall))
        return too_many(*wait, "too many sign-ups; try again later");
    const auto hash = password_work.hash(password);
    if (!hash)
        return busy();
    // The create call is itself the test for a taken email; an earlier lookup could be overtaken
    // by a concurrent sign-up.
    if (!storage.accounts().create(*normalised, *hash))
        return Refusal{Refusal::Kind::conflict, "an account with this email exists"};
    return *normalised;
}

// Only asks whether a budget is spent and takes nothing from it; record_failure does the counting,
// under the same keys, once a sign-in has failed.
std::optional<Refusal> Accounts::failure_budget_spent(const std::string& address)
{
    auto wait = overall_failures.blocked_for(overall);
    // An empty optional orders below any value, so max keeps the longer wait: none and 40 s give
    // 40 s, 10 s and 40 s give 40 s.
    if (!is_loopback(address))
        wait = std::max(wait, address_failures.blocked_for("address " + address_budget_key(address)));
    if (wait)
        return too_many(*wait, "too many failed sign-ins; try again later");
    return std::nullopt;
}

void Accounts::record_failure(const std::string& address)
{
    overall_failures.record(overall);
    if (!is_loopback(address))
        address_failures.record("address " + address_budget_key(address));
}

// Takes one attempt from the account's budget and then settles it in one of three ways: no free
// password slot gives it back, wrong credentials leave it spent and count against the wider
// budgets too, and success clears the account's attempts.
Outcome<TokenPair> Accounts::sign_in(const std::string& email, const std::string& password, const std::string& address)
{
    // One spelling for the budget and the lookup alike: another spelling of the same
    // address must not buy a fresh budget.
    const auto normalised = normalised_email(email);
    if (!normalised)
        return Refusal{Refusal::Kind::invalid, "not an email address"};
    const auto& account_key = *normalised;
    // Comes before the account's attempt is taken, so a caller already blocked cannot use up
    // someone else's account budget.
    if (auto spent = failure_budget_spent(address))
        return *spent;
    // Taken before the check, so that concurrent guesses cannot all pass it; a success
    // clears the account's attempts.
    if (const auto wait = account_attempts.take(account_key))
        return too_many(*wait, "too many failed sign-ins; try again later");

    const auto account = storage.accounts().find(account_key);
    // An unknown email is checked against dummy_hash, so it goes through the same Argon2 work as a
    // known one. The result has two levels: empty means no slot came free in time, otherwise it
    // holds the verdict.
    const auto matches = password_work.matches(account ? account->password_hash : dummy_hash,
                                               std::string_view(password).substr(0, 1024));
    if (!matches)
    {
        // No verdict was reached, so the attempt must not count as a guess.
        account_attempts.give_back(account_key);
        return busy();
    }
    // The account is tested as well as the verdict, since without one the verdict is about
    // dummy_hash and there is no id to open a session for.
    if (!account || !*matches)
    {
        record_failure(address);
        return wrong_credentials();
    }
    account_attempts.clear(account_key);
    return new_session(account->id);
}

TokenPair Accounts::new_session(int64_t account_id)
{
    // Hashed for storage before it is moved into the pair; the caller gets the only plain copy
    // made here.
    auto refresh_token = new_refresh_token();
    const auto session = storage.sessions().create(account_id, refresh_token_hash(refresh_token));
    return {tokens.issue(account_id, session), std::move(refresh_token)};
}

Outcome<TokenPair> Accounts::refresh(const std::string& refresh_token)
{
    const Refusal refused{Refusal::Kind::unauthenticated, "unknown, expired or revoked refresh token"};
    // Bounds the input before any hashing or storage work.
    if (refresh_token.empty() || refresh_token.size() > 256)
        return refused;
    const auto session = storage.sessions().use(refresh_token_hash(refresh_token), limits.sessions);
    if (!session)
        return refused;
    return TokenPair{tokens.issue(session->account_id, session->id), refresh_token};
}

Outcome<AccessClaims> Accounts::authenticate(std::string_view authorization) const
{
    const Refusal refused{Refusal::Kind::unauthenticated, "missing, expired or invalid access token"};
    constexpr std::string_view scheme = "Bearer ";
    if (!authorization.starts_with(scheme))
        return refused;
    const auto claims = tokens.verify(authorization.substr(scheme.size()));
    // Storage is asked only about tokens that verify. The session check is what makes sign-out and
    // password change end access tokens that have not yet expired.
    if (!claims || !storage.sessions().live(claims->session_id, limits.sessions))
        return refused;
    return *claims;
}

Outcome<TokenPair> Accounts::change_password(const AccessClaims& caller, const std::string& current,
                                             const std::string& replacement)
{
    // Checked first, so an unacceptable replacement costs no attempt and no Argon2 work.
    if (!acceptable_password(replacement))
        return Refusal{Refusal::Kind::invalid, "the password needs 8 to 1024 characters"};
    const auto account = storage.accounts().find(caller.account_id);
    if (!account)
        return Refusal{Refusal::Kind::unauthenticated, "missing, expired or invalid access token"};
    // The same budget as sign-in: a stolen access token must not turn into a fast guesser.
    // Stored addresses are normalised; normalising again keeps the key sign-in's.
    const auto account_key = normalised_email(account->email).value_or(account->email);
    if (const auto wait = account_attempts.take(account_key))
        return too_many(*wait, "too many wrong passwords; try again later");
    const auto matches = password_work.matches(account->password_hash, current);
    if (!matches)
    {
        account_attempts.give_back(account_key);
        return busy();
    }
    // The attempt stays spent. The address and overall budgets are not touched, as no caller
    // address reaches this method.
    if (!*matches)
        return Refusal{Refusal::Kind::forbidden, "wrong password"};
    account_attempts.clear(account_key);
    // A second wait for a slot; being turned away here leaves the old password and its sessions as
    // they were.
    const auto hash = password_work.hash(replacement);
    if (!hash)
        return busy();
    auto refresh_token = new_refresh_token();
    // The caller's own session is among those revoked, hence the new pair in the answer.
    const auto session = storage.accounts().change_password(account->id, *hash, refresh_token_hash(refresh_token));
    return TokenPair{tokens.issue(account->id, session), std::move(refresh_token)};
}

Outcome<TokenPair> Accounts::plugin_tokens(const AccessClaims& caller, const std::string& client)
{
    // An empty name passes. The lambda takes unsigned char because std::isalnum is undefined for
    // negative values.
    if (client.size() > 64
        || !std::ranges::all_of(client, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }))
        return Refusal{Refusal::Kind::invalid, "\"client\" is up to 64 letters, digits, - or _"};
    // A pair's own pairs would make a chain that outlives the page's session.
    if (storage.sessions().is_child(caller.session_id))
        return Refusal{Refusal::Kind::forbidden, "a plug-in's pair cannot make pairs"};
    auto refresh_token = new_refresh_token();
    const auto session = storage.sessions().create_child(caller.session_id, client, refresh_token_hash(refresh_token),
                                                         limits.sessions, limits.plugin_sessions_per_session);
    // Answered just as authenticate answers a session that is no longer live.
    if (!session)
        return Refusal{Refusal::Kind::unauthenticated, "missing, expired or invalid access token"};
    return TokenPair{tokens.issue(caller.account_id, *session), std::move(refresh_token)};
}
} // namespace vantrel::server
