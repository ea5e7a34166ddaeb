/*
 * Checks how a site's encoding is found and what follows from it. The first tests hand labels and
 * page starts straight to EncodingOfLabel and PrescanEncoding, with expectations taken from public
 * conformance tables and from cases written here. The SiteTest ones write whole sites into the
 * temporary folder, run an update and compare the files byte for byte, since the encoding found in
 * the prefix decides how the markers, the page path and the headline are treated. The last test
 * holds the example sites to the same rules.
 */
#include "engine/site_encoding.h"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "engine/options.h"
#include "engine/run.h"
#include "engine/update_run.h"
#include "site_fixture.h"

namespace {

struct PrescanCase {
    const char* name;
    // Made from a plain literal, so it ends at the first NUL: the little-endian UTF-16 case hands
    // over FF FE and '<', the big-endian one just FE FF.
    std::string start;
    PageEncoding encoding;
};

// Comparing these names instead of the enum values makes a failed check print readable words.
// AsciiCompatible stands for many encodings, hence only "other".
const char* NameOf(PageEncoding encoding) {
    switch (encoding) {
        case PageEncoding::Windows1252:
            return "Windows-1252";
        case PageEncoding::Utf8:
            return "UTF-8";
        case PageEncoding::AsciiCompatible:
            return "other";
        case PageEncoding::Utf16:
            return "UTF-16";
    }
    return "?";
}

// The public conformance data of the prescan; a missing file fails the
// test that needs it.
std::string PrescanData(const std::string& name) {
    return ReadFileBytes(std::string(CORVEL_PRESCAN_DATA) + "/" + name);
}

// Every (label, encoding name) of encodings.json: each "labels" array is
// followed by the "name" of its encoding. Only its strings are read.
std::vector<std::pair<std::string, std::string>> LabelsOfTable(const std::string& json) {
    std::vector<std::pair<std::string, std::string>> labels;
    std::vector<std::string> pending;
    // What the next string means. For "labels": ["utf8", "utf-8"], "name": "UTF-8" the word labels
    // opens the list, both labels wait in pending, the bracket closes the list, and the string
    // after name is paired with each of them. Other strings met in Nothing are passed over.
    enum class In { Nothing, Labels, Name } in = In::Nothing;
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == ']' && in == In::Labels) in = In::Nothing;
        if (json[i] != '"') continue;
        const std::size_t close = json.find('"', i + 1);
        if (close == std::string::npos) break;
        const std::string text = json.substr(i + 1, close - i - 1);
        // Jumps to the closing quote, so that it is not taken for the start of the next string and
        // a bracket inside a string does not end the list.
        i = close;
        if (in == In::Labels) {
            pending.push_back(text);
        } else if (in == In::Name) {
            for (const std::string& label : pending) labels.emplace_back(label, text);
            // Without this the next encoding would also claim the labels of the one before.
            pending.clear();
            in = In::Nothing;
        } else if (text == "labels") {
            in = In::Labels;
        } else if (text == "name") {
            in = In::Name;
        }
    }
    return labels;
}

// The kind the program must give the encoding `name` of the table.
PageEncoding KindOfEncoding(const std::string& name) {
    // Names are compared exactly as the table spells them. Whatever is not singled out here falls
    // to AsciiCompatible, so an encoding added to the table lands there too.
    if (name == "UTF-8") return PageEncoding::Utf8;
    if (name == "windows-1252" || name == "x-user-defined") return PageEncoding::Windows1252;
    if (name == "UTF-16BE" || name == "UTF-16LE") return PageEncoding::Utf16;
    return PageEncoding::AsciiCompatible;
}

// The encoding is kept as the label text of the data file and turned into a kind only by the test;
// the file name serves the failure trace.
struct Html5libCase {
    std::string file;
    std::string data;
    std::string encoding;
};

