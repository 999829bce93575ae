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
# GLib itself stays linked: the keyring's calls build its hash tables and free its errors, and Qt loads it anyway.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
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

# The client libraries of the web services, the keyring, MongoDB and the MySQL family are opened when
# first needed (VelmCore/Base/SharedLibrary.h), not linked, so that starting the application loads none
# of them nor the many libraries they pull in. The core is built against their headers alone and opens
# each by the soname of the library found here.
function(velm_headers_of name target)
    get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
    add_library(${name} INTERFACE IMPORTED)
    set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${includes}")
endfunction()
function(velm_soname variable library)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    if(failed OR NOT dump MATCHES "SONAME +([^\n]+)")
        message(FATAL_ERROR "No soname found in ${library}")
    endif()
    set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
function(velm_library_named variable name libraries)
    foreach(library IN LISTS libraries)
        if(library MATCHES "/lib${name}\\.so$")
            velm_soname(soname ${library})
            set(${variable} ${soname} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "lib${name} not among ${libraries}")
endfunction()
velm_headers_of(CURL::Headers CURL::libcurl)
velm_headers_of(Libsecret::Headers PkgConfig::SECRET)
velm_headers_of(Mongoc::Headers PkgConfig::MONGOC)
velm_headers_of(MariaDB::Headers PkgConfig::MARIADB)
get_target_property(curl_location CURL::libcurl LOCATION)
velm_soname(VELM_CURL_SONAME ${curl_location})
velm_library_named(VELM_LIBSECRET_SONAME secret-1 "${SECRET_LINK_LIBRARIES}")
velm_library_named(VELM_MONGOC_SONAME mongoc-1.0 "${MONGOC_LINK_LIBRARIES}")
velm_library_named(VELM_BSON_SONAME bson-1.0 "${MONGOC_LINK_LIBRARIES}")
velm_library_named(VELM_MARIADB_SONAME mariadb "${MARIADB_LINK_LIBRARIES}")
