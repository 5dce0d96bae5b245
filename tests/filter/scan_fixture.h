// The whole-scan helper that the record scan's and the converters' tests
// share (defined in record_scan_test.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "de_builder.h"

namespace records_test {

// Opens the database over in-memory files, sends its field definitions and
// reads every record; answers the field and break lines. *dataOpens, when
// given, receives the number of data-file opens.
std::vector<std::string> ReadAllLines(const de4test::DatabaseBuilder& db,
                                      size_t* dataOpens = nullptr);

}  // namespace records_test