// The #data and #encoding sections of an html5lib encoding file; the line
// break before the next section belongs to none.
std::vector<Html5libCase> CasesOf(const std::string& file) {
    const std::string text = PrescanData("html5lib-tests/encoding/" + file);
    std::vector<Html5libCase> cases;
    std::size_t pos = 0;
    while ((pos = text.find("#data\n", pos)) != std::string::npos) {
        // The offsets 6 and 11 are the lengths of the two markers with their line breaks. In
        // "#data\nabc\n#encoding\nutf-8\n" the data starts at 6, the second marker at 9, the name
        // at 20 and its end is 25, which gives "abc" and "utf-8".
        const std::size_t data = pos + 6;
        const std::size_t marker = text.find("\n#encoding\n", data);
        if (marker == std::string::npos) break;
        const std::size_t name = marker + 11;
        const std::size_t end = text.find('\n', name);
        cases.push_back({file, text.substr(data, marker - data), text.substr(name, end - name)});
        // If the last name has no line break, end is npos: the name then runs to the end of the
        // text and the next search finds nothing, which ends the loop.
        pos = end;
    }
    return cases;
}

}  // namespace

// Every label of the encoding table, as it stands, upper-cased and between
// blanks, names the kind of its encoding; near misses name nothing.
TEST(EncodingOfLabel, KnowsEveryLabelOfTheTable) {
    const auto labels = LabelsOfTable(PrescanData("whatwg-encoding/encodings.json"));
    // With an empty table the loop below would check nothing and still pass, so a lower bound on
    // the count comes first.
    ASSERT_GT(labels.size(), 200u) << "encodings.json not found under " CORVEL_PRESCAN_DATA;
    for (const auto& [label, name] : labels) {
        std::string upper = label;
        // toupper is undefined for negative values, which a plain char above 0x7F can have.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Tab, line feed, form feed, carriage return and space count as blanks around a label and
        // must be ignored on both sides.
        for (const std::string& spelling : {label, upper, "\t\n\f\r " + label + " \t"}) {
            SCOPED_TRACE(spelling);
            PageEncoding kind = PageEncoding::Windows1252;
            ASSERT_TRUE(EncodingOfLabel(spelling, &kind));
            EXPECT_STREQ(NameOf(kind), NameOf(KindOfEncoding(name)));
        }
    }
    // A label must match as a whole: neither a beginning such as "utf" nor extra characters as in
    // "utf-8x" will do. Blanks inside it are not dropped, and a vertical tab is not a blank, not
    // even in front.
    for (const char* unknown : {"", " ", "utf-9", "utf-8x", "utf", "u", "utf -8", "utf\v8",
                                "x-user-defined2", "zz", "\xC3\xBCtf-8", "\x0bUTF-8"}) {
        SCOPED_TRACE(unknown);
        PageEncoding kind = PageEncoding::Windows1252;
        EXPECT_FALSE(EncodingOfLabel(unknown, &kind));
    }
}

// html5lib's encoding cases, but for the scripted one, which a prescan
// cannot see through: the kind of the encoding each expects, windows-1252
// where nothing is declared. A case longer than the prescan's window has
// its declaration past it, where only a parser finds it; the program reads
// no further, so it finds nothing there.
TEST(PrescanEncoding, FindsWhatHtml5libExpects) {
    std::vector<Html5libCase> cases;
    for (const char* file : {"tests1.dat", "tests2.dat", "test-yahoo-jp.dat"}) {
        const std::vector<Html5libCase> more = CasesOf(file);
        EXPECT_FALSE(more.empty()) << file << " not found under " CORVEL_PRESCAN_DATA;
        cases.insert(cases.end(), more.begin(), more.end());
    }
    for (const Html5libCase& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.data.substr(0, 120));
        PageEncoding expected = PageEncoding::Windows1252;
        // The expected kind comes from EncodingOfLabel itself, so this test can be relied on only
        // while the label test above passes.
        ASSERT_TRUE(EncodingOfLabel(c.encoding, &expected)) << c.encoding;
        // A <meta> that names UTF-16 means UTF-8.
        if (expected == PageEncoding::Utf16) expected = PageEncoding::Utf8;
        // Comes after the UTF-16 step because it overrides whatever the case declares. Data of
        // exactly kPrescanLength bytes still counts as inside the window.
        if (c.data.size() > kPrescanLength) expected = PageEncoding::Windows1252;
        EXPECT_STREQ(NameOf(PrescanEncoding(c.data.data(), c.data.size())), NameOf(expected))
            << c.encoding;
    }
}

