// The host-file tool as a sysop uses it.
#include <gtest/gtest.h>

#include "e2e/door_runner.h"

using namespace door_e2e;

namespace {

// Runs the tool to its end with input as its standard input. The runner closes that pipe after
// writing, so a call without input gives the tool an immediate end of file.
RunResult tool(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions o;
    o.program = hostfile_binary();
    o.args = args;
    o.stdin_data = input;
    return run_door(o);
}

// Follows one drop file through the four commands, each step working on what the step before left
// on disk. The record is also read back directly, so write and set are not judged by show alone.
TEST(HostFileTool, WriteShowSetDiff) {
    FixtureHome home;
    std::string drop = home.path("MVRDOOR.DA0");
    RunResult w = tool({"write", "caller", drop}, "user_name = Night Owl\nsecurity_level = 20\nansi = yes\n");
    ASSERT_EQ(w.exit_code, 0) << w.err;
    CallerRecord c = home.read_caller();
    EXPECT_EQ(c.user_name().str(), "Night Owl");
    EXPECT_EQ(c.security_level(), 20);
    EXPECT_TRUE(c.ansi());
    // Three fields were given, yet the file has the full record size: fields left out still take
    // up their bytes.
    EXPECT_EQ(home.read("MVRDOOR.DA0").size(), CallerRecord::size);

    RunResult s = tool({"show", "caller", drop});
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_EQ(s.out.rfind("user_name = \"Night Owl\"\nlocation = \"\"\n", 0), 0u) << s.out;
    EXPECT_NE(s.out.find("\nsecurity_level = 20\n"), std::string::npos);
    EXPECT_NE(s.out.find("\nansi = yes\n"), std::string::npos);

    // The copy has to be taken before set changes the file, as diff needs the earlier state to
    // compare with.
    home.write("BEFORE", home.read("MVRDOOR.DA0"));
    RunResult set = tool({"set", "caller", drop}, "location = Harbour\n");
    ASSERT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(home.read_caller().user_name().str(), "Night Owl");   // kept
    EXPECT_EQ(home.read_caller().location().str(), "Harbour");

    RunResult d = tool({"diff", "caller", home.path("BEFORE"), drop});
    // Exit codes follow the habit of diff: 0 for equal files, 1 for a difference; the tests below
    // show 2 for errors.
    EXPECT_EQ(d.exit_code, 1);
    EXPECT_EQ(d.out, "location: \"\" -> \"Harbour\"\n");
    RunResult same = tool({"diff", "caller", drop, drop});
    EXPECT_EQ(same.exit_code, 0);
    EXPECT_EQ(same.out, "");
}

TEST(HostFileTool, UnknownFieldIsAnErrorWithItsLine) {
    FixtureHome home;
    RunResult r = tool({"write", "host", home.path("MORVANE.CF0")}, "board_name = X\n\nboard_colour = 3\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "korven-hostfile: line 3: unknown field 'board_colour'\n");
    EXPECT_FALSE(home.exists("MORVANE.CF0"));
}

TEST(HostFileTool, ShowWhatTheOtherFilesHold) {
    FixtureHome home;
    ASSERT_EQ(tool({"write", "node", home.path("NODE.CFG")}, "records = 10\nnode.3.status = 5\n").exit_code, 0);
    // The records line sets the length although a single record is described: 10 records of 346
    // bytes make 3460.
    EXPECT_EQ(home.read("NODE.CFG").size(), 3460u);
    RunResult s = tool({"show", "node", home.path("NODE.CFG")});
    EXPECT_NE(s.out.find("\nnode.3.status = 5\n"), std::string::npos) << s.out;
    ASSERT_EQ(tool({"write", "protocol", home.path("PROTOCOL.CFG")}, "protocol_name.2 = Ymodem\n").exit_code, 0);
    EXPECT_EQ(home.read("PROTOCOL.CFG").size(), 380u);
    EXPECT_NE(tool({"show", "protocol", home.path("PROTOCOL.CFG")}).out.find("protocol_name.2 = \"Ymodem\"\n"),
              std::string::npos);
    ASSERT_EQ(tool({"write", "bbs", home.path("BBS.DAT")}, "total_calls = 9\n").exit_code, 0);
    EXPECT_EQ(home.read("BBS.DAT").size(), 139u);
    ASSERT_EQ(tool({"write", "conference", home.path("CONFER.CFG")}, "conference.3.conference_name = Files\n").exit_code,
              0);
    // Without a records line the highest number named decides the length. Conferences count from
    // 1, so conference.3 gives three records; nodes count from 0.
    EXPECT_EQ(home.read("CONFER.CFG").size(), 3u * 718u);
}

TEST(HostFileTool, EmptyFilesAndLongNodeFiles) {
    FixtureHome home;
    home.write("EMPTY1", "");
    home.write("EMPTY2", "");
    // Two empty files compare as equal, both for a kind with one record and for a kind with many.
    for (const char* kind : {"caller", "node"}) {
        RunResult d = tool({"diff", kind, home.path("EMPTY1"), home.path("EMPTY2")});
        EXPECT_EQ(d.exit_code, 0) << kind << ": " << d.err;
        EXPECT_EQ(d.out, "") << kind;
        EXPECT_EQ(d.err, "") << kind;
    }
    // A NODE.CFG past 10,000 records: what show prints, write takes.
    ASSERT_EQ(tool({"write", "node", home.path("NODE.CFG")}, "records = 10002\nnode.10001.status = 8\n").exit_code, 0);
    // Number 10001 is the last record of 10002, since node numbers start at 0.
    EXPECT_EQ(home.read("NODE.CFG").size(), 10002u * 346u);
    RunResult s = tool({"show", "node", home.path("NODE.CFG")});
    ASSERT_EQ(s.exit_code, 0);
    EXPECT_NE(s.out.find("\nnode.10001.status = 8\n"), std::string::npos);
    // The printed text goes back in unchanged, and the byte comparison below proves that show
    // leaves out nothing that write needs.
    RunResult w = tool({"write", "node", home.path("AGAIN.CFG")}, s.out);
    EXPECT_EQ(w.exit_code, 0) << w.err;
    EXPECT_EQ(home.read("AGAIN.CFG"), home.read("NODE.CFG"));
}

// show on a file of the wrong kind: shorter than one record is an error in
// one line; a drop file or configuration that is longer is shown with a warning.
TEST(HostFileTool, ShowOfAFileOfTheWrongKind) {
    FixtureHome home;
    home.write_caller(sample_caller(), 2);
    home.write_host(sample_host(), 2);
    // 100 bytes is less than one node record of 346, which makes this the too-short case.
    home.write("NODE.CFG", std::string(100, '\0'));
    const std::string drop = home.path("MVRDOOR.DA2"), config = home.path("MORVANE.CF2");
    // Expected results for each kind and path. The last row gets no warning even though 15211 is
    // not a multiple of 380: forty records end at 15200.
    struct Case {
        std::string kind, path;
        int code;
        std::string err;
    } cases[] = {
        {"host", drop, 2, "korven-hostfile: " + drop + " is 1704 bytes long, shorter than one host record (15211 bytes): "
                          "not a file of that kind\n"},
        {"node", home.path("NODE.CFG"), 2, "korven-hostfile: " + home.path("NODE.CFG") +
                                               " is 100 bytes long, shorter than one node record (346 bytes): not a file of that kind\n"},
        {"caller", config, 0, "korven-hostfile: warning: " + config + " is 15211 bytes long, a caller record 1704: "
                              "a file of another kind? Its first 1704 bytes are shown\n"},
        {"caller", drop, 0, ""},
        {"host", config, 0, ""},
        {"protocol", config, 0, ""},   // PROTOCOL.CFG may hold more records than the first
    };
    for (const Case& c : cases) {
        RunResult r = tool({"show", c.kind, c.path});
        EXPECT_EQ(r.exit_code, c.code) << c.kind << " " << c.path;
        EXPECT_EQ(r.err, c.err) << c.kind << " " << c.path;
        // A refusal prints nothing on standard output, while a warning goes to standard error and
        // the fields are still shown.
        EXPECT_EQ(r.out.empty(), c.code != 0) << c.kind << " " << c.path;
    }
}

TEST(HostFileTool, Usage) {
    RunResult r = tool({"frobnicate", "caller"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("usage: korven-hostfile write KIND FILE"), std::string::npos);
    EXPECT_EQ(tool({"show", "caller", "/nonexistent/file"}).exit_code, 2);
    // The fields the usage names are fields of their kinds.
    FixtureHome home;
    // Each entry uses a real record number, because the usage text shows the letter N in that
    // place and write needs a number.
    const struct {
        const char* kind;
        const char* field;
    } named[] = {{"node", "node.0.text_0"}, {"node", "node.0.status"}, {"conference", "conference.1.conference_name"}};
    for (const auto& n : named) {
        // Swaps the one digit after the first dot for N, so "node.0.text_0" is looked up as
        // "node.N.text_0". This works for single-digit numbers.
        EXPECT_NE(r.err.find(std::string(n.field).replace(std::string(n.field).find('.') + 1, 1, "N")), std::string::npos)
            << n.field;
        RunResult w = tool({"write", n.kind, home.path("F")}, std::string(n.field) + " = 1\n");
        EXPECT_EQ(w.exit_code, 0) << n.field << ": " << w.err;
    }
}

}  // namespace
