/*
 * Opens the MariaDB Connector/C shared library and fills a function table by resolving each listed
 * name in it.
 */
#include "MySQL/MariaDBLibrary.h"

namespace velm {

MariaDBLibrary MariaDBLibrary::load() {
    const SharedLibrary opened(VELM_MARIADB_SONAME, SharedLibrary::Source::debianPackage("libmariadb3"));
    MariaDBLibrary table;
#define VELM_RESOLVE(name) opened.resolve(table.name, #name);
    VELM_MARIADB_FUNCTIONS(VELM_RESOLVE)
#undef VELM_RESOLVE
    return table;
}

} // namespace velm
