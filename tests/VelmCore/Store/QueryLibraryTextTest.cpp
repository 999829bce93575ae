// The title of a history item: the date and time, then the first line with text.
#include "Store/QueryLibraryText.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>

namespace velm {
namespace {

TEST(QueryLibraryText, HistoryTitleIsTheDateThenTheFirstNonEmptyLine) {
    // Each test runs in its own process, so the defaults set here reach no other test.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    using namespace std::chrono;
    const Date at((sys_days(2024y / March / 5) + 14h + 7min + 9250ms).time_since_epoch());

    struct Case {
        std::string sql, line;
    };
    const std::vector<Case> cases = {
        {"\n\nSELECT 1", "SELECT 1"},
        {"   x\ny", "   x"},
        {"\r\nA\r\nB", "A"},
        {"\u2028\u0085\u2029Z", "Z"},
        {"a\vb\fc", "a"},
        {"caf\u00E9\u2028next", "caf\u00E9"},
        {"", ""},
        {"\n\r\n", "\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string title = QueryLibraryText::historyTitle(c.sql, at);
        std::string suffix = "  " + c.line;
        ASSERT_GE(title.size(), suffix.size());
        EXPECT_EQ(title.substr(title.size() - suffix.size()), suffix);
        std::string date = title.substr(0, title.size() - suffix.size());
        EXPECT_EQ(date.rfind("Mar 5, 2024", 0), 0u) << date;
        EXPECT_NE(date.find("2:07"), std::string::npos) << date;
    }
}

} // namespace
} // namespace velm
