/*
 * Tests atomic file writing, along with UUID text and the equality of VelmError. The file tests
 * write into a fresh temporary folder and then check contents, mode or the list of entries, where
 * a leftover temporary file would show. Another process's running save is imitated with a file
 * lock.
 */
#include "Base/AtomicFile.h"
#include "Base/UUID.h"
#include "Base/VelmError.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velm;

TEST(AtomicFile, ReplacesContentsWithPrivateMode) {
    test::TempFolder dir;
    auto file = dir / "data.json";
    // Two writes cover both creating the file and replacing one that exists.
    writeFileAtomically(file, "first");
    writeFileAtomically(file, "second");
    EXPECT_EQ(test::readFile(file), "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the target is left: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, FailedWriteLeavesOldFileUntouched) {
    test::TempFolder dir;
    auto file = dir / "data.json";
    writeFileAtomically(file, "original");
    // A file-size limit makes the write fail part-way, even for root.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    // The limit applies to the whole process, so the old one is kept and put back before anything
    // else is written.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Four bytes are fewer than the 24 of the new contents, so the write cannot finish; with
    // SIGXFSZ ignored it gets an error instead of the process being killed. Only the soft limit is
    // lowered, since an unprivileged process could not raise the hard one again.
    small.rlim_cur = 4;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // EXPECT and not ASSERT, so that the limit and the signal handler below are restored even when
    // this check fails.
    EXPECT_THROW(writeFileAtomically(file, "much longer new contents"), VelmError);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(test::readFile(file), "original");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, TemporariesOfAKilledSaveGoAtTheNextSaveAndThoseInUseStay) {
    test::TempFolder dir;
    auto file = dir / "connections.json";
    auto plant = [&](const std::string& name) {
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement.
        std::ofstream(dir / name) << "partial";
        return dir / name;
    };
    plant(".connections.json.a1B2c3");                   // a save killed part-way
    plant(".connections.json.Zz9Yy8");                   // another
    const auto inUse = plant(".connections.json.Q0w9E8"); // a save running now in another process
    const int writer = ::open(inUse.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // A flock lock belongs to the open file description, so it also conflicts with a lock tried
    // through another descriptor in this same process.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    // These three are near misses of the dot, target name, dot and six characters above: another
    // target, seven characters, and no leading dot.
    plant(".history.json.a1B2c3");      // another file's
    plant(".connections.json.longer1"); // not one of ours
    plant("connections.json.a1B2c3");

    writeFileAtomically(file, "new");
    EXPECT_EQ(test::readFile(file), "new");
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
    // Compared as a set because directory order is unspecified. Of the three matching temporaries
    // only the locked one remains.
    EXPECT_EQ(left, (std::set<std::string>{"connections.json", ".connections.json.Q0w9E8", ".history.json.a1B2c3",
                                           ".connections.json.longer1", "connections.json.a1B2c3"}));
    ::close(writer);
}

TEST(AtomicFile, MissingFolderFailsWithMessage) {
    test::TempFolder dir;
    try {
        writeFileAtomically(dir / "missing" / "data.json", "x");
        FAIL();
    } catch (const VelmError& e) {
        EXPECT_NE(std::string(e.what()).find("data.json"), std::string::npos);
    }
}

TEST(UUID, RoundTripsThroughText) {
    UUID a = UUID::random(), b = UUID::random();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.uuidString().size(), 36u);
    // Index 14 starts the third group (8 + 1 + 4 + 1 = 14), where the version digit stands; 4
    // marks a random UUID.
    EXPECT_EQ(a.uuidString()[14], '4');
    EXPECT_EQ(UUID::parse(a.uuidString()), a);
    // Lower case is accepted on input, but the text always comes out in upper case.
    auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Rejected in turn: no text, no hyphens, a G that is no hex digit, and a leading blank.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            " E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;
}

TEST(VelmError, CasesAndTexts) {
    EXPECT_STREQ(VelmError::cancelled().what(), "Cancelled");
    EXPECT_STREQ(VelmError::message("").what(), "");
    EXPECT_NE(VelmError::cancelled(), VelmError::message("Cancelled"));
    EXPECT_EQ(VelmError::message("x"), VelmError::message("x"));
}
