// errors_test.cpp - QorPngErrorText: every code of the public header has a
// text of its own, read from the header itself, so that a code added there
// without its text fails here; codes of the tag library and unknown codes
// get their general texts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <qorpng/qorpng.h>

namespace {

// Every "#define QORPNG_ERR_NAME (-1234)" of the public header.
std::map<std::string, int32_t> HeaderCodes() {
    std::ifstream in(QORPNG_SOURCE_DIR "/include/qorpng/qorpng.h");
    std::map<std::string, int32_t> codes;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string define, name, value;
        if (!(words >> define >> name >> value) || define != "#define") continue;
        if (name.rfind("QORPNG_ERR_", 0) != 0 || value.size() < 4 || value.front() != '(') continue;
        codes[name] = std::stoi(value.substr(1));
    }
    return codes;
}

TEST(ErrorText, EveryCodeOfThePublicHeaderHasItsOwnText) {
    const std::map<std::string, int32_t> codes = HeaderCodes();
    ASSERT_GT(codes.size(), 25u) << "the header's codes were not found";
    std::set<std::string> texts;
    for (const auto &[name, code] : codes) {
        SCOPED_TRACE(name);
        const char *text = QorPngErrorText(code);
        ASSERT_NE(text, nullptr);
        EXPECT_STRNE(text, "unknown error");
        EXPECT_STRNE(text, "");
        EXPECT_TRUE(texts.insert(text).second) << "the text of another code: " << text;
    }
    EXPECT_STREQ(QorPngErrorText(QORPNG_ERR_NO_MEMORY), "out of memory");
    EXPECT_STREQ(QorPngErrorText(QORPNG_ERR_BIT_DEPTH), "unsupported PNG bit depth");
}

TEST(ErrorText, GeneralTextsForEverythingElse) {
    struct Case {
        int32_t code;
        const char *text;
    } cases[] = {
        {0, "no error"},
        {-6001, "tag library error"},
        {-6999, "tag library error"},
        {-6000, "unknown error"},
        {-7000, "unknown error"},
        {-2, "unknown error"},
        {1, "unknown error"},
        {INT32_MIN, "unknown error"},
        {INT32_MAX, "unknown error"},
    };
    for (const Case &c : cases) EXPECT_STREQ(QorPngErrorText(c.code), c.text) << c.code;
}

}  // namespace
