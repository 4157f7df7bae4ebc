#pragma once

#include <string>

namespace vantrel::testing
{
// A database of its own on the test PostgreSQL server, dropped at the end. The server is
// the one ctest's fixture started (its folder in VANTREL_TEST_POSTGRES), or else one
// started for this process and stopped when it exits.
class TestDatabase
{
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& url() const { return database_url; }
    // Runs SQL of the test's own on the database.
    void execute(const std::string& sql) const;
    // Ends every connection to the database, as a restart of the server would.
    void drop_connections() const;

private:
    std::string name;
    std::string database_url;
};

// A URL on which nothing listens.
std::string unreachable_postgres_url();
} // namespace vantrel::testing