TEST(PrescanEncoding, FindsWhatABrowserFinds) {
    using enum PageEncoding;
    // The tag <meta charset=utf-8> has 20 bytes. Behind 1000 blanks it ends at byte 1020 and is
    // found; behind 1010 it would end at 1030 and is cut. Three more blanks and the 21 bytes of
    // the quoted tag without its '>' make exactly 1024, and a tag not closed by then does not
    // count.
    const std::string pad(1000, ' ');
    // Windows1252 is also the answer when nothing usable is declared, so those cases cannot tell a
    // declared windows-1252 from a failed search. In <meta charset=utf-8/> the unquoted value is
    // "utf-8/", an unknown label, and the search ends with that default.
    const PrescanCase cases[] = {
        {"nothing declared", "<html><head><title>x</title></head>", Windows1252},
        {"empty", "", Windows1252},
        {"meta charset", "<meta charset=\"utf-8\">", Utf8},
        {"upper case, single quotes, blanks", "<META CharSet = ' UTF-8 '>", Utf8},
        {"unquoted", "<meta charset=utf8>", Utf8},
        {"self-closing slash", "<meta/charset=\"utf-8\"/>", Utf8},
        {"an unquoted value runs to the slash", "<meta charset=utf-8/>", Windows1252},
        {"windows-1252", "<meta charset=windows-1252>", Windows1252},
        {"iso-8859-1 is windows-1252", "<meta charset=iso-8859-1>", Windows1252},
        {"latin1 is windows-1252", "<meta charset=latin1>", Windows1252},
        {"us-ascii is windows-1252", "<meta charset=us-ascii>", Windows1252},
        {"x-user-defined is windows-1252", "<meta charset=x-user-defined>", Windows1252},
        {"iso-8859-15 is another", "<meta charset=iso-8859-15>", AsciiCompatible},
        {"shift_jis is another", "<meta charset=Shift_JIS>", AsciiCompatible},
        {"koi8-r is another", "<meta charset=koi8-r>", AsciiCompatible},
        {"utf-16 in a meta is UTF-8", "<meta charset=utf-16>", Utf8},
        {"unknown label: the search goes on", "<meta charset=klingon><meta charset=utf-8>", Utf8},
        {"only an unknown label", "<meta charset=klingon>", Windows1252},
        {"the first declaration counts", "<meta charset=utf-8><meta charset=iso-8859-2>", Utf8},
        {"http-equiv content",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", Utf8},
        {"content before http-equiv",
         "<meta content='text/html;charset=\"UTF-8\"' http-equiv=content-type>", Utf8},
        {"content without http-equiv is no declaration",
         "<meta content=\"text/html; charset=utf-8\">", Windows1252},
        {"http-equiv of another kind", "<meta http-equiv=refresh content=\"charset=utf-8\">",
         Windows1252},
        {"charset = with blanks in content",
         "<meta http-equiv=content-type content=\"text/html; charset = koi8-r ;x\">",
         AsciiCompatible},
        {"charset word without = in content",
         "<meta http-equiv=content-type content=\"charsetx; charset=utf-8\">", Utf8},
        {"unclosed quote in content", "<meta http-equiv=content-type content='charset=\"utf-8'>",
         Windows1252},
        {"charset beats content",
         "<meta http-equiv=content-type content=\"charset=koi8-r\" charset=utf-8>", Utf8},
        {"a repeated attribute counts once", "<meta charset=utf-8 charset=koi8-r>", Utf8},
        {"inside a comment", "<!-- <meta charset=utf-8> --><meta charset=koi8-r>", AsciiCompatible},
        {"comment ends at the first -->", "<!-- a --> <meta charset=utf-8>", Utf8},
        {"<!--> ends at once", "<!--><meta charset=utf-8>", Utf8},
        {"inside another tag's attribute", "<p title='<meta charset=utf-8>'><meta charset=koi8-r>",
         AsciiCompatible},
        {"after a doctype and processing instruction",
         "<!DOCTYPE html><?xml x?><html><meta charset=utf-8>", Utf8},
        {"<metal> is no meta", "<metal charset=utf-8>", Windows1252},
        {"inside a script's text, as browsers also do", "<script>x='<meta charset=utf-8>'</script>",
         Utf8},
        {"within the first 1024 bytes", pad + "<meta charset=utf-8>", Utf8},
        {"cut by the 1024th byte", pad + std::string(10, ' ') + "<meta charset=utf-8>",
         Windows1252},
        {"a tag that the 1024th byte ends", pad + "   <meta charset=\"utf-8\"", Windows1252},
        {"beyond the first 1024 bytes", pad + std::string(30, ' ') + "<meta charset=utf-8>",
         Windows1252},
        {"UTF-8 byte order mark", "\xEF\xBB\xBFno meta", Utf8},
        {"the mark beats a meta", "\xEF\xBB\xBF<meta charset=windows-1252>", Utf8},
        {"UTF-16 little-endian mark", "\xFF\xFE<\0h\0", Utf16},
        {"UTF-16 big-endian mark", "\xFE\xFF\0<\0h", Utf16},
        {"half a mark", "\xEF\xBB", Windows1252},
    };
    for (const PrescanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The size goes along because the start need not fill the window: the empty case and the
        // half mark must be judged by their own bytes alone.
        EXPECT_STREQ(NameOf(PrescanEncoding(c.start.data(), c.start.size())), NameOf(c.encoding));
    }
}

// Each kind of site, through a whole run: the prefix's bytes decide how the
// options' markers and the page path are read; the typed bytes go in as
// they are (the form made them in the site's encoding).
TEST_F(SiteTest, EachKindOfSiteUpdatesInItsOwnEncoding) {
    struct Case {
        const char* name;
        std::string prefix;
        std::string options;
        // Given in UTF-8 for each kind of site; the expected entry shows the bytes the run makes
        // of it.
        std::string headline;
        std::string fileName;  // the page file that must appear (a UTF-8 name)
        // The new entry as it must stand both in the page and at the top of postfix.hpx.
        std::string entry;
    };
    // The title holds C3 A2 and E3 82 A2, two characters that end in the byte A2 and must come
    // through whole. Only the pairs C2 A2 are markers, and each turns into CR LF in the written
    // entry: the fifth line, </p>, marker, <hr>, marker, gives </p> and <hr> on lines of their
    // own.
    const std::string utf8Options =
        "caf\xC3\xA9.html\r\n<p>\r\n<h2 title=\"\xC3\xA2\xE3\x82\xA2\">\r\n"
        "</h2>\xC2\xA2<p>\r\n</p>\xC2\xA2<hr>\xC2\xA2\r\n";
    const std::string utf8Entry =
        "<h2 title=\"\xC3\xA2\xE3\x82\xA2\">Caf\xC3\xA9 \xE2\x82\xAC</h2>\r\n"
        "<p>t</p>\r\n<hr>\r\n";
    // Here a single A2 byte is the marker and E9 in the path is an e acute, so the page must
    // appear under the same UTF-8 name as on the UTF-8 sites.
    const std::string latinOptions =
        "caf\xE9.html\r\n<p>\r\n<h2 title=\"\xE2\">\r\n"
        "</h2>\xA2<p>\r\n</p>\xA2<hr>\xA2\r\n";
    // The euro sign is the single byte 80 in Windows-1252. The iso-8859-15 case below expects the
    // same headline with numeric character references instead, &#233; and &#8364;.
    const std::string latinEntry = "<h2 title=\"\xE2\">Caf\xE9 \x80</h2>\r\n<p>t</p>\r\n<hr>\r\n";
    const Case cases[] = {
        {"UTF-8 by <meta charset>", "<meta charset=\"utf-8\">\r\n", utf8Options,
         "Caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9.html", utf8Entry},
        {"UTF-8 by http-equiv",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n", utf8Options,
         "Caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9.html", utf8Entry},
        {"UTF-8 by its byte order mark only", "\xEF\xBB\xBF<html>\r\n", utf8Options,
         "Caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9.html", utf8Entry},
        {"Windows-1252 declared", "<meta charset=windows-1252>\r\n", latinOptions,
         "Caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9.html", latinEntry},
        {"nothing declared", "<html>\r\n", latinOptions, "Caf\xC3\xA9 \xE2\x82\xAC",
         "caf\xC3\xA9.html", latinEntry},
        {"Windows-1252 with its cent signs saved by a UTF-8 editor", "<html>\r\n",
         "caf\xE9.html\r\n<p>\r\n<h2 title=\"\xE2\">\r\n"
         "</h2>\xC2\xA2<p>\r\n</p>\xC2\xA2<hr>\xC2\xA2\r\n",
         "Caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9.html", latinEntry},
        {"iso-8859-15: markers and path as in Windows-1252", "<meta charset=iso-8859-15>\r\n",
         latinOptions, "Caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9.html",
         "<h2 title=\"\xE2\">Caf&#233; &#8364;</h2>\r\n<p>t</p>\r\n<hr>\r\n"},
    };
    const std::string postfix = "<p>old</p>\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run rewrites postfix.hpx and makes a page, so each case starts from an empty folder;
        // a page left by the case before could otherwise hide one that was not written.
        RunShell("rm -f ./*");
        WriteFileBytes("options.hpx", c.options);
        WriteFileBytes("prefix.hpx", c.prefix);
        WriteFileBytes("postfix.hpx", postfix);
        boxes_.Clear();
        EXPECT_EQ(RunAndShow(Entry{c.headline.c_str(), "t"}), 0);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
        // The old postfix is expected here, as the page is made of the prefix, the new entry and
        // what postfix.hpx held before the run.
        EXPECT_EQ(ReadFileBytes(c.fileName), c.prefix + c.entry + postfix);
        // The entry also goes in front of the stored postfix, so that the next update carries it
        // along below its own.
        EXPECT_EQ(ReadFileBytes("postfix.hpx"), c.entry + postfix);
    }
}

