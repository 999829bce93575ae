/*
 * Gives the MySQL-family code its calls into MariaDB Connector/C through a table filled at run
 * time. One macro list drives both halves: expanded with VELM_LIBRARY_MEMBER it declares the
 * table's members, and expanded again in load() it looks each one up by name. Callers reach the
 * table through mariadb(), as in mariadb().mysql_errno(handle), while types and constants such as
 * MYSQL and MYSQL_OPT_PROTOCOL still come from mysql.h.
 */
#pragma once

#include "Base/SharedLibrary.h"

#include <mysql.h>

namespace velm {

// Every MariaDB Connector/C function the MySQL-family adapter calls, listed once for the table and its
// loader. mysql_server_init is what mysql.h calls mysql_library_init.
#define VELM_MARIADB_FUNCTIONS(X)                                                                                      \
    X(mysql_server_init)                                                                                               \
    X(mysql_init)                                                                                                      \
    X(mysql_optionsv)                                                                                                  \
    X(mysql_client_register_plugin)                                                                                    \
    X(mysql_real_connect)                                                                                              \
    X(mysql_close)                                                                                                     \
    X(mysql_thread_id)                                                                                                 \
    X(mysql_get_socket)                                                                                                \
    X(mysql_get_ssl_cipher)                                                                                            \
    X(mariadb_get_infov)                                                                                               \
    X(mysql_errno)                                                                                                     \
    X(mysql_error)                                                                                                     \
    X(mysql_sqlstate)                                                                                                  \
    X(mysql_real_query)                                                                                                \
    X(mysql_use_result)                                                                                                \
    X(mysql_free_result)                                                                                               \
    X(mysql_num_fields)                                                                                                \
    X(mysql_fetch_fields)                                                                                              \
    X(mysql_fetch_row)                                                                                                 \
    X(mysql_fetch_lengths)                                                                                             \
    X(mysql_field_count)                                                                                               \
    X(mysql_affected_rows)                                                                                             \
    X(mysql_next_result)

// MariaDB Connector/C, loaded when the first MySQL-family connection opens.
struct MariaDBLibrary {
    // Each member carries the exact name of its function, which both load() and the callers rely
    // on. Adding X(mysql_ping) to the list is therefore enough to declare it and have it resolved.
    // The lookup string is the entry as spelled, before macro expansion, so an entry must be the
    // exported symbol and not a macro alias for it.
    VELM_MARIADB_FUNCTIONS(VELM_LIBRARY_MEMBER)

    static MariaDBLibrary load();
};

// The loaded library; throws VelmError when it cannot be loaded.
inline const MariaDBLibrary& mariadb() {
    // Noexcept code such as CloseHandle may call this although loading can throw: it runs only for
    // a handle that mysql_init returned, and that call already went through a loaded table.
    return loadedOnce<MariaDBLibrary>();
}

} // namespace velm
