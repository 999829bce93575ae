# Every external library the build uses, found once for all targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL 7.85 REQUIRED)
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
# Only the header is used at build time: the adapter loads the library by this full path when the first
# DuckDB database is opened, so processes that never open one don't pay for loading it.
add_library(DuckDB::Headers INTERFACE IMPORTED)
set_target_properties(DuckDB::Headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VELM_DUCKDB_DIR}/include")
set(VELM_DUCKDB_LIBRARY "${VELM_DUCKDB_DIR}/lib/libduckdb.so")
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH ON)
