// What the logs window's follow makes of compose's lines: their timestamps, and a follow started
// again from the last line's time, whose lines compose gives again, showing none twice.
#include "provision/log_follow.hpp"

#include <gtest/gtest.h>

#include <string>

namespace server_setup::provision {
namespace {

TEST(read_log_line, takes_the_timestamp_after_the_services_name) {
    const std::string time = "2026-12-18T14:05:09.123456789Z";
    struct Case {
        std::string line;
        std::optional<std::string> time, key;
    } cases[] = {
        {"api-1  | " + time + " listening", time, "api-1 | " + time + " listening"},
        {"api-1 | " + time + " listening\r", time, "api-1 | " + time + " listening"},
        {"mongodb-1  | " + time, time, "mongodb-1 | " + time},
        {time + " no name", time, " | " + time + " no name"},
        {"api-1  | listening", std::nullopt, std::nullopt},
        {"api-1  | 2026-12-18 14:05:09 a date of another form", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<LogLine> read = read_log_line(c.line);
        ASSERT_EQ(read.has_value(), c.time.has_value());
        if (!read) continue;
        EXPECT_EQ(read->time, *c.time);
        EXPECT_EQ(read->key, *c.key);
    }
}

// The follow given again from 14:05:09 repeats that time's lines, among another service's new
// ones and with another padding of the names where the services listed changed: only the lines
// not shown before are shown.
TEST(ShownLog, a_follow_again_shows_no_line_twice) {
    const std::string t1 = "2026-12-18T14:05:08.5Z", t2 = "2026-12-18T14:05:09.5Z",
                      t3 = "2026-12-18T14:05:10.5Z";
    ShownLog shown;
    const std::string first =
        "api-1  | " + t1 + " up\napi-1  | " + t2 + " ready\nticker-1  | " + t2 + " tick\n";
    std::string shown_first = shown.take(first.substr(0, 20));
    shown_first += shown.take(first.substr(20));
    EXPECT_EQ(shown_first, first);
    EXPECT_EQ(shown.last_time(), t2);

    shown.follow_again();
    const std::string again =
        "worker-1     | " + t3 + " started\napi-1     | " + t2 + " ready\nworker-1     | " + t2 +
        " new at that time\nticker-1     | " + t2 + " tick\napi-1     | " + t3 + " on\n";
    // Cut in the middle of a line: it shows once it is whole.
    EXPECT_EQ(shown.take(again.substr(0, 10)), "");
    EXPECT_EQ(shown.take(again.substr(10)), "worker-1     | " + t3 + " started\nworker-1     | " +
                                                t2 + " new at that time\napi-1     | " + t3 +
                                                " on\n");
    EXPECT_EQ(shown.last_time(), t3);

    // Another service's line of an earlier time, come later, changes nothing: the follow goes on
    // from the latest, whose zeros the engine leaves out.
    ShownLog interleaved;
    interleaved.take("api-1  | 2026-12-18T14:05:09.5Z late\n");
    interleaved.take("db-1  | 2026-12-18T14:05:09.49Z earlier\n");
    interleaved.take("db-1  | 2026-12-18T14:05:09Z earliest\n");
    EXPECT_EQ(interleaved.last_time(), "2026-12-18T14:05:09.5Z");
    interleaved.take("db-1  | 2026-12-18T14:05:09.500000001Z just after\n");
    EXPECT_EQ(interleaved.last_time(), "2026-12-18T14:05:09.500000001Z");

    // Nothing was shown yet: nothing repeats.
    ShownLog fresh;
    fresh.follow_again();
    EXPECT_EQ(fresh.take("api-1  | " + t2 + " ready\n"), "api-1  | " + t2 + " ready\n");
}

TEST(log_command, follows_the_last_500_lines_or_from_a_time) {
    EXPECT_EQ(log_command("/srv/site", "").args,
              (std::vector<std::string>{"docker", "compose", "logs", "--follow", "--tail", "500",
                                        "--timestamps", "--no-color"}));
    EXPECT_EQ(log_command("/srv/site", "api", "2026-12-18T14:05:09.5Z").args,
              (std::vector<std::string>{"docker", "compose", "logs", "--follow", "--since",
                                        "2026-12-18T14:05:09.5Z", "--timestamps", "--no-color",
                                        "--", "api"}));
}

}  // namespace
}  // namespace server_setup::provision
