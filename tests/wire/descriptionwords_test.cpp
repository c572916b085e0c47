/*
 * Checks the quoting of words in a description line: QuoteDescriptionWord and
 * SplitDescriptionWords must undo each other, and the splitter must notice a quote left open.
 */
#include "wire/descriptionwords.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// What a writer quotes, the reader gives back unchanged, whatever the word holds.
TEST(DescriptionWords, AQuotedWordReadsBackAsItself) {
    for (const std::string word : {"/srv/plain", "/srv/a b#c", "/srv/back\\slash", "/srv/ends\\", "/srv/\"quoted\"",
                                   "/srv/\\\"both\\\\", "", "\\"}) {
        // The trailing comment must not become a word, while the "#" inside a quoted word must
        // stay.
        const std::string line = "volume SYS: " + QuoteDescriptionWord(word) + " # comment";
        std::vector<std::string> words;
        ASSERT_TRUE(SplitDescriptionWords(line, words)) << line;
        ASSERT_EQ(words.size(), 3u) << line;
        EXPECT_EQ(words[2], word) << line;
    }
}

TEST(DescriptionWords, ABackslashBeforeAnythingElseIsItself) {
    // In the last case the backslash makes the final quote part of the word, so the word never
    // closes: the result is false and the word is left out.
    struct Case { std::string line; std::vector<std::string> words; bool closed; };
    for (const auto& c : {Case{R"(home C:\QM)", {"home", "C:\\QM"}, true},
                          Case{R"(home "C:\QM\X")", {"home", "C:\\QM\\X"}, true},
                          Case{R"(printer "a \"b\" \\c")", {"printer", "a \"b\" \\c"}, true},
                          Case{R"(drive C: "/srv/open\")", {"drive", "C:"}, false}}) {
        std::vector<std::string> words;
        EXPECT_EQ(SplitDescriptionWords(c.line, words), c.closed) << c.line;
        EXPECT_EQ(words, c.words) << c.line;
    }
}

}  // namespace
}  // namespace qm
