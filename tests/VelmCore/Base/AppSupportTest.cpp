/*
 * Tests which folder applicationSupportFolder() picks and that the result is closed to other
 * users. A case plants something at the path named Velm, points the environment at temporary
 * folders, calls the function and inspects the path and mode on disk. ScopedEnv puts the variables
 * back when the case ends. Cases that give a folder to another user run only as root.
 */
#include "Base/AppSupport.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace velm;

namespace {

// Sets (or, with nullopt, removes) one environment variable until the end of the scope.
class ScopedEnv {
public:
    // The old value is copied into a string before the change, because the pointer from getenv may
    // not outlive a setenv of the same name.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Uses lstat, so a symbolic link is reported as a link and not as the folder it points to. The
// result includes the file type bits, which is why callers mask with 0777 to compare permissions.
// If the call fails, the test is marked as failed and the mode is 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

} // namespace

// Without a home, the shared temporary folder holds the files: only a folder of this user's, closed to
// others, may receive them; a planted link or another user's folder is passed over.
TEST(AppSupport, TemporaryFallbackIsAlwaysPrivate) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& elsewhere)> plant;
        bool usesVelm; // the temporary folder's "Velm" itself is used
    };
    const std::vector<Case> cases = {
        {"nothing there", [](auto&, auto&) {}, true},
        {"own open folder",
         [](const auto& temporary, auto&) {
             // The mode is set by a separate chmod because the umask would narrow the one given at
             // creation. This folder is expected to be used, but with its mode tightened from 0777
             // to 0700.
             std::filesystem::create_directory(temporary / "Velm");
             ::chmod((temporary / "Velm").c_str(), 0777);
         },
         true},
        {"link to another folder",
         [](const auto& temporary, const auto& elsewhere) {
             // Following this link would put the files in elsewhere. Its 0755 mode is compared at
             // the end of the case, to show that it was not changed through the link either.
             std::filesystem::create_directory_symlink(elsewhere, temporary / "Velm");
         },
         false},
        {"a file",
         [](const auto& temporary, auto&) {
             FILE* file = std::fopen((temporary / "Velm").c_str(), "w");
             ASSERT_NE(file, nullptr);
             std::fclose(file);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New folders for each case, so nothing planted by an earlier one remains. They are
        // declared before the ScopedEnv objects and so are removed after the variables have been
        // restored.
        test::TempFolder temporary;
        test::TempFolder elsewhere;
        ::chmod(elsewhere.path().c_str(), 0755);
        c.plant(temporary.path(), elsewhere.path());
        ScopedEnv tmp("TMPDIR", temporary.path().string());
        ScopedEnv home("HOME", std::nullopt);
        ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);

        const std::filesystem::path folder = applicationSupportFolder();
        // Comparing two booleans covers both outcomes: the planted path must be chosen when
        // usesVelm is true and avoided when it is false.
        EXPECT_EQ(folder == temporary / "Velm", c.usesVelm) << folder;
        // Even when Velm is passed over, the replacement sits directly in the temporary folder,
        // under another name.
        EXPECT_EQ(folder.parent_path(), temporary.path());
        EXPECT_TRUE(S_ISDIR(modeOf(folder)));
        EXPECT_EQ(modeOf(folder) & 0777, 0700u);
        EXPECT_EQ(modeOf(elsewhere.path()) & 0777, 0755u);
    }
}

TEST(AppSupport, TemporaryFallbackPassesOverAnotherUsersFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    test::TempFolder temporary;
    std::filesystem::create_directory(temporary / "Velm");
    ::chmod((temporary / "Velm").c_str(), 0777);
    // The ids only have to differ from root's 0, which the check above has made the current user.
    ASSERT_EQ(::chown((temporary / "Velm").c_str(), 65534, 65534), 0);
    ScopedEnv tmp("TMPDIR", temporary.path().string());
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);

    const std::filesystem::path folder = applicationSupportFolder();
    EXPECT_NE(folder, temporary / "Velm");
    EXPECT_EQ(modeOf(folder) & 0777, 0700u);
    // Root could have changed this mode, so finding 0777 still there shows that the function left
    // the folder as it was.
    EXPECT_EQ(modeOf(temporary / "Velm") & 0777, 0777u);
}

// The data home's folder holds the profiles too: another user's folder there, open to all, would let
// that user read and replace them.
TEST(AppSupport, TheDataHomesFolderIsUsedOnlyWhenItIsThisUsersAndPrivate) {
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const std::filesystem::path& velm)> plant;
        bool used;
    };
    const std::vector<Case> cases = {
        {"nothing there", false, [](auto&) {}, true},
        {"own folder open to all", false,
         [](const auto& velm) {
             std::filesystem::create_directory(velm);
             ::chmod(velm.c_str(), 0777);
         },
         true},
        {"another user's folder open to all", true,
         [](const auto& velm) {
             std::filesystem::create_directory(velm);
             ::chmod(velm.c_str(), 0777);
             ASSERT_EQ(::chown(velm.c_str(), 65534, 65534), 0);
         },
         false},
        {"another user's private folder", true,
         [](const auto& velm) {
             std::filesystem::create_directory(velm);
             ASSERT_EQ(::chown(velm.c_str(), 65534, 65534), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips only this case; GTEST_SKIP would leave the test and lose the cases after it.
        if (c.needsRoot && ::geteuid() != 0)
            continue; // handing a folder to another user needs root
        test::TempFolder data;
        test::TempFolder temporary;
        c.plant(data / "Velm");
        // The mode before the call, or 0 when nothing was planted. It is compared only for cases
        // with used false, and each of those plants a folder.
        const mode_t before = std::filesystem::exists(data / "Velm") ? modeOf(data / "Velm") & 0777 : 0;
        // A passed over data home may lead to the temporary folder, so that is redirected too and
        // nothing lands in the real one.
        ScopedEnv tmp("TMPDIR", temporary.path().string());
        ScopedEnv xdg("XDG_DATA_HOME", data.path().string());

        const std::filesystem::path folder = applicationSupportFolder();
        EXPECT_EQ(folder == data / "Velm", c.used) << folder;
        EXPECT_EQ(modeOf(folder) & 0777, 0700u);
        // Whichever folder was chosen must belong to the effective user, the id under which the
        // process creates files.
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid());
        if (!c.used) {
            EXPECT_EQ(modeOf(data / "Velm") & 0777, before) << "another user's folder is left alone";
        }
    }
}
