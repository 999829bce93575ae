// Opening a client library on first use: its functions found by name, and the sentences a user
// reads when the library or one of its functions is missing, kept for every later use.
#include "Base/SharedLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace velm;

namespace {

std::string failureOf(auto&& action) {
    try {
        action();
    } catch (const VelmError& error) {
        return error.what();
    }
    return "no failure";
}

// The C library is always there; strlen stands for any function.
struct PresentLibrary {
    // Holds a plain function pointer with the type of the real strlen, so a call through it is
    // checked against that signature at compile time.
    decltype(&::strlen) strlen = nullptr;
    static inline int loads = 0;
    // The local handle is destroyed on return while the caller goes on using table.strlen, so the
    // resolved pointer has to stay callable after its SharedLibrary is gone.
    static PresentLibrary load() {
        ++loads;
        const SharedLibrary opened("libc.so.6", SharedLibrary::Source::debianPackage("libc6"));
        PresentLibrary table;
        opened.resolve(table.strlen, "strlen");
        return table;
    }
};

struct MissingLibrary {
    static inline int loads = 0;
    static MissingLibrary load() {
        // Counted before the constructor throws, so that a failed attempt shows in the count too.
        ++loads;
        const SharedLibrary opened("libvelm-absent.so.7", SharedLibrary::Source::debianPackage("libvelm-absent7"));
        return {};
    }
};

} // namespace

TEST(SharedLibrary, FindsFunctionsByName) {
    const PresentLibrary& library = loadedOnce<PresentLibrary>();
    ASSERT_NE(library.strlen, nullptr);
    EXPECT_EQ(library.strlen("four"), 4u);
    // The same address and a count of one show that the second call returns the stored table
    // instead of loading again.
    EXPECT_EQ(&loadedOnce<PresentLibrary>(), &library);
    EXPECT_EQ(PresentLibrary::loads, 1);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsASentenceNamingThePackage) {
    const std::string missing = failureOf(
        [] { SharedLibrary("libvelm-absent.so.7", SharedLibrary::Source::debianPackage("libvelm-absent7")); });
    // rfind with position 0 tests for a prefix. Together with the suffix below it pins the
    // sentence around the parentheses and leaves the text inside them open.
    EXPECT_EQ(missing.rfind("The library libvelm-absent.so.7 could not be loaded (", 0), 0u) << missing;
    EXPECT_TRUE(missing.ends_with("). Install the Debian package libvelm-absent7.")) << missing;

    const std::string lacking = failureOf([] {
        void (*function)() = nullptr;
        SharedLibrary("libc.so.6", SharedLibrary::Source::debianPackage("libc6"))
            .resolve(function, "velm_no_such_function");
    });
    EXPECT_EQ(lacking.rfind("The library libc.so.6 has no function velm_no_such_function (", 0), 0u) << lacking;
    EXPECT_TRUE(lacking.ends_with("). Install the Debian package libc6 from Debian 12 or later.")) << lacking;
}

TEST(SharedLibrary, AFailedLoadIsToldAgainWithoutRetrying) {
    // The first call runs load() and fails. The second must repeat the same text while the counter
    // stays at 1.
    const std::string first = failureOf([] { loadedOnce<MissingLibrary>(); });
    EXPECT_NE(first.find("libvelm-absent.so.7"), std::string::npos) << first;
    EXPECT_EQ(failureOf([] { loadedOnce<MissingLibrary>(); }), first);
    EXPECT_EQ(MissingLibrary::loads, 1);
}
