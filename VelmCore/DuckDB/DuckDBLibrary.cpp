/*
 * Fills the table of DuckDB function pointers by opening the library and looking up each listed
 * name, with one process-wide copy behind shared().
 */
#include "DuckDB/DuckDBLibrary.h"

#include "Base/SharedLibrary.h"

namespace velm {

DuckDBLibrary DuckDBLibrary::load(const char* path) {
    // scripts/setup unpacks the library where the build found it.
    const SharedLibrary opened(path, {"Run scripts/setup, which installs DuckDB.",
                                      "Run scripts/setup, which installs the DuckDB release Velm is built for."});
    DuckDBLibrary library;
// X(duckdb_close) becomes opened.resolve(library.duckdb_close, "duckdb_close"); the semicolon sits
// in the macro because the list separates its entries with spaces alone.
#define VELM_DUCKDB_RESOLVE(name) opened.resolve(library.name, #name);
    VELM_DUCKDB_FUNCTIONS(VELM_DUCKDB_RESOLVE)
#undef VELM_DUCKDB_RESOLVE
    return library;
}

DuckDBLibrary DuckDBLibrary::load() {
    return load(VELM_DUCKDB_LIBRARY);
}

const DuckDBLibrary& DuckDBLibrary::shared() {
    return loadedOnce<DuckDBLibrary>();
}

} // namespace velm
