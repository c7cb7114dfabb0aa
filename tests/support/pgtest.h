#pragma once
// PostgreSQL in every test run. Under ctest the tests that need it share the cluster that the fixture rnf_pg
// starts (RNF_PG_DIR names its folder); a test run alone starts a cluster of its own on first use, stopped when
// the process ends. A PostgreSQL that is not there fails the test, unless the run asks for SQLite only
// (RNF_TEST_ENGINES=sqlite): then the PostgreSQL cases skip, and say so.

#include <gtest/gtest.h>

#include <string>

namespace rnf::testing {

// True when the run asks for SQLite only (RNF_TEST_ENGINES=sqlite).
bool sqliteOnly();
// The URL of the tests' cluster (postgresql://...), or empty with the reason in `why`.
std::string pgTestUrl(std::string& why);
// Records the skip or the failure of RNF_ENGINE_UNAVAILABLE.
void engineUnavailable(const std::string& why, const char* file, int line);

}  // namespace rnf::testing

// In a test body or SetUp: the end of a test whose engine is not there — a skip when the run asks for SQLite
// only, a failure otherwise.
#define RNF_ENGINE_UNAVAILABLE(why) return ::rnf::testing::engineUnavailable((why), __FILE__, __LINE__)
