/*
 * Turns emails, passwords and refresh tokens into stored accounts, sessions and token pairs.
 * Sign-up and sign-in share one email normalisation, so both reach the same account row. A sign-in
 * passes the failure limits first, then the password check, and ends in new_session, which hands
 * storage the hash of the refresh token and not the token. Later refreshes find the session by
 * that hash and issue another access token for it.
 */
#include "server/Accounts.h"

#include "server/Crypto.h"
#include "server/Passwords.h"

#include <algorithm>
#include <cctype>

namespace vantrel::server
{
// The dummy hash goes through the same hash_password as real ones, so checking against it takes
// the same work.
Accounts::Accounts(Storage& store, const AccessTokens& access_tokens, SignInLimits limits)
    : storage(store), tokens(access_tokens), account_failures(limits.failures_per_account, limits.window),
      address_failures(limits.failures_per_address, limits.window), dummy_hash(hash_password(to_hex(random_bytes(16))))
{}

std::optional<std::string> Accounts::normalised_email(const std::string& email)
{
    std::string lowered = email;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = lowered.find('@');
    const bool plain = std::ranges::none_of(lowered, [](unsigned char c) { return std::isspace(c) || c < 0x20; });
    // Beyond the length, this rejects "@b", "a@" and "a@b@c"; the part after the @ needs no dot.
    if (!plain || lowered.size() > 254 || at == std::string::npos || at == 0 || at + 1 >= lowered.size()
        || lowered.find('@', at + 1) != std::string::npos)
        return std::nullopt;
    return lowered;
}

bool Accounts::acceptable_password(const std::string& password)
{
    // These are bytes, so a password of four two-byte UTF-8 letters already passes.
    return password.size() >= 8 && password.size() <= 1024;
}

SignUpResult Accounts::sign_up(const std::string& email, const std::string& password)
{
    const auto normalised = normalised_email(email);
    if (!normalised)
        return SignUpResult::bad_email;
    if (!acceptable_password(password))
        return SignUpResult::weak_password;
    // The insert itself decides whether the email is free, so two sign-ups at once cannot both get
    // it.
    return storage.create_account(*normalised, hash_password(password)) ? SignUpResult::created
                                                                        : SignUpResult::email_taken;
}

SignInResult Accounts::sign_in(const std::string& email, const std::string& password, const std::string& address)
{
    // A malformed email keeps its raw text as key, so it is counted and answered like an unknown
    // one.
    const auto account_key = normalised_email(email).value_or(email);
    const auto address_key = "address " + address;
    const auto wait = std::max(account_failures.blocked_for(account_key).value_or(std::chrono::seconds(0)),
                               address_failures.blocked_for(address_key).value_or(std::chrono::seconds(0)));
    if (wait.count() > 0)
        return {std::nullopt, 429, wait};

    const auto account = storage.find_account(account_key);
    // The cut at 1024 bytes matches the longest acceptable password and bounds the hashing work.
    const bool matches = password_matches(account ? account->password_hash : dummy_hash, password.substr(0, 1024));
    if (!account || !matches)
    {
        account_failures.record(account_key);
        address_failures.record(address_key);
        return {std::nullopt, 401, {}};
    }
    // The address keeps its failures: one good sign-in must not reset the count for guesses at
    // other accounts.
    account_failures.clear(account_key);
    return {new_session(account->id), 200, {}};
}

TokenPair Accounts::new_session(int64_t account_id)
{
    auto refresh_token = new_refresh_token();
    const auto session = storage.create_session(account_id, refresh_token_hash(refresh_token));
    return {tokens.issue(account_id, session), std::move(refresh_token)};
}

std::optional<TokenPair> Accounts::refresh(const std::string& refresh_token)
{
    if (refresh_token.empty() || refresh_token.size() > 256)
        return std::nullopt;
    // This also renews the last use, so the 30 idle days run from the latest refresh, not from the
    // sign-in.
    const auto session = storage.use_session(refresh_token_hash(refresh_token), refresh_idle_limit);
    if (!session)
        return std::nullopt;
    return TokenPair{tokens.issue(session->account_id, session->id), refresh_token};
}

bool Accounts::change_password(int64_t account_id, const std::string& current, const std::string& replacement)
{
    const auto account = storage.find_account(account_id);
    if (!account || !password_matches(account->password_hash, current))
        return false;
    storage.change_password(account_id, hash_password(replacement));
    return true;
}
} // namespace vantrel::server
