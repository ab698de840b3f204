#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decoder/result.h"

struct pg_conn;

namespace nixa {

// Rows in COPY's binary format, for CopyIn: begin() a row with its number of
// fields, then each field; bytes() ends the data.
class CopyRows {
public:
    CopyRows();
    void begin(std::int16_t fields);
    void bigint(std::int64_t value);
    void smallint(std::int16_t value);
    void float8(double value);
    void bytes(const void* data, std::size_t length);  // bytea or text
    void null();
    bool empty() const { return m_rows == 0; }
    // The data with its trailer; the rows are not to be added to after it.
    const std::string& bytes();

private:
    template <typename T>
    void put(T value);
    std::string m_bytes;
    std::int64_t m_rows = 0;
    bool m_ended = false;
};

// A COPY ... FROM STDIN (FORMAT binary) of rows on the connection under Qt's
// PostgreSQL driver; every result is read, so the connection is Qt's again.
Result<> CopyIn(pg_conn* connection, const char* statement, CopyRows& rows);

}  // namespace nixa
