/*
 * Gives the adapter its DuckDB calls through a table of members filled at run time. The list macro
 * takes another macro as X and applies it to each function name: the struct passes one that
 * declares a member, and the loader passes one that looks the name up and stores what it finds in
 * that member. To call a further function, add one X line, spelled exactly as the library exports
 * it, since the spelling also becomes the lookup string. Each line of the list but the last must
 * end in a backslash, and a // comment inside would swallow the entries after it.
 */
#pragma once

#include "Base/SharedLibrary.h"

#include <duckdb.h>

namespace velm {

// Every DuckDB library function the adapter calls, listed once: the table below and its loader both
// come from this list.
#define VELM_DUCKDB_FUNCTIONS(X)                                                                                       \
    X(duckdb_open_ext)                                                                                                 \
    X(duckdb_close)                                                                                                    \
    X(duckdb_connect)                                                                                                  \
    X(duckdb_disconnect)                                                                                               \
    X(duckdb_free)                                                                                                     \
    X(duckdb_query)                                                                                                    \
    X(duckdb_interrupt)                                                                                                \
    X(duckdb_destroy_result)                                                                                           \
    X(duckdb_result_error)                                                                                             \
    X(duckdb_result_error_type)                                                                                        \
    X(duckdb_column_count)                                                                                             \
    X(duckdb_column_name)                                                                                              \
    X(duckdb_column_type)                                                                                              \
    X(duckdb_column_logical_type)                                                                                      \
    X(duckdb_destroy_logical_type)                                                                                     \
    X(duckdb_fetch_chunk)                                                                                              \
    X(duckdb_destroy_data_chunk)                                                                                       \
    X(duckdb_data_chunk_get_size)                                                                                      \
    X(duckdb_data_chunk_set_size)                                                                                      \
    X(duckdb_data_chunk_get_vector)                                                                                    \
    X(duckdb_vector_get_data)                                                                                          \
    X(duckdb_vector_get_validity)                                                                                      \
    X(duckdb_validity_row_is_valid)                                                                                    \
    X(duckdb_string_t_data)                                                                                            \
    X(duckdb_string_t_length)                                                                                          \
    X(duckdb_extract_statements)                                                                                       \
    X(duckdb_extract_statements_error)                                                                                 \
    X(duckdb_destroy_extracted)                                                                                        \
    X(duckdb_prepare_extracted_statement)                                                                              \
    X(duckdb_prepare_error)                                                                                            \
    X(duckdb_destroy_prepare)                                                                                          \
    X(duckdb_prepared_statement_type)                                                                                  \
    X(duckdb_pending_prepared_streaming)                                                                               \
    X(duckdb_pending_error)                                                                                            \
    X(duckdb_destroy_pending)                                                                                          \
    X(duckdb_execute_pending)                                                                                          \
    X(duckdb_appender_create_query)                                                                                    \
    X(duckdb_append_data_chunk)                                                                                        \
    X(duckdb_appender_error)                                                                                           \
    X(duckdb_appender_close)                                                                                           \
    X(duckdb_appender_destroy)

// The DuckDB library, loaded by path only when a DuckDB database is first opened, so processes that
// never open one don't pay for loading it.
struct DuckDBLibrary {
    // Expands to one member per list entry, named like the library function: X(duckdb_open_ext)
    // yields a member duckdb_open_ext. The loader writes to library.name for the same entries, so
    // the member names have to match the list exactly. Inside the struct such a member hides the
    // function of the same name that duckdb.h declares, so callers reach the loaded one through an
    // object of this type. A table built directly has had no lookup done; take one from load or
    // shared before calling through it.
    VELM_DUCKDB_FUNCTIONS(VELM_LIBRARY_MEMBER)

    // Loads the library at `path` and finds every function; throws VelmError naming what is missing.
    // Each call loads anew; `shared` is the one the adapter uses.
    static DuckDBLibrary load(const char* path);
    // The library the build found.
    static DuckDBLibrary load();

    // The library the build found, loaded once per process from any thread. A failure is kept and
    // thrown again on every later call.
    static const DuckDBLibrary& shared();
};

} // namespace velm
