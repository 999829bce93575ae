# Every external library the build uses, found once for all targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(MONGOC REQUIRED IMPORTED_TARGET libmongoc-1.0>=1.23 libbson-1.0>=1.23)
# MariaDB Connector/C, the client of the MySQL family; it ships no CMake package.
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
# Standalone Asio is header-only; it is used without Boost.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

if(VELM_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(VELM_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

# DuckDB comes from npm (scripts/setup.d/10-duckdb), unpacked outside the source and build trees.
set(VELM_DUCKDB_DIR "/opt/velm-deps/duckdb-1.4.4" CACHE PATH "Folder holding include/duckdb.h and lib/libduckdb.so")
if(NOT EXISTS "${VELM_DUCKDB_DIR}/lib/libduckdb.so" OR NOT EXISTS "${VELM_DUCKDB_DIR}/include/duckdb.h")
    message(FATAL_ERROR "DuckDB not found in ${VELM_DUCKDB_DIR}; run scripts/setup")
endif()
add_library(DuckDB::DuckDB SHARED IMPORTED)
set_target_properties(DuckDB::DuckDB PROPERTIES
    IMPORTED_LOCATION "${VELM_DUCKDB_DIR}/lib/libduckdb.so"
    INTERFACE_INCLUDE_DIRECTORIES "${VELM_DUCKDB_DIR}/include")
# The library lives outside the system's search path: every executable that links it finds it through
# its RPATH, in the build tree and once installed.
list(APPEND CMAKE_INSTALL_RPATH "${VELM_DUCKDB_DIR}/lib")
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH ON)
