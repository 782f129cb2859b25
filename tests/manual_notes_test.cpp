// The manual's notes beyond the pack's own report: headings, paragraphs and
// tables, a module's texts and its one pin table with the DAW plugin's
// parameters in it, and pictures with a narrow form for phones; and the
// bench's lines of the same notes file.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/markup_text.h"
#include "doc/doc.h"
#include "pack_fixture.h"

namespace {

class ManualNotesTest : public PackFixture {
protected:
    // The page for these notes; empty with the message when it is refused.
    std::string Page(const std::string& text, std::string* error,
                     const std::string& picturesDir = "") {
        const vexhost::Notes notes = vexhost::ParseNotes(text);
        if (notes.manualError) {
            *error = notes.manualError.Text();
            return "";
        }
        std::ostringstream out;
        if (!vexhost::WriteHtmlManual(pack, "", notes.manual, picturesDir, out, error)) return "";
        return out.str();
    }
    // The section of the module of this id in the page (the page numbers its
    // sections by the modules' indexes).
    std::string Section(const std::string& page, const std::string& id) const {
        const int32_t index = IndexOf(id);
        const size_t start = page.find("<section id=\"module-" + std::to_string(index) + "\">");
        if (start == std::string::npos) return "";
        return page.substr(start, page.find("</section>", start) - start);
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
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
    // Each cell carries its column's header, the label of a narrow screen's card.
    EXPECT_NE(page.find("<h2>Plugins</h2>\n<table class=\"cards\">\n<thead><tr><th>Format</th>"
                        "<th>Where</th></tr></thead>\n<tbody>\n<tr><td data-label=\"Format\">VST3"
                        "</td><td data-label=\"Where\">~/.vst3 &amp; &lt;here&gt;</td></tr>\n"
                        "</tbody>\n</table>"),
              std::string::npos);
    // Two header lines make two tables, at the end of the module's section.
    const std::string shaper = Section(page, "wz_4Shaping");
    const size_t blocks = shaper.find(
        "<p>As a plugin.</p>\n<table class=\"cards\">\n<thead><tr><th>A</th></tr></thead>\n"
        "<tbody>\n<tr><td data-label=\"A\">one</td></tr>\n</tbody>\n</table>\n"
        "<table class=\"cards\">\n<thead><tr><th>B</th>");
    ASSERT_NE(blocks, std::string::npos);
    EXPECT_EQ(shaper.rfind("</table>\n"), shaper.size() - 9);
}

TEST_F(ManualNotesTest, PinRowsGiveWhatEachPinDoesWithThePluginParameterBesideIt) {
    std::string error;
    const std::string page = Page(
        "about\twz_Limiter(SSE)\tA limiter. It limits.\n"
        "exact\twz_Limiter(SSE)\tm = max(|a|, |b|).\n"
        "use\twz_Limiter(SSE)\tOn the master.\n"
        "pin\twz_Limiter(SSE)\t3\tPeak (V)\tThe ceiling.\tV · 1 V = 0 dBFS\tabove 0 V\t"
        "−2 V = off\n"
        "param\twz_Limiter(SSE)\t3\tLim\tThreshold\t−60 to 6 dB\t−1 dB\tpin = 10^(dB/20)\n"
        "pin\twz_BoolLabel\t5-20\tBool\tValue 1 to 16.\ton/off\ton or off\toff\n"
        "pin\twz_BoolLabel\t2,3\tOutput\tThe display.\ttext\tany\t—\n"
        // Keys of other readers (vexhost render's) and unknown ones are skipped.
        "inputs\twz_Limiter(SSE)\tInput 1\tInput 2\n"
        "unit\twz_Limiter(SSE)\tInput 1\tdBFS\n"
        "gain\twz_Limiter(SSE)\tInput 1\tOutput 1\n"
        "feed\twz_Limiter(SSE)\tGive both.\n"
        "later\tanything\n",
        &error);
    ASSERT_FALSE(page.empty()) << error;
    EXPECT_NE(page.find("<a href=\"#module-0\"><code>wz_Limiter(SSE)</code></a></td><td>A "
                        "limiter.</td>"),
              std::string::npos);
    const std::string limiter = Section(page, "wz_Limiter(SSE)");
    EXPECT_NE(limiter.find("<p class=\"lead\">A limiter. It limits.</p>\n<p class=\"exact\"><b>In "
                           "exact terms</b>m = max(|a|, |b|).</p>\n<p class=\"use\"><b>Typical "
                           "use</b>On the master.</p>"),
              std::string::npos);
    EXPECT_NE(limiter.find("<th>Default</th><th>In the plugin Lim</th>"), std::string::npos);
    EXPECT_NE(limiter.find(
                  "<tr><td><code class=\"pin\">Peak (V)</code><span class=\"host\">pin 3 · in · "
                  "fsample · default &quot;-2&quot;</span></td><td data-label=\"What it does\">The "
                  "ceiling.</td><td data-label=\"Unit\">V · 1 V = 0 dBFS</td><td "
                  "data-label=\"Range\">above 0 V</td><td data-label=\"Default\">−2 V = off</td>"
                  "<td data-label=\"In the plugin Lim\"><div class=\"param\"><b>Threshold</b> "
                  "−60 to 6 dB, default −1 dB<span class=\"how\">pin = 10^(dB/20)</span></div>"
                  "</td></tr>"),
              std::string::npos)
        << limiter;
    // A pin without a parameter says so in a cell that narrow screens leave out.
    EXPECT_NE(limiter.find("<td class=\"none\" data-label=\"In the plugin Lim\">—</td>"),
              std::string::npos);
    // The rows come in the notes' order; the pins they leave out follow, marked.
    EXPECT_LT(limiter.find("Peak (V)"), limiter.find(">Input 1<"));
    EXPECT_EQ(Count(limiter, "<tr class=\"undescribed\">"), 6u);
    EXPECT_NE(limiter.find("<tr class=\"undescribed\"><td><code class=\"pin\">Max Out</code>"),
              std::string::npos);

    // Sixteen pins of one name in one row; two of different directions.
    const std::string label = Section(page, "wz_BoolLabel");
    EXPECT_NE(label.find("<code class=\"pin\">Bool</code><span class=\"host\">pins 5-20 · out · "
                         "bool · GUI side</span>"),
              std::string::npos);
    EXPECT_NE(label.find("<span class=\"host\">pins 2,3 · in, out · text · GUI side</span>"),
              std::string::npos);
    EXPECT_EQ(Count(label, "<tr class=\"undescribed\">"), 5u);
    EXPECT_EQ(label.find("In the plugin"), std::string::npos);

    // A module the notes give no pins keeps the pack's own table.
    const std::string shaper = Section(page, "wz_4Shaping");
    EXPECT_NE(shaper.find("<th>Direction</th>"), std::string::npos);
    EXPECT_EQ(shaper.find("undescribed"), std::string::npos);
}

TEST_F(ManualNotesTest, APictureWithANarrowFormIsChosenByTheScreensWidth) {
    const std::string dir = ::testing::TempDir();
    std::ofstream(dir + "/wide.svg", std::ios::binary) << "<svg>wide</svg>";
    std::ofstream(dir + "/narrow.svg", std::ios::binary) << "<svg>n</svg>";
    std::string error;
    const std::string page = Page(
        "picture\twz_4Shaping\twide.svg\tBoth forms.\tnarrow.svg\n"
        "picture\twz_4Shaping\twide.svg\tOne for all.\n",
        &error, dir);
    ASSERT_FALSE(page.empty()) << error;
    // base64 of "<svg>n</svg>" and of "<svg>wide</svg>".
    EXPECT_NE(page.find("<figure><picture><source media=\"(max-width: 40rem)\" "
                        "srcset=\"data:image/svg+xml;base64,PHN2Zz5uPC9zdmc+\"><img "
                        "src=\"data:image/svg+xml;base64,PHN2Zz53aWRlPC9zdmc+\" "
                        "alt=\"wz_4Shaping: wide.svg\"></picture><figcaption>Both forms."
                        "</figcaption></figure>\n<figure><img src=\"data:image/svg+xml;base64,"
                        "PHN2Zz53aWRlPC9zdmc+\" alt=\"wz_4Shaping: wide.svg\"><figcaption>One "
                        "for all.</figcaption></figure>"),
              std::string::npos);

    EXPECT_TRUE(
        Page("picture\twz_4Shaping\twide.svg\tNo narrow.\tmissing.svg\n", &error, dir).empty());
    EXPECT_NE(error.find("cannot read the picture " + dir + "/missing.svg (no such file)"),
              std::string::npos)
        << error;
}

// A picture is a regular file of at most 16 MiB, read as far as that and no
// further: a folder, a device or a file past the size is refused by name.
TEST_F(ManualNotesTest, APictureThatIsNoFileOrTooLargeIsRefused) {
    namespace fs = std::filesystem;
    const std::string dir = ::testing::TempDir() + "/manual_pictures";
    fs::create_directories(dir + "/folder.svg");
    {
        std::ofstream big(dir + "/big.svg", std::ios::binary);
        big << "<svg>";
    }
    fs::resize_file(dir + "/big.svg", (uintmax_t{16} << 20) + 1);
    const struct {
        std::string file, message;
    } cases[] = {
        {"folder.svg", "cannot read the picture " + dir + "/folder.svg (a directory)"},
        {"big.svg", "cannot read the picture " + dir +
                        "/big.svg (larger than 16 MiB, the most a picture may hold)"},
        {"../../../../../../../../dev/zero", "/dev/zero (not a regular file)"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(Page("picture\twz_4Shaping\t" + c.file + "\tA.\n", &error, dir).empty());
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    fs::remove_all(dir);
}

// Texts in HTML (and SVG): the markup characters as entities, control
// characters as blanks, and every byte that starts no whole UTF-8 sequence
// (the maximal run of them) as one U+FFFD, so that any name keeps the
// document well-formed.
TEST(XmlText, EscapesMarkupAndReplacesWhatIsNotUtf8) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;"},
        {"tab\tline\n\x01", "tab line  "},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xCE\xA9",
         "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xCE\xA9"},
        {"x\xFFy", "x" + r + "y"},
        {"\xE2\x82", r},                      // cut short: one
        {"\xE2\x82<", r + "&lt;"},            // cut short by markup
        {"\xC0\xAF", r + r},                  // an overlong '/'
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\x80\xBF", r + r},                  // continuation bytes alone
        {"\xEF\xBF\xBE\xEF\xBF\xBF", r + r},  // the non-characters XML leaves out
        {"\xF0\x9F\x8E", r},                  // a four-byte form cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vexhost::XmlText(c.in), c.out) << c.in;
        EXPECT_EQ(vexhost::ValidUtf8(vexhost::XmlText(c.in)), vexhost::XmlText(c.in));
    }
    EXPECT_EQ(vexhost::ValidUtf8("a\xFF<"), "a" + r + "<") << "ValidUtf8 escapes nothing";
}

// Notes whose texts are not UTF-8 still make a page that is.
TEST_F(ManualNotesTest, NotesThatAreNotUtf8MakeAPageThatIs) {
    std::string error;
    const std::string page = Page(
        "title\tManual \xFF\n"
        "about\twz_Limiter(SSE)\tA \xC3 limiter <b>.\n",
        &error);
    ASSERT_FALSE(page.empty()) << error;
    EXPECT_EQ(vexhost::ValidUtf8(page), page);
    EXPECT_NE(page.find("<h1>Manual \xEF\xBF\xBD</h1>"), std::string::npos);
    EXPECT_NE(page.find("A \xEF\xBF\xBD limiter &lt;b&gt;."), std::string::npos);
}

TEST_F(ManualNotesTest, NotesThatAreMalformedOrDoNotFitThePackAreRefused) {
    const std::string row = "\tdoes\tunit\trange\tdefault\n";
    const struct {
        std::string notes;
        std::string message;
    } cases[] = {
        // Lines of a key the manual reads, with the wrong fields.
        {"block\t*\ttext\n", "line 1: expected block"},
        {"block\t*\ttext\ta\tb\n", "line 1: expected block"},
        {"block\t*\tpicture\ta\n", "line 1: expected block"},
        {"title\n", "line 1: expected title"},
        {"# a comment\n\nabout\twz_4Shaping\n", "line 3: expected about"},
        {"exact\twz_4Shaping\ta\tb\n", "line 1: expected exact"},
        {"picture\twz_4Shaping\ta.svg\n", "line 1: expected picture"},
        {"pin\twz_Limiter(SSE)\t3\tPeak (V)\tdoes\tunit\trange\n", "line 1: expected pin"},
        {"param\twz_Limiter(SSE)\t3\tLim\tThreshold\t-60 to 6\t-1\n", "line 1: expected param"},
        // Pin lists that are no index, range or list.
        {"pin\twz_Limiter(SSE)\tx\tPeak (V)" + row, "line 1: expected pin"},
        {"pin\twz_Limiter(SSE)\t\tPeak (V)" + row, "line 1: expected pin"},
        {"pin\twz_Limiter(SSE)\t5-3\tOutput 1" + row, "line 1: expected pin"},
        {"pin\twz_Limiter(SSE)\t1,\tInput 2" + row, "line 1: expected pin"},
        {"pin\twz_Limiter(SSE)\t-3\tPeak (V)" + row, "line 1: expected pin"},
        {"pin\twz_Limiter(SSE)\t99999\tPeak (V)" + row, "line 1: expected pin"},
        {"pin\twz_Limiter(SSE)\t0-9999\tPeak (V)" + row, "line 1: expected pin"},
        // Notes of a module the pack does not list.
        {"block\twz_NoSuchModule\ttext\ta\n", "\"wz_NoSuchModule\", which the pack does not list"},
        {"use\twz_NoSuchModule\ta\n", "\"wz_NoSuchModule\", which the pack does not list"},
        {"pin\twz_NoSuchModule\t0\tIn" + row, "\"wz_NoSuchModule\", which the pack does not list"},
        // Pins the module does not have, or not by that name.
        {"pin\twz_Limiter(SSE)\t3\tPeak" + row,
         "pin 3 of \"wz_Limiter(SSE)\" as \"Peak\", which the pack calls \"Peak (V)\""},
        {"pin\twz_Limiter(SSE)\t5-7\tOutput 1" + row,
         "pin 6 of \"wz_Limiter(SSE)\" as \"Output 1\", which the pack calls \"Output 2\""},
        {"pin\twz_Limiter(SSE)\t7\tOutput 3" + row,
         "pin 7 of \"wz_Limiter(SSE)\", which has 7 pins"},
        {"pin\twz_BoolLabel\t5-20\tBool" + row + "pin\twz_BoolLabel\t12\tBool" + row,
         "pin 12 of \"wz_BoolLabel\" twice"},
        {"pin\twz_Limiter(SSE)\t3\tPeak (V)" + row +
             "param\twz_Limiter(SSE)\t4\tLim\tRelease\t1 to 2000 ms\t150 ms\t/ 10\n",
         "the parameter \"Release\" to pin 4 of \"wz_Limiter(SSE)\", which no pin line describes"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(Page(c.notes, &error).empty()) << c.notes;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.notes << ": " << error;
    }
}

// The bench's lines: each case's module and the pins it sets, in the line's
// order; a malformed line or a second line for a case ends their reading,
// and the lines before it stand.
TEST(NotesFile, BenchLinesGiveEachCaseItsModuleAndItsPins) {
    const vexhost::Notes notes = vexhost::ParseNotes(
        "bench\twz_Limiter(SSE)\tlimiter\tPeak (V)\tRelease (V)\n"
        "bench\twz_DSPdB2Volts\tconverter\n");
    EXPECT_FALSE(notes.benchError) << notes.benchError.Text();
    ASSERT_EQ(notes.benchCases.size(), 2u);
    EXPECT_EQ(notes.benchCases.at("limiter").moduleId, "wz_Limiter(SSE)");
    EXPECT_EQ(notes.benchCases.at("limiter").pins,
              (std::vector<std::string>{"Peak (V)", "Release (V)"}));
    EXPECT_TRUE(notes.benchCases.at("converter").pins.empty());

    const struct {
        std::string notes;
        std::string message;
    } refused[] = {
        {"bench\twz_DSPdB2Volts\n", "line 1: a bench line is"},
        {"bench\t\tconverter\n", "line 1: a bench line is"},
        {"bench\twz_4Shaping\tshaper\tY4\t\n", "line 1: a bench line is"},
        {"bench\twz_4Shaping\tshaper\nbench\twz_4Shaping\tshaper\tY4\n",
         "line 2: a second bench line for 'shaper'"},
    };
    for (const auto& c : refused) {
        const vexhost::Notes bad = vexhost::ParseNotes(c.notes);
        EXPECT_NE(bad.benchError.Text().find(c.message), std::string::npos)
            << c.notes << ": " << bad.benchError.Text();
        EXPECT_FALSE(bad.manualError) << c.notes;
    }
}

}  // namespace
