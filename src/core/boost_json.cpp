// Boost.JSON's implementation, compiled once for the whole program; it is
// used header-only everywhere else (BOOST_JSON_NO_LIB).
#include <boost/json/src.hpp>
