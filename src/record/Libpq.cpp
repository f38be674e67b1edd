// Loading libpq at run time (dlopen) and finding each function it is used by.
#include "record/Libpq.h"

#if defined(TOLVANE_WITH_LIBPQ)
#include <dlfcn.h>

namespace tolvane::record {

namespace {

// The address from dlsym is cast to the member's own pointer type; false when the name is not in
// the library.
template <typename F>
bool Resolve(void* handle, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

}  // namespace

// A function-local static is initialised once, and concurrent first calls wait for that to finish,
// so each caller sees the finished table.
const Libpq& Pq() {
    static const Libpq loaded = [] {
        Libpq api;
        // RTLD_NOW binds the library's symbols at load time, so a missing dependency fails here
        // and not at some later call; RTLD_LOCAL keeps those symbols from binding code loaded
        // afterwards.
        void* handle = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = ::dlerror();
            api.problem = std::string("cannot load the PostgreSQL client library: ") +
                          (error != nullptr ? error : "libpq.so.5");
            // `loaded` stays false, and the static keeps this failure for every later call.
            return api;
        }
        // The && chain stops at the first name that is missing, and the pointers after it stay
        // null.
        bool ok = true;
        ok = ok && Resolve(handle, "PQclear", api.PQclear);
        ok = ok && Resolve(handle, "PQconnectdbParams", api.PQconnectdbParams);
        ok = ok && Resolve(handle, "PQconninfoFree", api.PQconninfoFree);
        ok = ok && Resolve(handle, "PQconninfoParse", api.PQconninfoParse);
        ok = ok && Resolve(handle, "PQconsumeInput", api.PQconsumeInput);
        ok = ok && Resolve(handle, "PQerrorMessage", api.PQerrorMessage);
        ok = ok && Resolve(handle, "PQfreemem", api.PQfreemem);
        ok = ok && Resolve(handle, "PQfinish", api.PQfinish);
        ok = ok && Resolve(handle, "PQflush", api.PQflush);
        ok = ok && Resolve(handle, "PQgetResult", api.PQgetResult);
        ok = ok && Resolve(handle, "PQgetisnull", api.PQgetisnull);
        ok = ok && Resolve(handle, "PQgetlength", api.PQgetlength);
        ok = ok && Resolve(handle, "PQgetvalue", api.PQgetvalue);
        ok = ok && Resolve(handle, "PQisBusy", api.PQisBusy);
        ok = ok && Resolve(handle, "PQntuples", api.PQntuples);
        ok = ok && Resolve(handle, "PQresStatus", api.PQresStatus);
        ok = ok && Resolve(handle, "PQresultErrorField", api.PQresultErrorField);
        ok = ok && Resolve(handle, "PQresultStatus", api.PQresultStatus);
        ok = ok && Resolve(handle, "PQsendQuery", api.PQsendQuery);
        ok = ok && Resolve(handle, "PQsendQueryParams", api.PQsendQueryParams);
        ok = ok && Resolve(handle, "PQsetNoticeProcessor", api.PQsetNoticeProcessor);
        ok = ok && Resolve(handle, "PQsetnonblocking", api.PQsetnonblocking);
        ok = ok && Resolve(handle, "PQsocket", api.PQsocket);
        ok = ok && Resolve(handle, "PQstatus", api.PQstatus);
        // The handle is never closed, because the resolved pointers are used for the rest of the
        // run.
        api.loaded = ok;
        if (!ok) {
            api.problem =
                "the PostgreSQL client library libpq.so.5 lacks a function it should have";
        }
        return api;
    }();
    // Every call returns the same object, a failed load included: a failed load is not tried
    // again.
    return loaded;
}

}  // namespace tolvane::record

#endif