TEST_F(SiteTest, AUtf8SiteTakesOnlyTheCentSignAsTheMarker) {
    // Lines 3 to 5 hold â (C3 A2), ア (E3 82 A2), a lone A2 and ¢ (C2 A2);
    // lines 1 and 2 keep even ¢.
    WriteFileBytes("prefix.hpx", "<meta charset=utf-8>");
    WriteFileBytes("options.hpx",
                   "p\xC2\xA2\r\nq\xC2\xA2\r\n\xC3\xA2\xC2\xA2\r\n\xE3\x82\xA2\xC2\xA2\xC2\xA2\r\n"
                   "\xA2x\xC2\r\n");
    ASSERT_EQ(MessageOf(ReadOptions(TestRun(), TestSite())), "");
    ReleaseSiteLock(TestRun());
    // The encoding is passed by hand, as ReadOptions alone was called and no run has looked at the
    // prefix.
    ReplaceOptionMarkers(TestRun().options, PageEncoding::Utf8);
    EXPECT_EQ(std::string(TestRun().options.pagePath.Text()), "p\xC2\xA2");
    EXPECT_EQ(std::string(TestRun().options.paragraphBreak.Text()), "q\xC2\xA2");
    EXPECT_EQ(std::string(TestRun().options.beforeHeadline.Text()), "\xC3\xA2\n");
    EXPECT_EQ(std::string(TestRun().options.afterHeadline.Text()), "\xE3\x82\xA2\n\n");
    // Three bytes of the Katakana character and one line feed for each of the two cent signs.
    EXPECT_EQ(TestRun().options.afterHeadline.Length(), 5u);
    // On a Windows-1252 site this A2 would have become a line feed; in UTF-8 it is no cent sign
    // without a C2 before it.
    EXPECT_EQ(std::string(TestRun().options.afterEntry.Text()), "\xA2x\xC2");
}

