# Every external library the build uses, found once for all targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Standalone Asio is header-only; it is used without Boost.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

if(VELM_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(VELM_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
