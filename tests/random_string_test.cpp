#include "ui/random_string.hpp"

#include <gtest/gtest.h>

#include <map>

namespace server_setup::ui {
namespace {

TEST(generate_random_string, defaults_to_32_of_the_72_secret_characters) {
    EXPECT_EQ(secret_characters.size(), 72u);
    std::string secret = generate_random_string();
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of(secret_characters), std::string::npos) << secret;
    EXPECT_NE(secret, generate_random_string());
}

TEST(generate_random_string, takes_another_length_and_set) {
    EXPECT_EQ(generate_random_string(0), "");
    std::string digits = generate_random_string(500, "01");
    EXPECT_EQ(digits.size(), 500u);
    EXPECT_EQ(digits.find_first_not_of("01"), std::string::npos);
    EXPECT_NE(digits.find('0'), std::string::npos);
    EXPECT_NE(digits.find('1'), std::string::npos);
    EXPECT_THROW(generate_random_string(4, ""), std::invalid_argument);
}

// Each of the 72 characters is expected 5000 times in the sample, give or take about 70. A
// plain byte modulo 72 would give the first 40 a third more; accepting the rejection bound
// itself (216, which is 0 modulo 72) would give the first character a third more: both lie
// dozens of standard deviations beyond the 10 % allowed.
TEST(generate_random_string, every_character_is_equally_likely) {
    std::string sample = generate_random_string(360000);
    std::map<char, int> count;
    for (char c : sample) ++count[c];
    for (char c : secret_characters) {
        EXPECT_NEAR(count[c], 5000, 500) << "'" << c << "'";
    }
}

}  // namespace
}  // namespace server_setup::ui