TEST_F(SiteTest, AUtf16SiteIsRefusedAndNothingChanges) {
    // The lengths are given because the strings contain NUL bytes, at which a plain literal would
    // end.
    for (const std::string& prefix :
         {std::string("\xFF\xFE<\0h\0", 6), std::string("\xFE\xFF\0<", 4)}) {
        WriteSite(prefix, "<p>old</p>\r\n");
        boxes_.Clear();
        EXPECT_EQ(RunAndShow(Entry{"H", "t"}), 1);
        ASSERT_EQ(boxes_.Texts().size(), 1u);
        EXPECT_NE(boxes_.Texts()[0].find("UTF-16"), std::string::npos) << boxes_.Texts()[0];
        // Neither a page nor a temporary file may be left: the folder lists just the three files
        // the test wrote.
        EXPECT_EQ(ListDirectory("."),
                  (std::vector<std::string>{"options.hpx", "postfix.hpx", "prefix.hpx"}));
        EXPECT_EQ(ReadFileBytes("postfix.hpx"), "<p>old</p>\r\n");
    }
}

TEST_F(SiteTest, AUtf8SiteRefusesAPagePathThatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string path;
    };
    // C0 AF spells the slash in two bytes where one is due, ED A0 80 is the surrogate D800, and E2
    // 82 lacks the third byte of its character.
    const Case cases[] = {
        {"a Windows-1252 e acute", "caf\xE9.html"}, {"a lone continuation byte", "a\x80.html"},
        {"an overlong slash", "a\xC0\xAF.html"},    {"a surrogate", "a\xED\xA0\x80.html"},
        {"cut at the end", "a.html\xE2\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunShell("rm -f ./*");
        WriteSite("<meta charset=utf-8>", "<p>old</p>\r\n", c.path);
        boxes_.Clear();
        EXPECT_EQ(RunAndShow(Entry{"H", "t"}), 1);
        // The refusal reads like a failed opening of the page, with the path in the very bytes
        // that options.hpx holds.
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"There was an error opening " + c.path +
                                                           " for writing!"});
        EXPECT_EQ(ListDirectory("."),
                  (std::vector<std::string>{"options.hpx", "postfix.hpx", "prefix.hpx"}));
    }
}

// The two example sites: each declares its encoding, is saved in it, and
// its page is its prefix and postfix, as after an update.
TEST(ExampleSites, AreSavedInTheEncodingTheyDeclare) {
    struct Case {
        const char* dir;
        PageEncoding encoding;
    };
    const Case cases[] = {{"examples/site", PageEncoding::Windows1252},
                          {"examples/site-utf8", PageEncoding::Utf8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string dir = std::string(CORVEL_SOURCE_DIR) + "/" + c.dir + "/";
        const std::string prefix = ReadFileBytes(dir + "prefix.hpx");
        const std::string postfix = ReadFileBytes(dir + "postfix.hpx");
        EXPECT_STREQ(NameOf(PrescanEncoding(prefix.data(), prefix.size())), NameOf(c.encoding));
        // Whoever edits the prefix or postfix of an example has to bring news.html in line as
        // well.
        EXPECT_EQ(ReadFileBytes(dir + "news.html"), prefix + postfix);
        for (const char* name : {"options.hpx", "prefix.hpx", "postfix.hpx"}) {
            const std::string bytes = ReadFileBytes(dir + name);
            // Pure ASCII is valid UTF-8, so each of the three files of the Windows-1252 example
            // must keep at least one byte sequence that is not; the check fails if an edit removes
            // the last one.
            EXPECT_EQ(IsValidUtf8(bytes.data(), bytes.size()), c.encoding == PageEncoding::Utf8)
                << name;
        }
    }
}
