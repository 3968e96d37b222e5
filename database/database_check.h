// Verification of a committed file database (the `tovak-db check` command).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovak {

struct DatabaseCheckReport {
    std::vector<std::string> problems;  // what is wrong; empty for a sound database
    std::vector<std::string> notes;     // remarks that are not faults (leftover temporary files)
    int64_t stations = 0;
    int64_t records = 0;
};

// Reads the live database in `folder` without changing it and reports:
//   - record files whose length is not a whole number of records;
//   - station records whose firstFileOffset lies outside file.dat, is not a
//     record boundary or breaks the order of the stations; file records
//     whose stationOffset is not a station record or not the station whose
//     run holds the record; text fields without their terminator;
//   - index files that are missing, whose length is not a whole number of
//     blocks, whose root or child offsets lie outside the file or off a block
//     boundary, with a block visited twice, a count above 9, leaves at
//     different depths, keys out of order, or values outside their record
//     file; walks (ascending and descending) that do not return the tree's
//     entries in order;
//   - index contents that do not match the records: every station once in
//     istation and iscantime, every record once in ifile, isize, icreatetime
//     and iwritetime, every run of one folder once in ifolder, each with the
//     record's key.
// At most a few problems of one kind are listed, then their number.
DatabaseCheckReport CheckDatabase(const std::string& folder);

}  // namespace tovak
