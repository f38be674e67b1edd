// The PostgreSQL client library, loaded the first time a line's database is
// used, and the owners of what it hands out (results, parsed options).
#pragma once

#if defined(TOLVANE_WITH_LIBPQ)
#include <libpq-fe.h>

#include <memory>
#include <string>

namespace tolvane::record {

// libpq is loaded the first time a line's database is used: a run that keeps
// no such record (or none at all) stays without it and the thirty libraries
// it brings (TLS, Kerberos, LDAP), which would double the program's memory.
struct Libpq {
    decltype(&::PQclear) PQclear = nullptr;
    decltype(&::PQconnectdbParams) PQconnectdbParams = nullptr;
    decltype(&::PQconninfoFree) PQconninfoFree = nullptr;
    decltype(&::PQconninfoParse) PQconninfoParse = nullptr;
    decltype(&::PQconsumeInput) PQconsumeInput = nullptr;
    decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
    decltype(&::PQfreemem) PQfreemem = nullptr;
    decltype(&::PQfinish) PQfinish = nullptr;
    decltype(&::PQflush) PQflush = nullptr;
    decltype(&::PQgetResult) PQgetResult = nullptr;
    decltype(&::PQgetisnull) PQgetisnull = nullptr;
    decltype(&::PQgetlength) PQgetlength = nullptr;
    decltype(&::PQgetvalue) PQgetvalue = nullptr;
    decltype(&::PQisBusy) PQisBusy = nullptr;
    decltype(&::PQntuples) PQntuples = nullptr;
    decltype(&::PQresStatus) PQresStatus = nullptr;
    decltype(&::PQresultErrorField) PQresultErrorField = nullptr;
    decltype(&::PQresultStatus) PQresultStatus = nullptr;
    decltype(&::PQsendQuery) PQsendQuery = nullptr;
    decltype(&::PQsendQueryParams) PQsendQueryParams = nullptr;
    decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor = nullptr;
    decltype(&::PQsetnonblocking) PQsetnonblocking = nullptr;
    decltype(&::PQsocket) PQsocket = nullptr;
    decltype(&::PQstatus) PQstatus = nullptr;
    bool loaded = false;
    std::string problem;
};

// The library's functions; `loaded` false (and `problem` why) when it could
// not be loaded or lacks one. Loaded once, on the first call, from any thread.
const Libpq& Pq();

struct ResultFree {
    void operator()(PGresult* r) const { Pq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

struct ConninfoFree {
    void operator()(PQconninfoOption* o) const { Pq().PQconninfoFree(o); }
};
using Conninfo = std::unique_ptr<PQconninfoOption, ConninfoFree>;

}  // namespace tolvane::record

#endif
