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

// With a plain byte modulo 72, the first 256 % 72 = 40 characters would come a third more
// often than the other 32; the expected gap is hundreds of standard deviations wide.
TEST(generate_random_string, has_no_modulo_bias) {
    std::string sample = generate_random_string(360000);
    std::map<char, double> count;
    for (char c : sample) ++count[c];
    double favoured = 0;
    double others = 0;
    for (size_t i = 0; i < secret_characters.size(); ++i) {
        (i < 40 ? favoured : others) += count[secret_characters[i]];
    }
    double ratio = (favoured / 40) / (others / 32);
    EXPECT_NEAR(ratio, 1.0, 0.05);
}

}  // namespace
}  // namespace server_setup::ui
