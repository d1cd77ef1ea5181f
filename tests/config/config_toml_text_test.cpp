// The text the TOML reader is given for a file (comments blanked, arrays one
// element a line) reads as the file itself: the same values, the same spans
// into the file, the same verdict, and errors quoting the file's own lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config_test_util.h"
#include "config_toml.h"

namespace config_toml_text_test {

// The reader on the file's own text, as it was called before.
toml::value parse_unchanged(const std::string &text, const std::string &name) {
    std::istringstream stream{text};
    return toml::parse(stream, name);
}

std::string span_text(const std::string &text, const toml::value &value) {
    const auto span = VexilCastV4::toml_value_span(value);
    return span ? text.substr(span->first, span->second - span->first) : "<none>";
}

// Both documents hold the same values at the same places of the file.
void expect_same_places(const std::string &text, const toml::value &read, const toml::value &unchanged,
                        const std::string &path) {
    EXPECT_EQ(VexilCastV4::toml_value_span(read), VexilCastV4::toml_value_span(unchanged))
        << path << ": " << span_text(text, read) << " / " << span_text(text, unchanged);
    if (read.is_array() && unchanged.is_array()) {
        ASSERT_EQ(read.as_array().size(), unchanged.as_array().size()) << path;
        for (std::size_t i = 0; i < read.as_array().size(); ++i)
            expect_same_places(text, read.as_array()[i], unchanged.as_array()[i], path + "[" + std::to_string(i) + "]");
    } else if (read.is_table() && unchanged.is_table()) {
        for (const auto &[key, value] : unchanged.as_table()) {
            ASSERT_TRUE(read.contains(key)) << path << "." << key;
            expect_same_places(text, read.at(key), value, path + "." + key);
        }
    }
}

// Files of every shape the rewriting touches, valid and not: each reads as
// the reader reads the file's own text, values, spans and error messages alike.
TEST(TomlReaderText, ReadsEveryFileAsTheReaderReadsItsOwnText) {
    const std::vector<std::string> texts = {
        "a = 1 # c\nb = [1, 2, # x\n 3]\n",
        "# top\n[t] # header\nx = \"# not a comment\" # one\n",
        "a = [1,2,3]\nb = [ 1 , 2 ]\n",
        "a = [[1, 2], [3, [4, 5]]]\n",
        "a = [{x = 1, y = [1, 2]}, {x = 2}]\n",
        "t = { a = [1, 2, 3], b = 'x#y, z', c = { d = [4, 5] } }\n",
        "s = \"\"\"\n# in a string\nline, with, commas\n\"\"\"\nn = [\"\"\"a,\n#b\"\"\", 'c', '''d\n#e''', 1]\n",
        "a = [\r\n1, # c\r\n2, 3]\r\nb = 2 # z\r\n",
        "\xEF\xBB\xBF[t]\na = [1, 2]\n",
        "a = [1, 2, ]\nb = []\nc = [ ]\nd = [[], [[]]]\n",
        "d = [1979-05-27T07:32:00Z, 1979-05-27 07:32:00, 07:32:00, 1979-05-27]\n",
        "f = [1.5, -2e3, inf, -inf, +0.1, 0x1F, 0o7, 0b1, 1_000]\n",
        "k = [\"a\\\"b, c\", 'd, \"e', \"#\", '#']\n",
        "[[aot]]\nx = [1, 2]\n[[aot]]\nx = [3] # c\n[aot.sub]\ny = [4, 5]\n",
        "a.b.c = [1, 2]\n\"q.k\" = [3, 4]\n'l,k' = [5,6]\n",
        "x = [ # start\n  1, 2, 3, # mid\n  # own line\n  4 # last\n]\n",
        "e = \"\" # empty\nf = ''\ng = [\"\", '', \"\"\"\"\"\", '''''']\n",
        "u = [\"\\u00e9, \\U0001F600\", \"\xC3\xA9,\"] # \xE2\x82\xAC\n",
        "a = [1, 2]# tight\nb = { c = 1 }#tight\n",
        "# only a comment",
        "a = 1 # no line break at the end",
        "a = [\"\"\"x\"\"\"\"\", 'y']\n",
        "m = [\"\"\"\n# one\n# two\n\"\"\", 1, 2, 3]\n",
        "t = { s = \"\"\"\n# one\n\"\"\", b = 1 }\n",
        "v = [\n  [\n    1,\n    2\n  ],\n  [3,4]\n]\n",
        // Not TOML: each refused as the reader refuses the file.
        "a = [1, 2 3]\n",
        "a = [1,,2]\n",
        "a = { b = 1, }\n",
        "a = [1, 2, 3]\nb = 1 2\n",
        "list = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]\n[t]\nbad line here\n",
        "a = 1 # a bad \x7F byte\n",
        "a = [1, # a bad \x01 byte\n2]\n",
        "a = \"x\nb = 1\n",
        "[t\na = 1\n",
        "a = [1, 2\n",
        "a = [1, 2]\na = [3, 4]\n",
        "a = [1, 2]\r b = 1\n",
        "a = [1, \"x\" \"y\"]\n",
        "a = { b = [1, 2], c = 1 d = 2 }\n",
        "a = [1, 2, 3, 4, 5, 6, 7, 8, {x = 1, x = 2}]\n",
        "a = [1, 2] b\n",
        "x = 1 # c\n[x.y]\n",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        toml::value unchanged;
        const std::string unchanged_error = error_text([&] { unchanged = parse_unchanged(text, "f.toml"); });
        toml::value read;
        const std::string error = error_text([&] { read = VexilCastV4::parse_toml_text(text, "f.toml"); });
        EXPECT_EQ(error, unchanged_error) << "TEXT " << testing::PrintToString(text);
        if (!error.empty() || !unchanged_error.empty()) continue;
        EXPECT_EQ(read, unchanged);
        expect_same_places(text, read, unchanged, "");
    }
}

// A comment where a value belongs is blanked for the reader: the error
// names the file's line and quotes it, its mark at the line's end.
TEST(TomlReaderText, ACommentForAValueIsSaidOnItsLine) {
    const std::string error = error_text([] { VexilCastV4::parse_toml_text("x = 1\na = # comment\n", "c.toml"); });
    EXPECT_EQ(error,
              "[error] toml::parse_key_value_pair: missing value after key-value separator '='\n --> c.toml\n"
              "   |\n 2 | a = # comment\n   |              ^--- expected value, but got nothing");
}

// A syntax error past a long list written on one line, which the reader
// is given a line per element, names the file's line and quotes its text.
TEST(TomlReaderText, AnErrorAfterALongListNamesTheFilesLine) {
    std::string list = "list = [";
    for (int i = 0; i < 2000; ++i) list += (i ? ", " : "") + std::to_string(i);
    const std::string text = "# head\n" + list + "] # tail\n[t]\nkey = 1 2 # here\n";
    const std::string error = error_text([&] { VexilCastV4::parse_toml_text(text, "long.toml"); });
    EXPECT_NE(error.find(" --> long.toml\n"), std::string::npos) << error;
    EXPECT_NE(error.find("\n 4 | key = 1 2 # here\n"), std::string::npos) << error;
    EXPECT_EQ(error.find("2004"), std::string::npos) << error;

    // Inside the list, the quoted line is the whole line of the file.
    const std::string inside = "x = 1\n" + list + " 2000]\n";
    const std::string in_list = error_text([&] { VexilCastV4::parse_toml_text(inside, "long.toml"); });
    EXPECT_NE(in_list.find("\n 2 | " + list + " 2000]\n"), std::string::npos) << in_list.substr(0, 400);
    EXPECT_TRUE(in_list == error_text([&] { parse_unchanged(inside, "long.toml"); }));
}

// Values read later name their place the same way: a value of the wrong
// type quotes its own line of the file, comments and all.
TEST(TomlReaderText, ALaterTypeErrorQuotesTheFilesLine) {
    const std::string text = "# a comment\nlist = [1, 2, 3, \"x\"] # tail\n";
    const toml::value doc = VexilCastV4::parse_toml_text(text, "typed.toml");
    const std::string error = error_text([&] { (void)toml::find<std::vector<int>>(doc, "list"); });
    EXPECT_NE(error.find("\n 2 | list = [1, 2, 3, \"x\"] # tail\n"), std::string::npos) << error;
    EXPECT_EQ(span_text(text, doc.at("list").as_array()[3]), "\"x\"");
}

}  // namespace config_toml_text_test
