/*
 * Checks how redirections are split off a command line, from a given start position, into names
 * for input, output and error. Each table row is parsed on a fresh line and result, so no row
 * depends on another. A good line is cut down to what stands before the redirections, and a bad
 * one must leave line and result alone.
 */
#include "exec/redirections.h"

#include <gtest/gtest.h>

namespace {

std::string text(const std::optional<PString>& s) { return s ? s->str() : "(none)"; }

TEST(Redirections, EachFormAndWhatIsLeft) {
    struct Case {
        const char* line;
        // Index where parsing begins; in "x >&ERR.TXT" it is 2, the ">" itself.
        std::size_t start;
        bool ok;
        const char* left;
        const char* in;
        const char* out;
        const char* err;
    } cases[] = {
        {"/C sort < IN.TXT > OUT.TXT", 8, true, "/C sort ", "IN.TXT", "OUT.TXT", "(none)"},
        {"/C dir >> LOG.TXT", 7, true, "/C dir ", "(none)", ">LOG.TXT", "(none)"},
        {"x >&ERR.TXT", 2, true, "x ", "(none)", "(none)", "ERR.TXT"},
        {"x >&> ERR.TXT  ", 2, true, "x ", "(none)", "(none)", ">ERR.TXT"},
        {"x>C:\\TMP\\A.TXT<B", 1, true, "x", "B", "C:\\TMP\\A.TXT", "(none)"},
        {"x > A.TXT,rest", 2, false, "", "", "", ""},       // a name ends at a delimiter: "," is left over
        {"x >", 2, false, "", "", "", ""},                  // no name
        {"x > ", 2, false, "", "", "", ""},
        {"x > A > B", 2, false, "", "", "", ""},            // the same stream twice
        {"x < A < B", 2, false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        PString line(c.line);
        Redirections r;
        // A value set beforehand shows whether a failed parse writes into the result.
        r.output = PString("untouched");
        EXPECT_EQ(parse_redirections(line, c.start, r), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(line, c.left) << c.line;
            EXPECT_EQ(text(r.input), c.in) << c.line;
            EXPECT_EQ(text(r.output), c.out) << c.line;
            EXPECT_EQ(text(r.error), c.err) << c.line;
        } else {
            EXPECT_EQ(line, c.line) << c.line;
            EXPECT_EQ(text(r.output), "untouched") << c.line;
        }
    }
}

}  // namespace
