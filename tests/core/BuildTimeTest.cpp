/*
 * Checks that BuildTimestamp turns a compiler-style date and time into seconds since the epoch,
 * using the system date command as an independent answer. Texts it cannot read must give 0, which
 * is why the valid cases also insist on a positive result.
 */
#include "core/BuildTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace hvn {
namespace {

// Asks the date tool for the same text in the same time zone.
long DateToolSeconds(const std::string& text)
{
    std::string command = "TZ=UTC date -d '" + text + "' +%s";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long seconds = -1;
    if (std::fscanf(pipe, "%ld", &seconds) != 1)
        seconds = -1;
    pclose(pipe);
    return seconds;
}

TEST(BuildTimeTest, AgreesWithTheDateTool)
{
    // DateToolSeconds sets the zone for its child process only. This sets it for the test process
    // too, so that both sides count from the same midnight.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        const char* date;
        const char* time;
    };
    const Case cases[] = {
        {"Sep 17 2021", "18:38:33"},
        {"Jan  1 2000", "00:00:00"},
        {"Feb 29 2024", "23:59:59"},
        {"Dec 31 2030", "12:00:01"},
    };
    for (const Case& c : cases) {
        long expected = DateToolSeconds(std::string(c.date) + " " + c.time);
        // Stops on the -1 of a failed tool run instead of comparing against it.
        ASSERT_GT(expected, 0) << c.date;
        EXPECT_EQ(static_cast<long>(BuildTimestamp(c.date, c.time)), expected) << c.date << " " << c.time;
    }
    EXPECT_GT(BuildTimestamp(), 0);
}

TEST(BuildTimeTest, TextsThatDoNotParseGiveZero)
{
    struct Case {
        const char* date;
        const char* time;
    };
    // "anF" occurs inside the run-together text "JanFeb", so a month lookup by bare substring
    // search would wrongly accept it.
    const Case cases[] = {
        {"Sep 17", "18:38:33"},
        {"Sep 17 2021", "18:38"},
        {"Foo 17 2021", "18:38:33"},
        {"anF 17 2021", "18:38:33"},
        {"September 17 2021", "18:38:33"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildTimestamp(c.date, c.time), 0) << "'" << c.date << "' '" << c.time << "'";
}

} // namespace
} // namespace hvn
