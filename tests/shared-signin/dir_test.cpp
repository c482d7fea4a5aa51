/*
 * Checks how the sign-in directory is chosen, first with environment values passed in and then
 * with those of the process. A non-empty named directory wins as it stands; otherwise the base is
 * an absolute runtime directory, then an absolute TMPDIR, then /tmp. The name below the base ends
 * in a hash of HOME.
 */
#include "signin/dir.h"

#include <gtest/gtest.h>

#include "store_test_util.h"

namespace {

using signin::SigninDirEnv;

TEST(SigninDir, ChoosesTheDirectoryFromTheEnvironment)
{
    struct Case {
        const char* what;
        // In the cases below the values stand in the order named directory, runtime directory,
        // TMPDIR, HOME; {} means unset.
        SigninDirEnv env;
        std::string dir;
    };
    const Case cases[] = {
        {"HOME unset, runtime dir set", {{}, "/run/user/1000", {}, {}}, "/run/user/1000/kelmo-signin-84222325"},
        {"HOME empty", {{}, "/run/user/1000", {}, ""}, "/run/user/1000/kelmo-signin-84222325"},
        {"HOME set, runtime dir unset", {{}, {}, {}, "/home/alice"}, "/tmp/kelmo-signin-13a54afa"},
        {"runtime dir empty", {{}, "", {}, "/home/alice"}, "/tmp/kelmo-signin-13a54afa"},
        {"TMPDIR set", {{}, {}, "/var/tmp", "/home/alice"}, "/var/tmp/kelmo-signin-13a54afa"},
        // A relative base would follow the working directory of each shell.
        {"TMPDIR empty", {{}, {}, "", "/home/alice"}, "/tmp/kelmo-signin-13a54afa"},
        {"TMPDIR relative", {{}, {}, "var/tmp", "/home/alice"}, "/tmp/kelmo-signin-13a54afa"},
        {"runtime dir relative", {{}, "run/user/1000", {}, "/home/alice"}, "/tmp/kelmo-signin-13a54afa"},
        {"runtime dir relative, TMPDIR set", {{}, "./run", "/var/tmp", "/home/alice"}, "/var/tmp/kelmo-signin-13a54afa"},
        {"HOME hashed untrimmed", {{}, {}, {}, "/home/alice "}, "/tmp/kelmo-signin-61de306e"},
        {"named directory empty is ignored", {"", "/run/user/1000", {}, {}}, "/run/user/1000/kelmo-signin-84222325"},
        {"named directory used as it stands", {"/var/x", "/run/user/1000", "/t", "/home/alice"}, "/var/x"},
        {"named directory need not be UTF-8", {"/var/\xff", {}, {}, {}}, "/var/\xff"},
        {"named directory may be relative", {"signin", "/run/user/1000", {}, {}}, "signin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(signin::signin_dir_for(c.env).string(), c.dir);
    }
}

TEST(SigninDir, NameHashIsLow32BitsOfFnv1a)
{
    // Without input FNV-1a returns its 64-bit start value 0xcbf29ce484222325, whose low half is
    // 0x84222325. That is the suffix seen wherever HOME is unset or empty.
    EXPECT_EQ(signin::signin_name_hash(""), 0x84222325u);
    EXPECT_EQ(signin::signin_name_hash("/home/alice"), 0x13a54afau);
    EXPECT_NE(signin::signin_name_hash("/home/alice"), signin::signin_name_hash("/home/alicf"));
}

TEST(SigninDir, ReadsTheProcessEnvironment)
{
    signin::test::ScopedEnv env;
    // Has to be unset first, since a value here would override all the variables set below.
    env.set("KELMO_SIGNIN_DIR", std::nullopt);
    env.set("XDG_RUNTIME_DIR", "/run/user/1000");
    env.set("HOME", "/home/\xff");  // not UTF-8: hashed as no bytes
    EXPECT_EQ(signin::signin_dir().string(), "/run/user/1000/kelmo-signin-84222325");
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    // Only now does TMPDIR matter: while the runtime directory was set it was not consulted.
    // Unset, it leaves /tmp as the base.
    env.set("TMPDIR", std::nullopt);
    env.set("HOME", "/home/alice");
    EXPECT_EQ(signin::signin_dir().string(), "/tmp/kelmo-signin-13a54afa");
}

}  // namespace
