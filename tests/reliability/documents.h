// The fixed databases the sweeps and the hostile-input tests work on.
#pragma once

#include <string>
#include <vector>

#include "runner.h"
#include "de_builder.h"

namespace de4rel {

// A built database as SALES.DBD and SALES.dbm.
Document FromBuilder(const std::string& label, const de4test::DatabaseBuilder& db);

// The sample customers database from examples/customers (CUSTOMER.DBD and
// CUSTOMER.DBM: the data file opens only under the upper-case extension).
Document SampleDocument();
// The same files opened as data/CUSTOMER.DBD: the data file is found only
// relative to the definition file, the handle asks for 16-bit names, and
// it refuses the 64-bit route.
Document SampleRelativeDocument();

// Deleted records at the start, in runs, and before the end; status bytes
// 0 to 15, and an odd end mark.
de4test::DatabaseBuilder DeletedRecordsDatabase();
// Every field kind, number kind and size, numeric-string format, and the
// kinds without conversion.
de4test::DatabaseBuilder EveryKindDatabase();
// Choice fields (two sharing a list) and pictures, with a text pool larger
// than the stream's buffer.
de4test::DatabaseBuilder ChoicePictureDatabase();
// Records longer than the 2048-byte window, with fields of every kind
// beyond it.
de4test::DatabaseBuilder LongRecordDatabase();

// The sweep's documents, each with the way its host serves it.
std::vector<Document> SweepDocuments();

}  // namespace de4rel
