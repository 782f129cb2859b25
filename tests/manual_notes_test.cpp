// The manual's notes beyond a module's description: headings, paragraphs and
// tables for the page and for a module, as the DAW plugins' facts arrive.
#include <sstream>
#include <string>

#include "doc.h"
#include "pack_fixture.h"

namespace {

using vexhost::ManualNotes;

class ManualNotesTest : public PackFixture {
protected:
    // The page for these notes; empty with the message when it is refused.
    std::string Page(const std::string& text, std::string* error) {
        std::istringstream in(text);
        ManualNotes notes;
        if (!vexhost::ReadManualNotes(in, &notes, error)) return "";
        std::ostringstream out;
        if (!vexhost::WriteHtmlManual(pack, "", notes, "", out, error)) return "";
        return out.str();
    }
};

TEST_F(ManualNotesTest, BlocksBecomeHeadingsParagraphsAndTables) {
    std::string error;
    const std::string page = Page(
        "block\t*\theading\tPlugins\n"
        "block\t*\theader\tFormat\tWhere\n"
        "block\t*\trow\tVST3\t~/.vst3 & <here>\n"
        "block\twz_4Shaping\ttext\tAs a plugin.\n"
        "block\twz_4Shaping\theader\tA\n"
        "block\twz_4Shaping\trow\tone\n"
        "block\twz_4Shaping\theader\tB\n"
        "block\twz_4Shaping\trow\ttwo\n",
        &error);
    ASSERT_FALSE(page.empty()) << error;
    EXPECT_NE(page.find("<h2>Plugins</h2>\n<table>\n<tr><th>Format</th><th>Where</th></tr>\n"
                        "<tr><td>VST3</td><td>~/.vst3 &amp; &lt;here&gt;</td></tr>\n</table>"),
              std::string::npos);
    // Two header lines make two tables, at the end of the module's section.
    const size_t shaper = page.find(
        "<p>As a plugin.</p>\n<table>\n<tr><th>A</th></tr>\n"
        "<tr><td>one</td></tr>\n</table>\n<table>\n<tr><th>B</th>");
    ASSERT_NE(shaper, std::string::npos);
    EXPECT_EQ(page.find("</section>", shaper), page.find("</table>\n</section>", shaper) + 9);
}

TEST_F(ManualNotesTest, MalformedOrUnknownBlocksAreRefused) {
    const struct {
        const char* notes;
        const char* message;
    } cases[] = {
        {"block\t*\ttext\n", "line 1: expected"},
        {"block\t*\ttext\ta\tb\n", "line 1: expected"},
        {"block\t*\tpicture\ta\n", "line 1: expected"},
        {"block\twz_NoSuchModule\ttext\ta\n", "\"wz_NoSuchModule\", which the pack does not list"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(Page(c.notes, &error).empty()) << c.notes;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.notes << ": " << error;
    }
}

}  // namespace
