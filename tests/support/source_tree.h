// Where the tests find the files of the source tree they were built from (fixtures, test peers).
//
// The folder is compiled into one generated unit instead of a compile definition of every test
// unit: a path in the flags would make each unit's compiled form depend on where the tree was
// cloned, and a second clone could reuse nothing from the compiler cache.
#pragma once

#include <string>
#include <string_view>

namespace dariv::test {

// `relative` below the top of the source tree, e.g. "tests/data/mime".
std::string source_path(std::string_view relative);

}  // namespace dariv::test
