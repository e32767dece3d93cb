// Where a job's unfinished file goes and what it may be: plughost's real jobs onto an output that
// is there. The unfinished file has the old file's rights from its first byte, and the finished
// output keeps them; its name fits beside an output whose name is as long as a name may be; where
// none can be made (a folder the user may not write to) the job is refused, touching nothing, unless
// --write-directly asks to write the output in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "plughost_jobs.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

struct stat stat_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

// The one name in the folder that is not among `known`.
std::string other_name(const std::string& folder, const std::set<std::string>& known) {
    for (const auto& name : listing(folder))
        if (!known.count(name)) return name;
    return "";
}

// A private recording, owned by another user where the test may give it away (root): the job's
// unfinished file is no more readable than it, and the finished output is it again, mode and owner.
// A hard link to the old file keeps the old bytes.
TEST(OutputPlace, TheOldFilesModeAndOwnerAreKeptFromTheFirstByte) {
    const std::string folder = fresh_folder("rights-kept");
    const Bytes input = stream("p23.m2v");
    const Bytes old(20000, 0x42);
    write_file(folder + "/out.m2v", old);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((folder + "/out.m2v").c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod((folder + "/out.m2v").c_str(), 0600), 0);
    fs::create_hard_link(folder + "/out.m2v", folder + "/link.m2v");
    const struct stat before = stat_of(folder + "/out.m2v");

    Feed feed(folder + "/in.m2v");
    Job job(folder, "in.m2v", "out.m2v");
    ASSERT_TRUE(feed.open());
    ASSERT_TRUE(feed.write(input, 0, 4 * 32768));
    const std::string partial = "." + std::string("out.m2v") + ".partial-" + std::to_string(job.pid());
    ASSERT_TRUE(grows_to(folder + "/" + partial, 32768));
    const struct stat unfinished = stat_of(folder + "/" + partial);
    EXPECT_EQ(unfinished.st_mode & 07777, 0600u) << "the unfinished file is more open than the old one";
    EXPECT_EQ(unfinished.st_uid, before.st_uid);
    EXPECT_EQ(unfinished.st_gid, before.st_gid);
    ASSERT_TRUE(feed.write(input, 4 * 32768, input.size()));
    feed.end();
    EXPECT_EQ(job.wait(), 0) << job.messages();

    const struct stat after = stat_of(folder + "/out.m2v");
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_TRUE(read_file(folder + "/out.m2v") == input);
    EXPECT_TRUE(read_file(folder + "/link.m2v") == old) << "the hard link was not split";
    EXPECT_EQ(listing(folder), (std::set<std::string>{"in.m2v", "link.m2v", "out.m2v"}));
}

// Output names of 255 bytes, the most a name may have (one of two-byte characters cut mid-way
// would be no name): the unfinished file's name is cut to fit, and the job finishes.
TEST(OutputPlace, TheUnfinishedFilesNameFitsBesideTheLongestName) {
    std::string accented;
    while (accented.size() + 2 <= 251) accented += "\xC3\xA9";  // é
    for (const std::string& name : {std::string(251, 'x') + ".m2v", accented + "x.m2v"}) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        ASSERT_EQ(name.size(), 255u);
        const std::string folder = fresh_folder("long-name-" + std::to_string(name[0] == 'x'));
        write_file(folder + "/" + name, Bytes(20000, 0x42));
        const Bytes input = stream("p23.m2v");
        Feed feed(folder + "/in.m2v");
        Job job(folder, "in.m2v", name);
        ASSERT_TRUE(feed.open());
        ASSERT_TRUE(feed.write(input, 0, 4 * 32768));
        std::string partial;
        for (int i = 0; i < 12000 && partial.empty(); ++i, usleep(10000)) partial = other_name(folder, {"in.m2v", name});
        ASSERT_FALSE(partial.empty()) << job.messages();
        EXPECT_LE(partial.size(), 255u);
        EXPECT_EQ(partial.find(".partial-" + std::to_string(job.pid())), partial.size() - 9 - std::to_string(job.pid()).size())
            << partial;
        ASSERT_TRUE(feed.write(input, 4 * 32768, input.size()));
        feed.end();
        EXPECT_EQ(job.wait(), 0) << job.messages();
        EXPECT_TRUE(read_file(folder + "/" + name) == input);
        EXPECT_EQ(listing(folder), (std::set<std::string>{"in.m2v", name}));
    }
}

// A folder the user may not write to, the output in it writable: no unfinished file can be made
// there. The job is refused before it starts, with the system's reason and the way round; with
// --write-directly the output is written in place.
TEST(OutputPlace, WithoutRoomForTheUnfinishedFileTheJobIsRefusedUnlessAskedToWriteDirectly) {
    const std::string folder = fresh_folder("locked");
    const Bytes input = stream("p23.m2v");
    const Bytes old(20000, 0x42);
    write_file(folder + "/in.m2v", input);
    write_file(folder + "/out.m2v", old);
    // Root writes any folder: the jobs run as nobody then, the output theirs.
    const uid_t as = ::geteuid() == 0 ? nobody : static_cast<uid_t>(-1);
    if (as == nobody) {
        ASSERT_EQ(::chown((folder + "/out.m2v").c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    struct Unlock {
        std::string folder;
        ~Unlock() { ::chmod(folder.c_str(), 0755); }
    } unlock{folder};
    const struct stat before = stat_of(folder + "/out.m2v");

    {
        Job job(folder, "in.m2v", "out.m2v", {"--frame-rate", "23.976", "--json"}, as);
        EXPECT_EQ(job.wait(), 2) << job.messages();
        EXPECT_NE(job.messages().find("no unfinished file can be made beside 'out.m2v'"), std::string::npos)
            << job.messages();
        EXPECT_NE(job.messages().find("Permission denied"), std::string::npos) << job.messages();
        EXPECT_NE(job.messages().find("--write-directly"), std::string::npos) << job.messages();
        EXPECT_NE(job.messages().find("\"reason\": \"no_unfinished_file\""), std::string::npos) << job.messages();
        const struct stat after = stat_of(folder + "/out.m2v");
        EXPECT_TRUE(read_file(folder + "/out.m2v") == old);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(listing(folder), (std::set<std::string>{"in.m2v", "out.m2v"}));
    }
    {
        Job job(folder, "in.m2v", "out.m2v", {"--frame-rate", "23.976", "--write-directly"}, as);
        EXPECT_EQ(job.wait(), 0) << job.messages();
        EXPECT_NE(job.messages().find("'out.m2v' is written in place, as --write-directly asks"), std::string::npos)
            << job.messages();
        EXPECT_TRUE(read_file(folder + "/out.m2v") == input);
        EXPECT_EQ(listing(folder), (std::set<std::string>{"in.m2v", "out.m2v"}));
    }
    // Standard output redirected there: the shell has emptied the file already, and the stream goes
    // where it put it.
    {
        write_file(folder + "/out.m2v", old);
        const std::string as_user = as == nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        int status = -1;
        const std::string said = run("cd " + quote(folder) + " && " + as_user + "sh -c " +
                                         quote(quote(PLUGHOST) + " pulldown in.m2v - --frame-rate 23.976 > out.m2v") +
                                         " 2>&1",
                                     &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_TRUE(read_file(folder + "/out.m2v") == input);
        EXPECT_EQ(listing(folder), (std::set<std::string>{"in.m2v", "out.m2v"}));
    }
}

}  // namespace
}  // namespace e2e
