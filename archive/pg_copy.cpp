#include "archive/pg_copy.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstring>

namespace nixa {

namespace {

// libpq's COPY calls, looked up in the libpq that Qt's PostgreSQL driver has
// loaded (its connection is the one used here): linked into the programs, libpq
// and the TLS, LDAP and Kerberos libraries behind it would be loaded, some 4 MB,
// by every run of them, PostgreSQL or not.
struct Libpq {
    decltype(&PQexec) exec = nullptr;
    decltype(&PQresultStatus) resultStatus = nullptr;
    decltype(&PQclear) clear = nullptr;
    decltype(&PQerrorMessage) errorMessage = nullptr;
    decltype(&PQputCopyData) putCopyData = nullptr;
    decltype(&PQputCopyEnd) putCopyEnd = nullptr;
    decltype(&PQgetResult) getResult = nullptr;
    std::string error;  // why it could not be loaded; empty when it was
};

template <typename F>
bool Find(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

const Libpq& LoadLibpq()
{
    static const Libpq libpq = [] {
        Libpq found;
        void* library = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!library || !Find(library, "PQexec", found.exec) || !Find(library, "PQresultStatus", found.resultStatus) ||
            !Find(library, "PQclear", found.clear) || !Find(library, "PQerrorMessage", found.errorMessage) ||
            !Find(library, "PQputCopyData", found.putCopyData) || !Find(library, "PQputCopyEnd", found.putCopyEnd) ||
            !Find(library, "PQgetResult", found.getResult)) {
            const char* reason = ::dlerror();
            found.error = std::string("libpq could not be loaded: ") + (reason ? reason : "unknown reason");
        }
        return found;
    }();
    return libpq;
}

// A signature, flags and an empty header extension; every number in network byte order.
constexpr char kCopyHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
constexpr std::size_t kCopyHeaderLength = 19;

}  // namespace

CopyRows::CopyRows() : m_bytes(kCopyHeader, kCopyHeaderLength) {}

template <typename T>
void CopyRows::put(T value)
{
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * (sizeof(T) - 1 - i)) & 0xFF);
    m_bytes.append(bytes, sizeof(T));
}

void CopyRows::begin(std::int16_t fields)
{
    put(fields);
    ++m_rows;
}

void CopyRows::bigint(std::int64_t value)
{
    put(std::int32_t{8});
    put(value);
}

void CopyRows::smallint(std::int16_t value)
{
    put(std::int32_t{2});
    put(value);
}

void CopyRows::float8(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put(std::int32_t{8});
    put(bits);
}

void CopyRows::bytes(const void* data, std::size_t length)
{
    put(static_cast<std::int32_t>(length));
    m_bytes.append(static_cast<const char*>(data), length);
}

void CopyRows::null() { put(std::int32_t{-1}); }

const std::string& CopyRows::bytes()
{
    if (!m_ended)
        put(std::int16_t{-1});
    m_ended = true;
    return m_bytes;
}

Result<> CopyIn(pg_conn* connection, const char* statement, CopyRows& rows)
{
    const Libpq& pq = LoadLibpq();
    if (!pq.error.empty())
        return Fail(pq.error);
    const std::string& data = rows.bytes();
    PGresult* result = pq.exec(connection, statement);
    const bool started = pq.resultStatus(result) == PGRES_COPY_IN;
    pq.clear(result);
    if (!started)
        return Fail(pq.errorMessage(connection));
    bool sent = true;
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; sent && at < data.size(); at += kPiece)
        sent = pq.putCopyData(connection, data.data() + at, static_cast<int>(std::min(kPiece, data.size() - at))) == 1;
    sent = pq.putCopyEnd(connection, sent ? nullptr : "the rows could not be sent") == 1 && sent;
    bool done = sent;
    while ((result = pq.getResult(connection)) != nullptr) {
        if (pq.resultStatus(result) != PGRES_COMMAND_OK)
            done = false;
        pq.clear(result);
    }
    if (!done)
        return Fail(pq.errorMessage(connection));
    return {};
}

}  // namespace nixa
