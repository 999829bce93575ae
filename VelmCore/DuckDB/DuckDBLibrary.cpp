#include "DuckDB/DuckDBLibrary.h"

#include "Base/VelmError.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

namespace velm {
namespace {

[[noreturn]] void failToLoad() {
    const char* reason = dlerror();
    throw VelmError::message(std::string("DuckDB could not be loaded: ") +
                             (reason ? reason : "the library gave no reason") + ".");
}

} // namespace

DuckDBLibrary DuckDBLibrary::load(const char* path) {
    dlerror();
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        failToLoad();
    DuckDBLibrary library;
    try {
#define VELM_DUCKDB_RESOLVE(name)                                                                            \
    library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                              \
    if (!library.name)                                                                                       \
        failToLoad();
        VELM_DUCKDB_FUNCTIONS(VELM_DUCKDB_RESOLVE)
#undef VELM_DUCKDB_RESOLVE
    } catch (...) {
        dlclose(handle);
        throw;
    }
    // The handle stays open for the life of the process: databases may be closed as late as exit.
    return library;
}

const DuckDBLibrary& DuckDBLibrary::shared() {
    static std::once_flag once;
    static std::optional<DuckDBLibrary> library;
    static std::string failure;
    std::call_once(once, [] {
        try {
            library = load(VELM_DUCKDB_LIBRARY);
        } catch (const VelmError& error) {
            failure = error.what();
        }
    });
    if (!library)
        throw VelmError::message(failure);
    return *library;
}

} // namespace velm
