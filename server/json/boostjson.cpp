// The one translation unit that compiles Boost.JSON (header-only mode) for the server.
#include <boost/json/src.hpp>
