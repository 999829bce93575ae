// A leading "~" in a typed path: this user's home, another user's, or the path unchanged.
#include "Base/TildePath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velm {
namespace {

TEST(TildePath, ExpandsOnlyALeadingTildeOfAKnownUser) {
    const char* saved = std::getenv("HOME");
    const std::string old = saved ? saved : "";
    ::setenv("HOME", "/home/mochi", 1);
    const passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string rootHome = root->pw_dir;
    const std::string rootName = root->pw_name;
    struct Case {
        std::string path;
        std::string expanded;
    };
    for (const Case& c : std::vector<Case>{
             {"~", "/home/mochi"},
             {"~/shop.sqlite", "/home/mochi/shop.sqlite"},
             {"~" + rootName + "/key", rootHome + "/key"},
             {"~" + rootName, rootHome},
             {"~no-such-user-of-velm/key", "~no-such-user-of-velm/key"},
             {"data/~/shop.sqlite", "data/~/shop.sqlite"},
             {"/srv/~shop", "/srv/~shop"},
             {"", ""},
         })
        EXPECT_EQ(expandingTilde(c.path), c.expanded) << c.path;

    // Without HOME the password database names this user's home.
    ::unsetenv("HOME");
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(expandingTilde("~/x"), std::string(self->pw_dir) + "/x");
    if (saved)
        ::setenv("HOME", old.c_str(), 1);
}

} // namespace
} // namespace velm
